// Discovery with the library linked statically against the simulator, where
// a test needs the library's own seams: the clock (ages of the answer
// buffers) and the printer hooks (a shared printer on another computer, a
// captured port). Also the channel-information entries made from the core
// service's records.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrinterPlatform.h"
#include "RUVazav.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "SpoolerPrinter.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace {

using zirovu::AdvanceTickForTesting;
using zirovu::CacheLookup;
using zirovu::CacheOutcome;
using zirovu::RUVazav;
using zirovu::SetTickOffsetForTesting;
using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;
using zirovu::test::SpoolerPrinter;
using zirovu::test::TraceCapture;

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr uint32_t MSG_RESOLVE_PRINTER = 0x10020002;
constexpr uint32_t MSG_GET_DEVICE_ID = 0x10030001;
constexpr uint32_t MSG_GET_AVAILABLE_CHANNEL = 0x10030002;

// The external port name a resolve request carried (its tail text).
std::string ResolvedName(const Simulator::Request& r) {
    // A resolve request holds four bytes of message type, four of process ID and the
    // zero-terminated name, so nine bytes is the least. For LPT1: it is 14 bytes, and the range
    // from 8 to the end less one gives the five characters.
    if (r.bytes.size() < 9) return "(short)";
    return std::string(r.bytes.begin() + 8, r.bytes.end() - 1);
}

// The registry is written and the simulator started before the API object is fetched and
// initialised, as the library takes its timeouts from the registry when that object is made.
class DiscoveryInProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry.UseShortTimeouts(3000, 1, 5);
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", Simulator::ExePath()));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(laser.Add(Simulator::kLaserName, "LPT1:"));
        ASSERT_TRUE(sim.Start());
        api = RUVazav::GetApiInstance();
        ASSERT_NE(nullptr, api);
        ASSERT_EQ(0, api->APIInitilaize());
        // Requests sent while initialising must not count in the tests.
        sim.ClearRequests();
    }
    void TearDown() override {
        // The hooks and the clock offset belong to the process, not to the fixture, and would
        // otherwise reach into the next test.
        zirovu::SetPrinterInfo2AdjusterForTesting(nullptr);
        zirovu::SetNetworkConnectionLookupForTesting(nullptr);
        SetTickOffsetForTesting(0);
        // Null when an assertion in SetUp failed before the object was fetched; TearDown runs even
        // then.
        if (api != nullptr) api->APIRelease();
    }

    // The length is a copy, so the size written back is lost to the test and the result alone is
    // judged. A length of 0 makes the library fetch the ID and keep it undelivered.
    int DeviceId(const char* printer, int length, unsigned long type = QXNAME_PORT) {
        return api->APIGetDeviceID(type, printer, id, &length);
    }
    int Channels(const char* printer, int length) {
        return api->APIGetAvailableChannel(QXNAME_PORT, printer, list, &length);
    }

    RegistrySettings registry;
    SpoolerPrinter laser;
    Simulator sim;
    RUVazav* api = nullptr;
    uint8_t id[512] = {};
    uint8_t list[64] = {};
};

// --- Ages of the answer buffers ---

TEST_F(DiscoveryInProcessTest, DeviceIdIsKeptForOneSecond) {
    EXPECT_EQ(QXER_BUFFER_SIZE, DeviceId("LPT1:", 0));
    AdvanceTickForTesting(600);
    EXPECT_EQ(QXER_BUFFER_SIZE, DeviceId("LPT1:", 0)) << "still kept";
    EXPECT_EQ(1, sim.CountRequests(MSG_GET_DEVICE_ID));
    // The age runs from the store: 600 + 500 is over 1000, although the lookup in between was just
    // 500 ms ago.
    AdvanceTickForTesting(500);  // 1100 ms old now
    EXPECT_EQ(0, DeviceId("LPT1:", sizeof(id)));
    EXPECT_EQ(2, sim.CountRequests(MSG_GET_DEVICE_ID)) << "too old: asked again";
}

