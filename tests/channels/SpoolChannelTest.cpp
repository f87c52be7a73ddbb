// The spool channel against the prefix's real spooler: a test printer whose
// port is a file receives each RAW job, so the test reads back the bytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "PrinterPlatform.h"
#include "SpoolJob.h"
#include "SpoolTestUtil.h"
#include "SpoolerPrinter.h"
#include "TraceCapture.h"

namespace zirovu {
namespace {

using test::QueuedJobs;
using test::ReadFileBytes;
using test::SpoolerPrinter;
using test::TempDirectory;
using test::TraceCapture;

// The tests that register a printer share this name, each through its own local SpoolerPrinter;
// the name also appears in the expected trace text.
constexpr const char* kPrinter = "zIROVU Spool Channel Test";

TEST(SpoolChannel, AJobThatCannotStartClosesThePrinterAgain) {
    TempDirectory dir;
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(kPrinter, dir.File("never.prn")));
    // Declared before Start because the directories must already be in the way when the job gets
    // its id; they stay until the destructor removes them at the end of the test.
    test::BlockedSpoolFiles blocked;
    ASSERT_TRUE(blocked.Blocked());
    TraceCapture trace;
    SpoolJob spool;
    EXPECT_FALSE(spool.Start(kPrinter));
    EXPECT_FALSE(spool.IsStarted());
    std::vector<std::string> lines = trace.TextsFrom("ZIrovuChannel");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test that leaves the
    // error number after "error=" open. The text also tells the failing step: a failed open would
    // name OpenPrinter instead.
    EXPECT_EQ(lines[0].rfind(
                  std::string("in OpenSpoolChannel StartDocPrinter(") + kPrinter + ") error=", 0),
              0u)
        << lines[0];
    EXPECT_TRUE(QueuedJobs(kPrinter).empty());
}

TEST(SpoolChannel, TwoWritesFormOneRawJobWithTheBytesInOrder) {
    TempDirectory dir;
    const std::string port = dir.File("job.prn");
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(kPrinter, port));

    // Capturing starts before Start, so the final count of two lines also shows that a successful
    // start and end trace nothing.
    TraceCapture trace;
    SpoolJob spool;
    ASSERT_TRUE(spool.Start(kPrinter));
    ASSERT_NE(spool.Printer(), nullptr);

    // (Wine's spooler does not report a job's data type.)
    EXPECT_EQ(QueuedJobs(kPrinter), std::vector<std::string>{"QX_JOBDATA"});

    // A zero byte, 0xFF and a CR LF pair would show up any string or text-mode handling on the
    // way: a RAW job must keep all six bytes unchanged.
    const uint8_t first[] = {'a', 0x00, 'b'};
    const uint8_t second[] = {0xFF, '\r', '\n'};
    EXPECT_TRUE(spool.Write(first, 3));
    EXPECT_TRUE(spool.Write(second, 3));
    EXPECT_EQ(trace.Count("in WriteSpoolChannel WritePrinter=1 OkByte:3 error:0"), 2);
    // The job has to end before the port file is read, since the spooler collects the data in its
    // own spool file first.
    spool.End();
    EXPECT_FALSE(spool.IsStarted());

    EXPECT_EQ(ReadFileBytes(port), (std::vector<uint8_t>{'a', 0x00, 'b', 0xFF, '\r', '\n'}));
    EXPECT_TRUE(QueuedJobs(kPrinter).empty());
    EXPECT_EQ(trace.TextsFrom("ZIrovuChannel").size(), 2u);  // the two write lines only
}

TEST(SpoolChannel, EveryOpenStartsAJobOfItsOwn) {
    TempDirectory dir;
    const std::string port = dir.File("jobs.prn");
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(kPrinter, port));
    {
        SpoolJob one;
        SpoolJob two;
        ASSERT_TRUE(one.Start(kPrinter));
        ASSERT_TRUE(two.Start(kPrinter));
        EXPECT_NE(one.Printer(), two.Printer());
        EXPECT_EQ(QueuedJobs(kPrinter).size(), 2u);
        // A job handed on is ended once, by its last owner.
        SpoolJob moved = std::move(one);
        // Looking at the moved-from object is intended: it must no longer count as started, or its
        // destructor would end the job a second time.
        EXPECT_FALSE(one.IsStarted());
        EXPECT_EQ(QueuedJobs(kPrinter).size(), 2u);
        // The queue goes from 2 jobs to 1 here, and to 0 when the closing brace destroys the last
        // owner.
        two = std::move(moved);  // ends two's own job first
        EXPECT_EQ(QueuedJobs(kPrinter).size(), 1u);
    }
    EXPECT_TRUE(QueuedJobs(kPrinter).empty());
}

TEST(SpoolChannel, AnUnknownPrinterIsTracedAndNotOpened) {
    TraceCapture trace;
    SpoolJob spool;
    EXPECT_FALSE(spool.Start("zIROVU No Such Printer"));
    EXPECT_FALSE(spool.IsStarted());
    std::vector<std::string> lines = trace.TextsFrom("ZIrovuChannel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("in OpenSpoolChannel OpenPrinter(zIROVU No Such Printer) error=", 0),
              0u)
        << lines[0];
}

