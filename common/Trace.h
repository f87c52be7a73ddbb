// Tracing convention of the library: lines at level 128 and dumps at level 1,
// each with the name of the source module and the line of the call.
//
// A module names itself once, at file scope:  QX_TRACE_SOURCE("CRequester");
// Caller text (printer names and the like) goes in as a %s argument only,
// never as the format.
#pragma once

#include "../trace/QxTrace.h"

#define QX_TRACE_SOURCE(name) static const char kQxTraceSource[] = name

enum : int { QX_LEVEL_LINE = 128, QX_LEVEL_DUMP = 1 };

#define QXTRACE(...) QxTrace_M(QX_LEVEL_LINE, kQxTraceSource, __LINE__, __VA_ARGS__)
#define QXTRACE_HANDLER(...) QxTrace(QX_LEVEL_LINE, kQxTraceSource, __LINE__, __VA_ARGS__)
#define QXDUMP(data, count) \
    QxDump(QX_LEVEL_DUMP, kQxTraceSource, __LINE__, (data), static_cast<int>(count))
