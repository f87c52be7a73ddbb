// main() of every test program. On Windows it gives the process a trace file
// of its own (QXTRACE_FILE, all levels) before anything can trace, so that
// tests can read what the library wrote; the file is removed at exit unless
// ZIROVU_KEEP_TRACE is set. A fault that no handler takes, on any thread,
// ends the process with a failure status: under Wine such a process may
// otherwise end with status 0 and pass. A case that the test driver runs
// beside others (ZIROVU_TEST_OWN_NAMESPACE=1) gets a namespace of its own
// before anything can name an object, inherited by the processes it starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "TestNamespace.h"
#include "TraceCapture.h"

namespace {

void EnterOwnNamespaceIfAsked() {
    char flag[4] = {};
    if (::GetEnvironmentVariableA("ZIROVU_TEST_OWN_NAMESPACE", flag, sizeof(flag)) != 1 ||
        flag[0] != '1')
        return;
    // The process id is unique among live processes of the prefix; the tick
    // keeps a reused id apart from a namespace whose children still run.
    char name[48];
    std::snprintf(name, sizeof(name), "case%lu-%lu",
                  static_cast<unsigned long>(::GetCurrentProcessId()),
                  static_cast<unsigned long>(::GetTickCount()));
    ::SetEnvironmentVariableA(zirovu::kTestNamespaceVariable, name);
}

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
    EnterOwnNamespaceIfAsked();
    zirovu::test::TraceCapture::InstallProcessTraceFile();
#endif
    int rc = RUN_ALL_TESTS();
#ifdef _WIN32
    zirovu::test::TraceCapture::RemoveProcessTraceFile();
#endif
    return rc;
}