TEST(SpoolChannel, WritingWithoutAJobFailsAndClosingNothingDoesNothing) {
    TraceCapture trace;
    const uint8_t data[] = {1, 2, 3};
    SpoolJob none;
    EXPECT_FALSE(none.Write(data, 3));
    std::vector<std::string> lines = trace.TextsFrom("ZIrovuChannel");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("in WriteSpoolChannel WritePrinter=0 OkByte:0 error:", 0), 0u)
        << lines[0];
    // The prefix check above accepts any number, so this rules out 0: a refused write must report
    // a real error.
    EXPECT_NE(lines[0], "in WriteSpoolChannel WritePrinter=0 OkByte:0 error:0");
    // Sets the write's line aside, so that the check after End sees only what End itself traces.
    trace.Mark();
    none.End();
    EXPECT_TRUE(trace.TextsFrom("ZIrovuChannel").empty());
}

// The spooler's answer to each pass of a write, in order: at most `take`
// bytes go to the real spooler; a failing pass takes nothing and sets
// `error`. Passes beyond the script take everything.
struct WritePass {
    // An upper limit: the pass offers the smaller of this and the length asked for. Not used when
    // `fails` is set.
    DWORD take;
    bool fails;
    DWORD error;
};
// Script and position are globals because the writer is a plain function without a context
// argument; each case must set both anew.
std::vector<WritePass> g_passes;
size_t g_pass = 0;

BOOL ScriptedWritePrinter(HANDLE printer, const void* data, DWORD length, DWORD* written) {
    if (g_pass >= g_passes.size())
        return ::WritePrinter(printer, const_cast<void*>(data), length, written);
    // The position advances before the outcome is known, so a failing pass uses up its script
    // entry too.
    const WritePass pass = g_passes[g_pass++];
    if (pass.fails) {
        *written = 0;
        ::SetLastError(pass.error);
        return FALSE;
    }
    // With 5 bytes and two passes of 2, the calls take 2 and 2, and the third, beyond the script,
    // takes the last 1.
    return ::WritePrinter(printer, const_cast<void*>(data), std::min(length, pass.take), written);
}

TEST(SpoolChannel, AShortWriteIsFollowedByTheRestUntilAPassTakesNothing) {
    struct Case {
        const char* name;
        std::vector<WritePass> passes;
        // The expected result of Write: false as soon as some bytes are left over, even if earlier
        // passes took data.
        bool written;
        std::vector<std::string> lines;  // the write lines, in order
        size_t bytesInJob;
    };
    // In the two failing cases, one pass too many would run beyond the script, take the remaining
    // bytes and add a trace line, so a writer that does not stop is noticed.
    const Case cases[] = {
        {"whole at once", {}, true, {"in WriteSpoolChannel WritePrinter=1 OkByte:5 error:0"}, 5},
        {"two bytes a pass",
         {{2, false, 0}, {2, false, 0}},
         true,
         {"in WriteSpoolChannel WritePrinter=1 OkByte:2 error:0",
          "in WriteSpoolChannel WritePrinter=1 OkByte:2 error:0",
          "in WriteSpoolChannel WritePrinter=1 OkByte:1 error:0"},
         5},
        {"a later pass takes nothing",
         {{3, false, 0}, {0, false, 0}},
         false,
         {"in WriteSpoolChannel WritePrinter=1 OkByte:3 error:0",
          "in WriteSpoolChannel WritePrinter=1 OkByte:0 error:0"},
         3},
        {"a later pass fails",
         {{4, false, 0}, {0, true, ERROR_NOT_ENOUGH_MEMORY}},
         false,
         {"in WriteSpoolChannel WritePrinter=1 OkByte:4 error:0",
          "in WriteSpoolChannel WritePrinter=0 OkByte:0 error:8"},
         4},
    };
    const uint8_t data[] = {'1', '2', '3', '4', '5'};
    TempDirectory dir;
    const std::string port = dir.File("short.prn");
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(kPrinter, port));
    SetPrinterDataWriterForTesting(&ScriptedWritePrinter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_passes = c.passes;
        g_pass = 0;
        ::DeleteFileA(port.c_str());  // what an earlier case wrote
        SpoolJob spool;
        ASSERT_TRUE(spool.Start(kPrinter));
        // Created after Start, so that only the lines of this write are compared.
        TraceCapture trace;
        EXPECT_EQ(spool.Write(data, sizeof(data)), c.written);
        EXPECT_EQ(trace.TextsFrom("ZIrovuChannel"), c.lines);
        spool.End();
        // Bytes taken before a failure stay in the job: with 4 taken, the file holds "1234".
        EXPECT_EQ(ReadFileBytes(port), std::vector<uint8_t>(data, data + c.bytesInJob));
    }
    SetPrinterDataWriterForTesting(nullptr);
}

TEST(SpoolChannel, AFailedEndOfJobIsTracedAndThePrinterStillClosed) {
    // Wine's spooler cannot end a job on "LPT1:".
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(kPrinter, "LPT1:"));
    SpoolJob job;
    ASSERT_TRUE(job.Start(kPrinter));
    // Kept before End, because the job gives the handle up there and the checks below still need
    // its value.
    const HANDLE spool = job.Printer();
    TraceCapture trace;
    job.End();
    char expected[64];
    // The handle is matched as eight hex digits of its low 32 bits, so 0x1A reads 0000001A; the
    // text takes 51 characters and fits the buffer.
    std::snprintf(expected, sizeof(expected), "in CloseSpoolChannel EndDocPrinter(%08X) error:",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(spool)));
    std::vector<std::string> lines = trace.TextsFrom("ZIrovuChannel");
    ASSERT_EQ(lines.size(), 1u);  // EndDocPrinter only: ClosePrinter succeeded
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
    // The handle is gone: the spooler refuses it now.
    EXPECT_FALSE(::ClosePrinter(spool));
}

}  // namespace
}  // namespace zirovu
