// VQXGetDeviceID and VQXGetAvailableChannel through zIROVU.dll when the
// provider answers with a result of 0 followed by bytes that the result does
// not vouch for: an empty device ID and an empty channel list, with nothing
// copied, and the empty list kept like any other answer.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "Simulator.h"
#include "zIROVU.h"

namespace {

using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr uint32_t MSG_GET_AVAILABLE_CHANNEL = 0x10030002;

class ZeroResultDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry.UseShortTimeouts(3000, 1, 5);
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", Simulator::ExePath()));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        ASSERT_TRUE(sim.Start());
        ASSERT_EQ(0, VQXInitialize());
    }
    void TearDown() override { VQXRelease(); }

    RegistrySettings registry;
    Simulator sim;
};

TEST_F(ZeroResultDiscoveryTest, DeviceIdOfResultZeroWithExtraBytesIsEmpty) {
    struct {
        const char* name;
        const char* answer;  // type 0x10030001, result 0, then the extra bytes
    } cases[] = {
        {"text after the result",
         "0100031000000000"
         "4D46473A583B"},
        {"one byte after the result", "010003100000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.SetFault(std::string("MSG_GET_DEVICE_ID times=1 answer=") + c.answer));
        std::vector<unsigned char> buffer(64, 0xEE);
        int length = static_cast<int>(buffer.size());
        EXPECT_EQ(0, VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, buffer.data(), &length));
        EXPECT_EQ(0, length) << "the device ID's length";
        EXPECT_EQ(std::vector<unsigned char>(64, 0xEE), buffer) << "nothing copied";
    }
}

TEST_F(ZeroResultDiscoveryTest, ChannelListOfResultZeroWithExtraBytesIsEmpty) {
    // Type 0x10030002, result 0, then one whole channel record (chan 2, mode 7).
    ASSERT_TRUE(sim.SetFault(
        "MSG_GET_AVAILABLE_CHANNEL times=1 answer=020003100000000002000000070000000000000000"));
    QXCHANNELINFO entries[4];
    std::memset(entries, 0xEE, sizeof(entries));
    int length = sizeof(entries);
    sim.ClearRequests();
    EXPECT_EQ(0, VQXGetAvailableChannel(QXNAME_PORT, Simulator::kLaserPort, entries, &length));
    EXPECT_EQ(static_cast<int>(sizeof(entries)), length);
    EXPECT_EQ(0xEEEEEEEEu, entries[0].chan) << "nothing copied";
    // The empty list is kept: a second listing within a second asks nothing,
    // and an open finds no channel 2 in it.
    EXPECT_EQ(0, VQXGetAvailableChannel(QXNAME_PORT, Simulator::kLaserPort, entries, &length));
    EXPECT_EQ(1, sim.CountRequests(MSG_GET_AVAILABLE_CHANNEL));
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXOpenChannel(QXNAME_PORT, Simulator::kLaserPort, 2));
}

}  // namespace
