// Where vQXUtil.dll writes and what it filters, decided by the environment
// (QXTRACE_FILE, QXTRACE_LEVEL) or, without it, by the registry values
// "TraceFile" and "TraceLevel". Each case runs trace_child with settings of
// its own: the settings are read once per process.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RegistryFixture.h"

namespace {

using zirovu::test::ChildProcess;
using zirovu::test::ReadWholeFile;
using zirovu::test::RegistrySettings;
using zirovu::test::TempDirectory;

const char kTraceKey[] = "SOFTWARE\\VARNO\\vQXUtil";

// The texts of a trace file: each line without its time/process/thread head.
std::vector<std::string> TextsOf(const std::string& file) {
    // A line without ") " is kept whole instead of dropped, so unexpected content makes the
    // comparison fail.
    std::vector<std::string> texts;
    std::string text = ReadWholeFile(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t close = line.find(") ");
        texts.push_back(close == std::string::npos ? line : line.substr(close + 2));
        start = end + 2;
    }
    return texts;
}

// What trace_child writes for one level, when the level passes the mask.
std::vector<std::string> ExpectedFor(int level) {
    // Two hexadecimal digits and the terminator; the mask with 0xFF keeps a larger level within
    // them, as the child's cast to one byte does. Level 128 gives "80" and a dot, level 64 gives
    // "40" and "@".
    char lvl[3];
    snprintf(lvl, sizeof(lvl), "%02X", level & 0xFF);
    char ascii = (level >= 0x20 && level < 0x7F) ? static_cast<char>(level) : '.';
    // One level gives three texts: the line, the dump's head and its single row. The row has 4 of
    // 16 bytes, hence 12 * 3 + 1 = 37 blanks before the bar.
    return {"line at level " + std::to_string(level), "DUMP 4 bytes",
            std::string("  0000: 4C 56 4C ") + lvl + " " + std::string(12 * 3 + 1, ' ') + "|LVL" +
                ascii + "|"};
}

// Gives each case a cleared trace key and an empty directory, and runs the child with a chosen
// environment. Settings have to be in place before RunChild, since the child reads them for
// itself.
class TraceSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // No registry setting unless the case makes one.
        ASSERT_TRUE(registry_.DeleteKey(kTraceKey));
    }

    // Runs trace_child writing at the given levels, with QXTRACE_* taken
    // out of the environment and `env` put in.
    void RunChild(const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& levels, const std::string& cwd = "") {
        // The child has ended when this returns, so its trace file can be read at once. A failed
        // assertion leaves just this helper; it is recorded, and the case goes on to its own
        // checks.
        ChildProcess child;
        ASSERT_TRUE(child.Start(ChildProcess::SiblingProgram("trace_child.exe"), levels,
                                ChildProcess::Environment({"QXTRACE_FILE", "QXTRACE_LEVEL"}, env),
                                cwd));
        ASSERT_EQ(child.WaitForExit(), 0);
    }

    RegistrySettings registry_;
    TempDirectory dir_;
};

TEST_F(TraceSettings, NoSettingWritesNothing) {
    // The child runs inside the empty directory, so a file created under a relative name would be
    // noticed.
    RunChild({}, {"128", "1"}, dir_.Path());
    EXPECT_TRUE(dir_.Files().empty());
}

TEST_F(TraceSettings, LevelAloneNamesNoFile) {
    RunChild({{"QXTRACE_LEVEL", "0xFFFFFFFF"}}, {"128", "1"}, dir_.Path());
    EXPECT_TRUE(dir_.Files().empty());
}

TEST_F(TraceSettings, FileFromEnvironmentGetsEveryLevelByDefault) {
    const std::string file = dir_.File("env.log");
    // With no mask set, levels 128, 1 and 2 all pass, and the nine texts must come in the order of
    // the arguments.
    RunChild({{"QXTRACE_FILE", file}}, {"128", "1", "2"});
    std::vector<std::string> expected;
    for (int level : {128, 1, 2}) {
        for (const auto& t : ExpectedFor(level)) expected.push_back(t);
    }
    EXPECT_EQ(TextsOf(file), expected);
}

