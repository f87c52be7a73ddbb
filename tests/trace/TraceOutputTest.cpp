// What vQXUtil.dll writes into the file this test process was given
// (QXTRACE_FILE, all levels): the line head, dumps, caller text, and lines
// of many threads at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QxTrace.h"
#include "TraceCapture.h"

namespace {

using zirovu::test::TraceCapture;

// Returns the raw file with the line heads and line ends that TraceCapture strips, for checks on
// exactly those parts. It covers the whole file, not just what was written since a mark.
std::string FileText() {
    HANDLE f = ::CreateFileA(TraceCapture::Path().c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(f, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
    ::CloseHandle(f);
    return text;
}

// Checked in two steps: the capture proves the part after the head, then a pattern over the raw
// file proves the head itself.
TEST(TraceOutput, LineHasTimeProcessThreadSourceAndLine) {
    ASSERT_FALSE(TraceCapture::Path().empty());
    TraceCapture trace;
    QxTrace_M(128, "TraceTest", 42, "hello %d %s", 7, "world");

    ASSERT_EQ(trace.Lines(), std::vector<std::string>{"TraceTest(42) hello 7 world"});
    // Both ids are eight hexadecimal digits with leading zeros, so process 300 appears as
    // P0000012C.
    char ids[64];
    snprintf(ids, sizeof(ids), "P%08lX T%08lX", ::GetCurrentProcessId(), ::GetCurrentThreadId());
    const std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + std::string(ids) +
                          R"( TraceTest\(42\) hello 7 world\r\n)");
    std::string text = FileText();
    // A search rather than a full match, because the file also holds what other tests of this
    // process wrote.
    EXPECT_TRUE(std::regex_search(text, head)) << text;
}

// The two calls differ just in their line numbers, 7 and 8, so the expected lines differ there
// alone.
TEST(TraceOutput, HandlerVariantWritesTheSameLine) {
    TraceCapture trace;
    QxTrace(128, "RUVazav", 7, "in ReceiveHandler kind=%u", 3u);
    QxTrace_M(128, "RUVazav", 8, "in ReceiveHandler kind=%u", 3u);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"RUVazav(7) in ReceiveHandler kind=3",
                                                       "RUVazav(8) in ReceiveHandler kind=3"}));
}

TEST(TraceOutput, CallerTextAsArgumentIsPrintedLiterally) {
    TraceCapture trace;
    // The text is full of conversion marks. Were it formatted a second time, %s and %n would reach
    // for arguments that do not exist and %% would shrink to one sign.
    const char* printer = "Printer %s%n%x%d%%";
    QxTrace_M(128, "exports", 1, "BEGIN VQXOpenChannel( type=%d, pname=%s, channel=%08X )", 1,
              printer, 2u);
    // Here the caller's text is the whole message, whereas above it stands between other
    // arguments.
    QxTrace(128, "exports", 2, "%s", printer);
    EXPECT_EQ(trace.Texts(),
              (std::vector<std::string>{"BEGIN VQXOpenChannel( type=1, pname=Printer %s%n%x%d%%, "
                                        "channel=00000002 )",
                                        "Printer %s%n%x%d%%"}));
}

TEST(TraceOutput, OverlongLineIsCutAndTheNextLineIsWhole) {
    TraceCapture trace;
    std::string huge(5000, 'x');
    QxTrace_M(128, "TraceTest", 1, "%s", huge.c_str());
    QxTrace_M(128, "TraceTest", 2, "after");
    // Writing nothing for this call is what makes the expected number of lines two and not three.
    QxTrace_M(128, "TraceTest", 3, nullptr);  // no format: nothing written

    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The exact cut is left open; the test asks for more than 1000 characters and fewer than the
    // 5000 given.
    EXPECT_GT(lines[0].size(), 1000u);
    EXPECT_LT(lines[0].size(), huge.size());
    // Past the "TraceTest(1) " part there must be nothing but x, so the cut may leave no stray
    // characters behind.
    EXPECT_EQ(lines[0].find_first_not_of('x', std::string("TraceTest(1) ").size()),
              std::string::npos);
    EXPECT_EQ(lines[1], "TraceTest(2) after");
}

TEST(TraceOutput, DumpShowsOffsetHexAndAscii) {
    TraceCapture trace;
    std::vector<unsigned char> bytes;
    const char text[] = "AB cd~";
    // The length 6 leaves out the terminating zero of the literal.
    bytes.assign(text, text + 6);
    // Values on both sides of the printable range: 0x7E, the last character of the text above, is
    // shown as itself, while these five appear as dots.
    for (unsigned char c : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) bytes.push_back(c);
    while (bytes.size() < 20) bytes.push_back(static_cast<unsigned char>('0' + bytes.size() % 10));
    // Eleven bytes are set by hand and the loop fills up to 20 by index: index 11 gives '1' (0x31)
    // and index 19 gives '9' (0x39). That makes one full row of 16 and a second row of 4 at offset
    // 0010. The short row is padded with 12 * 3 + 1 = 37 blanks, three for each missing byte and
    // one before the bar, so the ASCII columns line up.
    QxDump(1, "exports", 60, bytes.data(), static_cast<int>(bytes.size()));

    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{
                  "exports(60) DUMP 20 bytes",
                  "exports(60)   0000: 41 42 20 63 64 7E 00 1F 7F 80 FF 31 32 33 34 35  "
                  "|AB cd~.....12345|",
                  "exports(60)   0010: 36 37 38 39 " + std::string(12 * 3 + 1, ' ') + "|6789|"}));
}

