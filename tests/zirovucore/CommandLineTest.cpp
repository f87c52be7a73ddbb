// The command lines of zirovu-core and qxcli as a user types them: a
// mistyped command or option is refused with the usage (exit 1) instead of
// starting a core that serves nothing; --help and -h print the usage,
// --version the one version of the package. And the version resource of
// every program and DLL of the package, which Explorer and installers read.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "core/app/CoreAppOptions.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

using core::CoreAppOptions;

TEST(CoreCommandLine, WordsBeforeTheFirstOptionArePartOfAPathOnlyOnTheLibrarysStartLine) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        CoreAppOptions::Command command;
        std::string error;
    };
    using C = CoreAppOptions::Command;
    const std::vector<Case> cases = {
        // "C:\Program Files\zIROVU\zirovu-core.exe /NonService /PID 42", unquoted.
        {{"Files\\zIROVU\\zirovu-core.exe", "/NonService", "/PID", "42"}, true, C::Serve, ""},
        {{"Files\\zIROVU\\zirovu-core.exe", "/PID", "42"}, true, C::Serve, ""},
        {{"/NonService", "/PID", "42"}, true, C::Serve, ""},
        {{"--config", "x.json"}, true, C::Serve, ""},
        {{}, true, C::Serve, ""},
        {{"stauts"}, false, C::Serve, "unknown command stauts"},
        {{"chek", "x.json"}, false, C::Serve, "unknown command chek"},
        {{"stauts", "--config", "x.json"}, false, C::Serve, "unknown command stauts"},
        {{"--bogus"}, false, C::Serve, "unknown argument --bogus"},
        {{"-h"}, true, C::Help, ""},
        {{"--help"}, true, C::Help, ""},
        {{"/?"}, true, C::Help, ""},
        {{"help"}, true, C::Help, ""},
        {{"--version"}, true, C::Version, ""},
        {{"status"}, true, C::Status, ""},
        {{"check"}, false, C::Check, "check needs the configuration file"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        CoreAppOptions options;
        std::string error;
        ASSERT_EQ(c.accepted, CoreAppOptions::Parse(c.args, &options, &error)) << error;
        if (c.accepted) {
            EXPECT_EQ(c.command, options.command);
        } else {
            EXPECT_EQ(c.error, error);
        }
    }
    CoreAppOptions started;
    std::string error;
    ASSERT_TRUE(CoreAppOptions::Parse({"Files\\zirovu-core.exe", "/NonService", "/PID", "42"},
                                      &started, &error));
    EXPECT_TRUE(started.haveStarter);
    EXPECT_EQ(42u, started.starterPid);
}

struct ProgramCase {
    const char* program;
    std::vector<std::string> args;
    long exitCode;
    std::string output;  // a part of what it prints
};

void ExpectRuns(const std::vector<ProgramCase>& cases) {
    for (const auto& c : cases) {
        std::string line = c.program;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        std::string out;
        // A mistyped command must end at once: a core that started serving
        // instead would still run when the wait is over (-1).
        EXPECT_EQ(c.exitCode, CapturedProcess::Run(ChildProcess::SiblingProgram(c.program), c.args,
                                                   &out, 20000));
        // The programs write text mode: CR LF.
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        EXPECT_NE(std::string::npos, out.find(c.output)) << out;
    }
}

TEST(CoreCommandLine, AMistypedCommandIsRefusedWithTheUsageAndHelpAndVersionAnswer) {
    const std::string version = std::string("zirovu-core ") + ZIROVU_VERSION_STRING + "\n";
    ExpectRuns({
        {"zirovu-core.exe", {"stauts"}, 1, "zirovu-core: unknown command stauts\nusage:"},
        {"zirovu-core.exe", {"chek", "x.json"}, 1, "unknown command chek"},
        {"zirovu-core.exe", {"--bogus"}, 1, "unknown argument --bogus"},
        {"zirovu-core.exe", {"-h"}, 0, "zirovu-core check FILE"},
        {"zirovu-core.exe", {"--help"}, 0, "zirovu-core --version"},
        {"zirovu-core.exe", {"--version"}, 0, version},
    });
}

TEST(QxcliCommandLine, HelpAndVersionAnswerAndAnUnknownOptionIsRefused) {
    ExpectRuns({
        {"qxcli.exe", {"--version"}, 0, std::string("qxcli ") + ZIROVU_VERSION_STRING + "\n"},
        {"qxcli.exe", {"-h"}, 0, "usage: qxcli"},
        {"qxcli.exe", {"--help"}, 0, "usage: qxcli"},
        {"qxcli.exe", {"--bogus"}, 2, "usage: qxcli"},
        {"qxcli.exe", {"stauts"}, 2, "unknown command"},
    });
}

// The string value `name` of a file's version resource (US English,
// Unicode, as the resource declares it); empty when there is none.
std::string VersionString(const std::vector<char>& info, const char* name) {
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    char* value = nullptr;
    UINT size = 0;
    if (!::VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) ||
        value == nullptr || size == 0)
        return {};
    return std::string(value);
}

TEST(VersionResource, EveryProgramAndDllOfThePackageCarriesTheOneVersion) {
    const char* const files[] = {"zIROVU.dll", "vQXUtil.dll",    "zirovu-core.exe",
                                 "qxcli.exe",  "zirovu-sim.exe", "demo-printer.exe"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = ChildProcess::SiblingProgram(file);
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
        ASSERT_NE(0u, size) << "no version resource in " << path;
        std::vector<char> info(size);
        ASSERT_TRUE(::GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(
            ::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(ZIROVU_VERSION_MINOR, ZIROVU_VERSION_MAJOR)),
                  fixed->dwFileVersionMS);
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(0, ZIROVU_VERSION_PATCH)), fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(ZIROVU_VERSION_STRING, VersionString(info, "ProductVersion"));
        EXPECT_EQ(ZIROVU_VERSION_STRING, VersionString(info, "FileVersion"));
        EXPECT_EQ("zIROVU", VersionString(info, "ProductName"));
        EXPECT_EQ(file, VersionString(info, "OriginalFilename"));
        EXPECT_NE("", VersionString(info, "FileDescription"));
    }
}

}  // namespace
}  // namespace zirovu::test
