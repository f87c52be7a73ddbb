// The test support's launcher: arguments that need quoting reach a child
// unchanged, as both the C runtime and CommandLineToArgvW split them.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "LaunchedProcess.h"

namespace zirovu::test {
namespace {

std::string Hex(const std::string& arg) {
    std::string out;
    char byte[3];
    for (unsigned char c : arg) {
        std::snprintf(byte, sizeof(byte), "%02X", c);
        out += byte;
    }
    return out;
}

// What the child prints for these arguments under both parsers.
std::string Expected(const std::vector<std::string>& args) {
    std::string out;
    for (const char* source : {"crt", "w32"}) {
        for (size_t i = 0; i < args.size(); ++i) {
            out += std::string(source) + " " + std::to_string(i + 1) + " " + Hex(args[i]) + "\n";
        }
    }
    return out;
}

std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes without a quote stay
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"dir\\", "dir\\"},            // nothing to quote: left alone
        {"a dir\\", "\"a dir\\\\\""},  // doubled before the closing quote
        {"a\\\"b", "\"a\\\\\\\"b\""},  // one backslash before a quote: three
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(QuoteArgument(c.arg), c.quoted);
    }
}

TEST(LaunchedProcess, TrickyArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {
        "plain",
        "",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "\"\"",
        "trailing\\",
        "trailing space\\",
        "C:\\Program Files\\zIROVU\\",
        "\\\\server\\share\\",
        "back\\\"quote",
        "two\\\\\"quotes\\\\\"",
        "\\\\\\",
        " \\ ",
        "&|<>^%",
        "last",
    };
    std::string output;
    ASSERT_EQ(CapturedProcess::Run(ChildProcess::SiblingProgram("argv_child.exe"), args, &output),
              0);
    EXPECT_EQ(WithoutCarriageReturns(output), Expected(args));
}

TEST(LaunchedProcess, WaitGivesTheExitCodeAndATimeOutEndsTheChild) {
    LaunchedProcess child;
    // No arguments: the child prints nothing and ends with 0.
    ASSERT_TRUE(child.Start(ChildProcess::SiblingProgram("argv_child.exe"), {}));
    EXPECT_NE(child.Id(), 0u);
    EXPECT_EQ(child.Wait(10000), 0);
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.Handle(), nullptr);

    EXPECT_FALSE(child.Start("C:\\zirovu-test\\does-not-exist.exe", {}));
    EXPECT_EQ(child.Wait(0), -1);
}

}  // namespace
}  // namespace zirovu::test