TEST_F(DiscoveryInProcessTest, ChannelListServesListingsForASecondAndStaysForAMinute) {
    EXPECT_EQ(2, Channels("LPT1:", sizeof(list)));
    AdvanceTickForTesting(600);
    EXPECT_EQ(2, Channels("LPT1:", sizeof(list)));
    EXPECT_EQ(1, sim.CountRequests(MSG_GET_AVAILABLE_CHANNEL));
    // At 1100 ms the list is too old for a listing, so the core is asked again and the new list
    // replaces the old one, with a new age.
    AdvanceTickForTesting(500);
    EXPECT_EQ(2, Channels("LPT1:", sizeof(list)));
    EXPECT_EQ(2, sim.CountRequests(MSG_GET_AVAILABLE_CHANNEL));

    // The stored list itself lives for the buffer's lifetime (for opening).
    AdvanceTickForTesting(50000);
    // The buffer is read directly, since a listing would ask the core again at this age. Maximum
    // age 0 selects the lifetime of a minute: after 50000 ms the two entries of 8 bytes are still
    // there, after 10001 more they are not.
    int32_t length = sizeof(list);
    EXPECT_EQ((CacheLookup{CacheOutcome::Copied, 16}),
              api->ChannelListBuffer().Lookup(QXNAME_PORT, "LPT1:", list, &length, 0, false));
    AdvanceTickForTesting(10001);
    EXPECT_EQ((CacheLookup{CacheOutcome::Missing, 0}),
              api->ChannelListBuffer().Lookup(QXNAME_PORT, "LPT1:", list, &length, 0, false));
}

TEST_F(DiscoveryInProcessTest, FinalReleaseEmptiesBothBuffers) {
    // Asked with no room on purpose: a delivered ID leaves its buffer, and the count below would
    // be 0.
    EXPECT_EQ(QXER_BUFFER_SIZE, DeviceId("LPT1:", 0));
    EXPECT_EQ(2, Channels("LPT1:", sizeof(list)));
    EXPECT_EQ(1u, api->DeviceIdBuffer().Count());
    EXPECT_EQ(1u, api->ChannelListBuffer().Count());
    // With SetUp's call this makes two initialisations, so the first release below is not the
    // last.
    EXPECT_EQ(0, api->APIInitilaize());
    EXPECT_EQ(0, api->APIRelease());
    EXPECT_EQ(1u, api->ChannelListBuffer().Count()) << "not the final release";
    EXPECT_EQ(0, api->APIRelease());
    EXPECT_EQ(0u, api->DeviceIdBuffer().Count());
    EXPECT_EQ(0u, api->ChannelListBuffer().Count());
    EXPECT_EQ(QXER_NOT_INITIALIZED, DeviceId("LPT1:", sizeof(id)));
    ASSERT_EQ(0, api->APIInitilaize());  // for TearDown
}

// --- Names Wine cannot give ---

struct RemoteShare {
    // The adjuster is a plain function without a context argument, so the test hands it its values
    // through this global.
    const char* server;
    bool shared;
} g_share{"\\\\PRINTSRV", true};

void MakeRemote(const char*, PRINTER_INFO_2A* info) {
    // Static, because the printer record merely points at the texts and is read after this
    // function has returned.
    static char server[64], share[] = "laser";
    std::strcpy(server, g_share.server);
    info->pServerName = server;
    info->pShareName = share;
    if (g_share.shared) {
        info->Attributes |= PRINTER_ATTRIBUTE_SHARED;
    } else {
        info->Attributes &= ~static_cast<DWORD>(PRINTER_ATTRIBUTE_SHARED);
    }
}

