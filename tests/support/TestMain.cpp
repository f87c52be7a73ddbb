// main() of every test program. On Windows it gives the process a trace file
// of its own (QXTRACE_FILE, all levels) before anything can trace, so that
// tests can read what the library wrote; the file is removed at exit unless
// ZIROVU_KEEP_TRACE is set. A fault that no handler takes, on any thread,
// ends the process with a failure status: under Wine such a process may
// otherwise end with status 0 and pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "TraceCapture.h"

namespace {

LONG WINAPI FailOnUnhandledFault(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "unhandled fault 0x%08lX at %p: the test process dies\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    ::SetUnhandledExceptionFilter(&FailOnUnhandledFault);
    zirovu::test::TraceCapture::InstallProcessTraceFile();
#endif
    int rc = RUN_ALL_TESTS();
#ifdef _WIN32
    zirovu::test::TraceCapture::RemoveProcessTraceFile();
#endif
    return rc;
}