TEST_F(TraceSettings, LevelMaskFromEnvironmentFilters) {
    struct Case {
        const char* mask;
        // Listed in the order the child writes them, because the comparison below is exact.
        std::vector<int> passed;  // of the levels 128, 1, 2, 129, 64
    };
    // A level passes when it shares at least one bit with the mask: 129 is 0x81 and so passes both
    // 128 and 1, while 0x42 is 64 + 2 and lets 2 and 64 through. Decimal and hexadecimal spellings
    // of one mask must act alike.
    const std::vector<Case> cases = {
        {"128", {128, 129}}, {"0x80", {128, 129}},
        {"1", {1, 129}},     {"0x81", {128, 1, 129}},
        {"0", {}},           {"0xFFFFFFFF", {128, 1, 2, 129, 64}},
        {"0x42", {2, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mask ") + c.mask);
        // A directory for each mask, so that the output of one run cannot mix with the next.
        TempDirectory dir;
        const std::string file = dir.File("mask.log");
        RunChild({{"QXTRACE_FILE", file}, {"QXTRACE_LEVEL", c.mask}},
                 {"128", "1", "2", "129", "64"});
        std::vector<std::string> expected;
        for (int level : c.passed) {
            for (const auto& t : ExpectedFor(level)) expected.push_back(t);
        }
        EXPECT_EQ(TextsOf(file), expected);
    }
}

TEST_F(TraceSettings, RegistryNamesFileAndLevelWhenEnvironmentDoesNot) {
    const std::string file = dir_.File("registry.log");
    ASSERT_TRUE(registry_.SetString(kTraceKey, "TraceFile", file));
    // TraceLevel is not set yet, so this run also shows that a file named in the registry gets all
    // levels by default.
    RunChild({}, {"128", "1"});
    std::vector<std::string> all = ExpectedFor(128);
    for (const auto& t : ExpectedFor(1)) all.push_back(t);
    EXPECT_EQ(TextsOf(file), all);

    // The second run must start without the first one's texts. TraceFile is still set; just the
    // level is added.
    ASSERT_TRUE(::DeleteFileA(file.c_str()));
    ASSERT_TRUE(registry_.SetDword(kTraceKey, "TraceLevel", 1));
    RunChild({}, {"128", "1"});
    EXPECT_EQ(TextsOf(file), ExpectedFor(1));
}

TEST_F(TraceSettings, EnvironmentWinsOverRegistry) {
    const std::string registryFile = dir_.File("registry.log");
    const std::string envFile = dir_.File("env.log");
    // Both registry values contradict the environment, so a file or level taken from the wrong
    // place changes the result.
    ASSERT_TRUE(registry_.SetString(kTraceKey, "TraceFile", registryFile));
    ASSERT_TRUE(registry_.SetDword(kTraceKey, "TraceLevel", 1));
    RunChild({{"QXTRACE_FILE", envFile}, {"QXTRACE_LEVEL", "128"}}, {"128", "1"});
    EXPECT_EQ(TextsOf(envFile), ExpectedFor(128));
    // Shows that the registry's file is not written in addition to the other one.
    EXPECT_FALSE(zirovu::test::PathExists(registryFile));
}

TEST_F(TraceSettings, EmptyOrNonTextRegistryFileNamesNoFile) {
    ASSERT_TRUE(registry_.SetString(kTraceKey, "TraceFile", ""));
    RunChild({}, {"128"}, dir_.Path());
    EXPECT_TRUE(dir_.Files().empty());

    // The bytes spell a usable file name but are stored as binary. If the type were ignored, a
    // file of that name could appear in the child's working directory, which is the directory
    // checked.
    const std::string name = "dword.log";
    ASSERT_TRUE(registry_.SetRaw(kTraceKey, "TraceFile", REG_BINARY,
                                 std::vector<uint8_t>(name.begin(), name.end())));
    RunChild({}, {"128"}, dir_.Path());
    EXPECT_TRUE(dir_.Files().empty());
}

}  // namespace