TEST_F(DiscoveryInProcessTest, SharedPrinterOnAnotherComputerIsResolvedByItsShare) {
    g_share = {"\\\\PRINTSRV", true};
    zirovu::SetPrinterInfo2AdjusterForTesting(&MakeRemote);
    EXPECT_EQ(0, DeviceId(Simulator::kLaserName, sizeof(id), QXNAME_PRINTER));
    auto requests = sim.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(MSG_RESOLVE_PRINTER, requests[0].type);
    // The 16 counts the characters of the share's path, \\PRINTSRV\laser: 2 + 8 + 1 + 5.
    EXPECT_EQ(std::string("\\\\\\WITH_UFNAME\\16:\\\\PRINTSRV\\laser\\") + Simulator::kLaserName,
              ResolvedName(requests[0]));

    // Not shared: refused before any request.
    g_share = {"\\\\PRINTSRV", false};
    sim.ClearRequests();
    EXPECT_EQ(QXER_PRINTER, DeviceId(Simulator::kLaserName, sizeof(id), QXNAME_PRINTER));
    EXPECT_TRUE(sim.Requests().empty());
}

DWORD RedirectLpt1(const char* local, char* remote, DWORD* length) {
    static const char kQueue[] = "\\\\PRINTSRV\\laser";
    if (_stricmp(local, "LPT1:") != 0) return ERROR_NOT_CONNECTED;
    // The size includes the terminating zero, 17 for this queue. As with WNetGetConnection, a
    // short buffer gets the needed size and ERROR_MORE_DATA.
    if (*length < sizeof(kQueue)) {
        *length = sizeof(kQueue);
        return ERROR_MORE_DATA;
    }
    std::memcpy(remote, kQueue, sizeof(kQueue));
    return NO_ERROR;
}

TEST_F(DiscoveryInProcessTest, CapturedPortIsResolvedByItsNetworkName) {
    zirovu::SetNetworkConnectionLookupForTesting(&RedirectLpt1);
    TraceCapture trace;
    // The simulator knows no printer of that network name.
    EXPECT_EQ(QXER_NOT_AVAILABLE, DeviceId("LPT1:", sizeof(id)));
    auto requests = sim.Requests();
    // The failed resolution ends the call, so no device-ID request follows.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("\\\\PRINTSRV\\laser", ResolvedName(requests[0]));
    EXPECT_EQ(1, trace.Count("out NWDev ConvertCapturedName OK (\\\\PRINTSRV\\laser)"));
}

// --- Channel-information entries ---

TEST(ChannelInfoList, EntriesFromRecordsWithTheSpoolerChannelLast) {
    // Two records; the upper half of each mode word and the last four bytes
    // are the core service's own and never reach the caller.
    const uint8_t records[24] = {
        0x44, 0x33, 0x22, 0x11, 0x07, 0x00, 0xEE, 0xFF, 0xDE, 0xAD, 0xBE, 0xEF,
        0x02, 0x00, 0x00, 0x00, 0x04, 0x80, 0x55, 0x66, 0x01, 0x02, 0x03, 0x04,
    };
    // A record is 12 bytes, little-endian: 44 33 22 11 becomes channel 0x11223344, and of the next
    // four bytes 07 00 is kept as the mode. The spooler entry adds one to the count even when
    // there are no records.
    const struct {
        int32_t count;
        bool spool;
        std::vector<QXCHANNELINFO> expected;
    } cases[] = {
        {2, false, {{0x11223344u, 0x0007, 0}, {2, 0x8004, 0}}},
        {2, true, {{0x11223344u, 0x0007, 0}, {2, 0x8004, 0}, {1, 0x0002, 0}}},
        {0, true, {{1, 0x0002, 0}}},
        {0, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.spool ? " + spool" : ""));
        // Starts at -1, since 0 is a valid answer and would hide a count that was not set.
        int32_t entries = -1;
        auto list = RUVazav::MakeChannelInfoList(records, c.count, c.spool, &entries);
        ASSERT_NE(nullptr, list) << "an empty list is a list too";
        ASSERT_EQ(static_cast<int32_t>(c.expected.size()), entries);
        for (int32_t i = 0; i < entries; ++i) {
            EXPECT_EQ(c.expected[i].chan, list[i].chan);
            EXPECT_EQ(c.expected[i].mode, list[i].mode);
            EXPECT_EQ(0u, list[i].reserved);
        }
    }
}

}  // namespace
