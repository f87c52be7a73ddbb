// The levels the library writes at: every line at 128, every dump at 1, so
// that a level mask of 128 gives the lines without dumps and a mask of 1 the
// dumps without lines. Each case runs trace_levels_client, which uses
// zIROVU.dll with the mask in its environment (read once per process).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

using zirovu::test::ChildProcess;
using zirovu::test::ReadWholeFile;
using zirovu::test::TempDirectory;

struct Line {
    std::string source;
    std::string text;
};

// "date time P... T... source(line) text" -> source and text.
std::vector<Line> LinesOf(const std::string& file) {
    // Worked example: in "2026-12-22 15:40:01.123 P0000012C T00000130 exports(57) BEGIN x" the
    // blank before T is at 33 and the next one at 43, so the source starts at 44. The bracket at
    // 51 ends it, and the text starts at 56, two past the closing bracket.
    std::vector<Line> lines;
    std::string all = ReadWholeFile(file);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        start = end + 2;
        size_t thread = line.find(" T");
        // The search for " T" finds the thread field first, since date, time and process id hold
        // no such pair. If the blank after it is missing, npos + 1 wraps to 0 and the source is
        // taken from the line's start.
        size_t sourceStart = thread == std::string::npos ? 0 : line.find(' ', thread + 1) + 1;
        size_t open = line.find('(', sourceStart);
        size_t close = line.find(") ", sourceStart);
        // Lines that lack either bracket mark are left out of the result, so the tests' checks do
        // not see them.
        if (open == std::string::npos || close == std::string::npos) continue;
        lines.push_back({line.substr(sourceStart, open - sourceStart), line.substr(close + 2)});
    }
    return lines;
}

// In a row such as "  0000: 41" the colon stands at index 6, after two blanks and four digits. The
// size check comes first so that index 6 exists.
bool IsDumpText(const std::string& text) {
    // The head "DUMP n bytes" and its rows "  0000: ...".
    return text.rfind("DUMP ", 0) == 0 ||
           (text.size() > 7 && text.compare(0, 2, "  ") == 0 && text[6] == ':');
}

// The log is read after the client has ended, so its output is complete. The directory belongs to
// the caller, which gives each run a file of its own.
std::vector<Line> RunClient(const std::string& mask, TempDirectory& dir) {
    const std::string file = dir.File("levels.log");
    ChildProcess child;
    // This process's own trace variables are replaced; otherwise the client would write into the
    // file of the test program.
    EXPECT_TRUE(
        child.Start(ChildProcess::SiblingProgram("trace_levels_client.exe"), {},
                    ChildProcess::Environment({"QXTRACE_FILE", "QXTRACE_LEVEL"},
                                              {{"QXTRACE_FILE", file}, {"QXTRACE_LEVEL", mask}})));
    EXPECT_EQ(0, child.WaitForExit());
    return LinesOf(file);
}

// Both source and text must match exactly, so the same text from another module is not counted.
int Count(const std::vector<Line>& lines, const std::string& source, const std::string& text) {
    int n = 0;
    for (const Line& l : lines) n += l.source == source && l.text == text;
    return n;
}

TEST(TraceLevels, LinesAreWrittenAtLevel128) {
    TempDirectory dir;
    const std::vector<Line> lines = RunClient("128", dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(1, Count(lines, "exports", "BEGIN VQXSend( handle=7 )"));
    EXPECT_EQ(1, Count(lines, "exports", "END VQXSend = -13"));
    // These lines are matched by their beginnings because what follows, such as the time-out or
    // the automatic name, is not fixed here.
    int configuration = 0, requester = 0, handler = 0;
    for (const Line& l : lines) {
        EXPECT_FALSE(IsDumpText(l.text)) << "a dump at the lines' level: " << l.text;
        configuration +=
            l.source == "CClientDll" && l.text.rfind("in CClientDll RequestTimeoutLong=", 0) == 0;
        requester +=
            l.source == "CRequester" && l.text.rfind("in CRequester::Create auto named ", 0) == 0;
        handler += l.source == "RUVazav" &&
                   l.text.rfind("in RUVazav::ReceiveHandler from=TraceLevels type=2", 0) == 0;
    }
    EXPECT_EQ(1, configuration);
    // More than one automatic name may be created, so this is a lower bound while the others are
    // exact counts.
    EXPECT_GE(requester, 1);
    EXPECT_EQ(1, handler) << "the handler's own opening line";
    EXPECT_EQ(1, Count(lines, "RUVazav",
                       "in RUVazav::ReceiveHandler Warning! request packet is ignored"));
}

// The counterpart of the case above: with mask 1 a single ordinary line among the results fails
// it. The two sizes tell the dumps apart, 4 bytes for the data sent and 6 for the packet put into
// the mailbox.
TEST(TraceLevels, DumpsAreWrittenAtLevel1) {
    TempDirectory dir;
    const std::vector<Line> lines = RunClient("1", dir);
    ASSERT_FALSE(lines.empty());
    for (const Line& l : lines) EXPECT_TRUE(IsDumpText(l.text)) << "a line at level 1: " << l.text;
    EXPECT_EQ(1, Count(lines, "exports", "DUMP 4 bytes")) << "the data of VQXSend";
    EXPECT_EQ(1, Count(lines, "RUVazav", "DUMP 6 bytes")) << "the dropped request packet";
}

TEST(TraceLevels, BothLevelsTogetherGiveLinesAndDumps) {
    TempDirectory dir;
    // 0x81 is 128 + 1, so both kinds pass. The value also shows that the mask may be written in
    // hexadecimal.
    const std::vector<Line> lines = RunClient("0x81", dir);
    EXPECT_EQ(1, Count(lines, "exports", "BEGIN VQXSend( handle=7 )"));
    EXPECT_EQ(1, Count(lines, "exports", "DUMP 4 bytes"));
    EXPECT_EQ(1, Count(lines, "RUVazav", "DUMP 6 bytes"));
}

}  // namespace
