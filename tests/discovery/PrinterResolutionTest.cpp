// External port names of the three name types, made from real spooler
// printers of the test prefix. A printer on another computer, a redirected
// local device and another platform come from the library's own hooks
// (Wine cannot give them).
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cctype>
#include <string>
#include <vector>

#include "PrinterPlatform.h"
#include "PrinterResolution.h"
#include "SpoolerPrinter.h"
#include "TraceCapture.h"

namespace {

using namespace zirovu;
using zirovu::test::SpoolerPrinter;
using zirovu::test::TraceCapture;

// Checks how GetExtPortName rewrites a name for each type: 0 follows a port's network redirection,
// 1 turns a Windows printer into a port plus the printer name, 2 adds an IPX prefix, and other
// types fail. The fixture adds a real spooler printer and installs two hooks, which read the
// globals g_remote and g_redirections. A test fills these globals before it converts a name, then
// compares the result and sometimes the trace lines or the buffer sizes the lookup hook recorded.
// Because the hooks and globals outlive a single test, SetUp resets the globals and TearDown
// removes the hooks.
constexpr char kPrinter[] = "Zirovu Office";
constexpr char kWithUfName[] = "\\\\\\WITH_UFNAME\\";

// --- The record of a printer on another computer ---

struct RemoteRecord {
    // While false, the hook leaves the spooler's record as it is. The case tables fill this struct
    // by position, so the field order matters.
    bool active = false;
    std::string server;  // pServerName; "" leaves it null
    std::string share;   // pShareName; "" leaves it null
    bool shared = false;
    bool noPort = false;
} g_remote;

// Ignores the printer name, so an active record applies to whichever printer is queried. The
// pointers it stores lead into g_remote's own strings, so g_remote must not change while the
// adjusted record is in use.
void AdjustToRemote(const char*, PRINTER_INFO_2A* info) {
    if (!g_remote.active) return;
    info->pServerName = g_remote.server.empty() ? nullptr : &g_remote.server[0];
    info->pShareName = g_remote.share.empty() ? nullptr : &g_remote.share[0];
    if (g_remote.shared) {
        info->Attributes |= PRINTER_ATTRIBUTE_SHARED;
    } else {
        // Cleared explicitly, so that a "not shared" case does not depend on how the spooler set
        // up the real printer.
        info->Attributes &= ~static_cast<DWORD>(PRINTER_ATTRIBUTE_SHARED);
    }
    if (g_remote.noPort) info->pPortName = nullptr;
}

// --- The network connections of local devices ---

struct Redirection {
    std::string device;
    std::string remote;
};
std::vector<Redirection> g_redirections;
std::vector<DWORD> g_lookupBufferSizes;

// Follows the WNetGetConnection convention: length holds the buffer size on entry and, when that
// is too small, the required size on return. Each call is recorded before any matching, so failed
// lookups count too.
DWORD LookUpConnection(const char* local, char* remote, DWORD* length) {
    g_lookupBufferSizes.push_back(*length);
    for (const Redirection& r : g_redirections) {
        if (_stricmp(r.device.c_str(), local) != 0) continue;
        // The terminator counts: \\PRINTSRV\queue has 16 characters and needs 17 bytes.
        const DWORD needed = static_cast<DWORD>(r.remote.size() + 1);
        if (*length < needed) {
            *length = needed;
            return ERROR_MORE_DATA;
        }
        memcpy(remote, r.remote.c_str(), needed);
        return NO_ERROR;
    }
    return ERROR_NOT_CONNECTED;
}

std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size passed in includes the terminator, which MAX_COMPUTERNAME_LENGTH does not.
    DWORD size = sizeof(name);
    return ::GetComputerNameA(name, &size) ? std::string(name) : std::string();
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds the expected type 1 result. "LPT1:" and "Zirovu Office" give
// \\\WITH_UFNAME\5:LPT1:\Zirovu Office; the length marks where the converted name ends, since that
// name may itself contain backslashes.
std::string WithUfName(const std::string& converted, const std::string& printer) {
    return kWithUfName + std::to_string(converted.size()) + ":" + converted + "\\" + printer;
}

class PrinterResolutionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(printer.Add(kPrinter, "LPT1:"));
        g_remote = RemoteRecord();
        g_redirections.clear();
        g_lookupBufferSizes.clear();
        SetPrinterInfo2AdjusterForTesting(&AdjustToRemote);
        SetNetworkConnectionLookupForTesting(&LookUpConnection);
    }
    void TearDown() override {
        SetPrinterInfo2AdjusterForTesting(nullptr);
        SetNetworkConnectionLookupForTesting(nullptr);
        // Ends a platform override here rather than in the test body, so it is also undone when an
        // ASSERT leaves the body early.
        SetPlatformIdForTesting(false, 0);
    }

    // The external port name, or "(failed)" with the name checked unchanged.
    std::string ExtPortName(uint32_t nameType, const std::string& name) {
        std::string converted = name;
        if (GetExtPortName(nameType, &converted)) return converted;
        EXPECT_EQ(name, converted) << "a failed conversion leaves the name alone";
        return "(failed)";
    }

    SpoolerPrinter printer;
    TraceCapture trace;
};

