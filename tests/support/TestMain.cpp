// main() of every test program. On Windows it gives the process a trace file
// of its own (QXTRACE_FILE, all levels) before anything can trace, so that
// tests can read what the library wrote; the file is removed at exit unless
// ZIROVU_KEEP_TRACE is set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "TraceCapture.h"
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    zirovu::test::TraceCapture::InstallProcessTraceFile();
#endif
    int rc = RUN_ALL_TESTS();
#ifdef _WIN32
    zirovu::test::TraceCapture::RemoveProcessTraceFile();
#endif
    return rc;
}
