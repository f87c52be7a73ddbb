// The owner of a spooler printer handle (OpenPrinter ... ClosePrinter).
//
// Thread safety: as UniqueHandle.
#pragma once

#include <windows.h>
#include <winspool.h>

#include "UniqueHandle.h"

namespace zirovu {

struct PrinterHandleTraits : NullMeansNone<HANDLE> {
    static void Close(Handle h) { ::ClosePrinter(h); }
};

using UniquePrinter = UniqueHandle<PrinterHandleTraits>;

}  // namespace zirovu