TEST_F(PrinterResolutionTest, PortNamesAndIpxNames) {
    g_redirections.push_back({"LPT2:", "\\\\PRINTSRV\\queue"});
    const struct {
        uint32_t type;
        const char* name;
        std::string expected;
    } cases[] = {
        {0, "LPT1:", "LPT1:"},  // not redirected: unchanged
        {0, "USB001", "USB001"},
        {0, "LPT2:", "\\\\PRINTSRV\\queue"},
        {0, "lpt2:", "\\\\PRINTSRV\\queue"},
        {0, "", ""},
        {2, "NETPRINT9000", "\\\\\\IPX_NAME\\NETPRINT9000"},
        {2, "LPT2:", "\\\\\\IPX_NAME\\LPT2:"},  // never looked at
        {2, "", "\\\\\\IPX_NAME\\"},
        {3, "LPT1:", "(failed)"},
        {0xFFFFFFFFu, kPrinter, "(failed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.name);
        EXPECT_EQ(c.expected, ExtPortName(c.type, c.name));
    }
    // One line each for "LPT2:" and "lpt2:" of type 0. The type 2 row with the same port adds
    // none, which shows that it is not looked up.
    EXPECT_EQ(2, trace.Count("out NWDev ConvertCapturedName OK (\\\\PRINTSRV\\queue)"));
}

TEST_F(PrinterResolutionTest, RedirectedNameLongerThanTheFirstBuffer) {
    // 6 + 1500 = 1506 characters, so the hook asks for 1507 bytes and the first buffer of 1024 is
    // refused.
    const std::string longName = "\\\\SRV\\" + std::string(1500, 'q');
    g_redirections.push_back({"LPT3:", longName});
    EXPECT_EQ(longName, ExtPortName(0, "LPT3:"));
    // Must be an ASSERT, because the next lines index both entries.
    ASSERT_EQ(2u, g_lookupBufferSizes.size());
    EXPECT_EQ(1024u, g_lookupBufferSizes[0]);
    EXPECT_GE(g_lookupBufferSizes[1], longName.size() + 1);
}

TEST_F(PrinterResolutionTest, RedirectionThatStillReportsMoreDataKeepsTheName) {
    // Asked once more with the size it reported; a second "more data" ends it.
    auto lookupShrinking = [](const char*, char*, DWORD* length) -> DWORD {
        g_lookupBufferSizes.push_back(*length);
        *length += 10;  // never enough
        return ERROR_MORE_DATA;
    };
    // Replaces the hook installed by SetUp; TearDown removes this one as well.
    SetNetworkConnectionLookupForTesting(lookupShrinking);
    EXPECT_EQ("LPT3:", ExtPortName(0, "LPT3:"));
    EXPECT_EQ(2u, g_lookupBufferSizes.size());
}

TEST_F(PrinterResolutionTest, WindowsPrinterNames) {
    const std::string computer = ComputerName();
    // With an empty name, the "this computer" case below would compare against bare backslashes.
    ASSERT_FALSE(computer.empty());
    // Fields left out of a record keep their defaults, and {} means an inactive record. A remote
    // share is built as \\server\share and then looked up like a port, which is why the captured
    // share ends as \\OTHER\q.
    const struct {
        const char* name;
        RemoteRecord record;
        std::vector<Redirection> redirections;
        std::string expected;
    } cases[] = {
        {"local, port not redirected", {}, {}, WithUfName("LPT1:", kPrinter)},
        {"local, captured port",
         {},
         {{"LPT1:", "\\\\PRINTSRV\\laser"}},
         WithUfName("\\\\PRINTSRV\\laser", kPrinter)},
        {"server is this computer in other letter case",
         {true, "\\\\" + Lower(computer), "share", true},
         {},
         WithUfName("LPT1:", kPrinter)},
        {"server without leading backslashes counts as local",
         {true, "PRINTSRV", "share", true},
         {},
         WithUfName("LPT1:", kPrinter)},
        {"remote, shared",
         {true, "\\\\PRINTSRV", "laser", true},
         {},
         WithUfName("\\\\PRINTSRV\\laser", kPrinter)},
        {"remote, shared, its share captured",
         {true, "\\\\PRINTSRV", "laser", true},
         {{"\\\\PRINTSRV\\laser", "\\\\OTHER\\q"}},
         WithUfName("\\\\OTHER\\q", kPrinter)},
        {"remote, not shared", {true, "\\\\PRINTSRV", "laser", false}, {}, "(failed)"},
        {"remote, shared without a share name", {true, "\\\\PRINTSRV", "", true}, {}, "(failed)"},
        {"local without a port: its own name",
         {true, "", "", false, true},
         {},
         WithUfName(kPrinter, kPrinter)},
        {"remote without a port", {true, "\\\\PRINTSRV", "laser", true, true}, {}, "(failed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both globals are replaced for each row, so nothing carries over from the row before.
        g_remote = c.record;
        g_redirections = c.redirections;
        EXPECT_EQ(c.expected, ExtPortName(1, kPrinter));
    }
}

TEST_F(PrinterResolutionTest, WindowsPrinterNameInAnotherLetterCaseKeepsTheCallersSpelling) {
    // The spooler finds the printer regardless of letter case, but the last part of the result is
    // the caller's string, not the name in the spooler's record.
    EXPECT_EQ(WithUfName("LPT1:", "ZIROVU office"), ExtPortName(1, "ZIROVU office"));
}

TEST_F(PrinterResolutionTest, PrinterTheSpoolerCannotOpenIsTriedNineteenTimes) {
    EXPECT_EQ("(failed)", ExtPortName(1, "Zirovu No Such Printer"));
    EXPECT_EQ(19, trace.CountPrefix("in GetStructPrinterInfo2 OpenPrinter["));
    // The last attempt is numbered 19, so counting starts at 1.
    EXPECT_EQ(1, trace.CountPrefix("in GetStructPrinterInfo2 OpenPrinter[19] error = "));
}

TEST_F(PrinterResolutionTest, PlatformsOtherThanWindows9xAndNtAreNotSupported) {
    const struct {
        DWORD platform;
        std::string expected;
    } cases[] = {
        {VER_PLATFORM_WIN32s, "(failed)"},
        {VER_PLATFORM_WIN32_WINDOWS, WithUfName("LPT1:", kPrinter)},
        {VER_PLATFORM_WIN32_NT, WithUfName("LPT1:", kPrinter)},
        {3, "(failed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        SetPlatformIdForTesting(true, c.platform);
        trace.Mark();
        EXPECT_EQ(c.expected, ExtPortName(1, kPrinter));
        // Zero holds for the supported platforms too, whose opens succeed, and the rejected
        // platforms fail without going through the open retries.
        EXPECT_EQ(0, trace.CountPrefix("in GetStructPrinterInfo2 OpenPrinter["));
    }
    // Port and IPX names do not depend on the platform.
    SetPlatformIdForTesting(true, VER_PLATFORM_WIN32s);
    EXPECT_EQ("LPT1:", ExtPortName(0, "LPT1:"));
    EXPECT_EQ("\\\\\\IPX_NAME\\X", ExtPortName(2, "X"));
}

TEST_F(PrinterResolutionTest, PrinterRecordOfTheSpooler) {
    // The adjuster hook is installed but g_remote is inactive, so these are the spooler's own
    // values.
    PrinterInfo2Ptr info = GetStructPrinterInfo2(kPrinter);
    ASSERT_NE(nullptr, info);
    ASSERT_NE(nullptr, info->pPrinterName);
    EXPECT_STREQ(kPrinter, info->pPrinterName);
    ASSERT_NE(nullptr, info->pPortName);
    EXPECT_STREQ("LPT1:", info->pPortName);
}

}  // namespace
