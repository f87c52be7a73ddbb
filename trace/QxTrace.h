/*
 * vQXUtil.dll: the trace facility of the zIROVU system.
 *
 * Lines and hex dumps go to the file named by the environment variable
 * QXTRACE_FILE or, when that is not set, by the string value "TraceFile"
 * under HKEY_LOCAL_MACHINE\SOFTWARE\VARNO\vQXUtil. A call is written when
 * its level has a bit in common with the level mask (QXTRACE_LEVEL, or the
 * DWORD "TraceLevel"; default all bits). With no file named nothing is
 * written. The settings are read once, at the first call of the process.
 *
 * Thread-safe; a call never waits for more than the write of one line and
 * never calls back into its caller.
 */
#ifndef QXTRACE_H_
#define QXTRACE_H_

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QXTRACE_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define QXTRACE_PRINTF_FORMAT(f, a)
#endif

/* One trace line: printf-style format and its arguments. */
void __cdecl QxTrace_M(int level, const char* source, int line, const char* format, ...)
    QXTRACE_PRINTF_FORMAT(4, 5);
/* The same, used by the handlers of incoming messages. */
void __cdecl QxTrace(int level, const char* source, int line, const char* format, ...)
    QXTRACE_PRINTF_FORMAT(4, 5);
/* A hex and ASCII dump of count bytes. */
void __cdecl QxDump(int level, const char* source, int line, const void* data, int count);

#ifdef __cplusplus
}
#endif

#endif /* QXTRACE_H_ */