// The head repeats the length as it was passed, even for a null pointer or a negative length, and
// no row follows. The null case is given length 16, so it is the pointer and not the length that
// stops the rows.
TEST(TraceOutput, DumpOfNothingWritesOnlyItsHead) {
    TraceCapture trace;
    const unsigned char one[1] = {0x41};
    QxDump(1, "exports", 1, one, 0);
    QxDump(1, "exports", 2, nullptr, 16);
    QxDump(1, "exports", 3, one, -5);
    EXPECT_EQ(trace.Texts(),
              (std::vector<std::string>{"DUMP 0 bytes", "DUMP 16 bytes", "DUMP -5 bytes"}));
}

// A source of 3000 characters is shown with its first 64, and the cut must not eat into the row
// behind it.
TEST(TraceOutput, LongSourceNameIsCutAndDumpRowsStayWhole) {
    TraceCapture trace;
    std::string source(3000, 's');
    std::vector<unsigned char> bytes(40, 0x41);
    QxDump(1, source.c_str(), 9, bytes.data(), static_cast<int>(bytes.size()));
    QxTrace_M(128, source.c_str(), 10, "line");

    auto lines = trace.Lines();
    // 40 bytes make rows of 16, 16 and 8; with the dump's head and the ordinary line that is five.
    ASSERT_EQ(lines.size(), 5u);
    const std::string shown = std::string(64, 's');
    EXPECT_EQ(lines[0], shown + "(9) DUMP 40 bytes");
    EXPECT_EQ(lines[1], shown + "(9)   0000: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  |" +
                            std::string(16, 'A') + "|");
    // The last row holds 8 bytes, so 8 * 3 + 1 = 25 blanks stand in for the other 8.
    EXPECT_EQ(lines[3], shown + "(9)   0020: 41 41 41 41 41 41 41 41 " +
                            std::string(8 * 3 + 1, ' ') + "|AAAAAAAA|");
    EXPECT_EQ(lines[4], shown + "(10) line");
}

// Eight threads write long lines and dumps at the same moment, and afterwards each line found must
// fit one of three patterns completely. Thread number, padding letter and dump byte all derive
// from t, so a line mixed from two threads shows itself.
TEST(TraceOutput, ManyThreadsWritingAtOnceGiveWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 150;
    TraceCapture trace;
    // A manual-reset event stays set, so one SetEvent releases all the threads; an auto-reset
    // event would let a single one through.
    HANDLE start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Checked before any thread exists, because leaving the test with unjoined std::thread objects
    // would end the process.
    ASSERT_NE(start, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, start] {
            ::WaitForSingleObject(start, INFINITE);
            std::string pad(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                QxTrace_M(128, "TraceTest", t, "thread %d line %d %s", t, i, pad.c_str());
                // Holds for i = 0, 10, ... 140, which is 15 dumps per thread.
                if (i % 10 == 0) {
                    unsigned char row[16];
                    for (auto& b : row) b = static_cast<unsigned char>('A' + t);
                    QxDump(1, "TraceTest", t, row, sizeof(row));
                }
            }
        });
    }
    ::SetEvent(start);
    // The file is read after all writers have ended, so the counts below are final.
    for (auto& th : threads) th.join();
    ::CloseHandle(start);

    const std::regex line(R"(TraceTest\((\d)\) thread (\d) line (\d+) ([a-h]{300}))");
    const std::regex dumpHead(R"(TraceTest\((\d)\) DUMP 16 bytes)");
    // The bytes 41 to 48 are the letters A to H, one for each thread. The repeated byte is group
    // 2, so the ASCII column is group 3.
    const std::regex dumpRow(R"(TraceTest\((\d)\)   0000: (4[1-8] ){16} \|([A-H]{16})\|)");
    std::set<std::pair<int, int>> seen;
    int heads = 0, rows = 0;
    for (const auto& l : trace.Lines()) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            int t = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[2]), t) << l;
            EXPECT_EQ(m[4].str(), std::string(300, static_cast<char>('a' + t))) << l;
            // The pair of thread and line number goes into a set, so a line written twice is
            // reported here and a lost one by the size check below.
            EXPECT_TRUE(seen.insert({t, std::stoi(m[3])}).second) << "twice: " << l;
        } else if (std::regex_match(l, m, dumpHead)) {
            ++heads;
        } else if (std::regex_match(l, m, dumpRow)) {
            ++rows;
            int t = std::stoi(m[1]);
            EXPECT_EQ(m[3].str(), std::string(16, static_cast<char>('A' + t))) << l;
        } else {
            // Any other writer in this process during the test would end up here too.
            ADD_FAILURE() << "torn or foreign line: " << l;
        }
    }
    // 8 * 150 = 1200 different lines, and 1200 / 10 = 120 dumps, each with one head and one row.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(heads, kThreads * kLines / 10);
    EXPECT_EQ(rows, kThreads * kLines / 10);
}

}  // namespace
