// The receive handler of the API object with packets it must refuse or
// drop, handed to it as the transport would; and the release of every
// channel and cached answer when the connection ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CPeerPacketWriter.h"
#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

// Copies the bytes out, so the packet outlives the writer that built it.
std::vector<uint8_t> Packet(const CPeerPacketWriter& w) {
    return std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length());
}

// The size of data is not passed on, so a positive n has to equal it. A negative n with empty data
// stands for a failure reported instead of data.
std::vector<uint8_t> ReceiveData(uint32_t handle, int32_t n, const std::vector<uint8_t>& data) {
    CPeerPacketWriter w;
    EXPECT_TRUE(w.BuildReceiveData(handle, n, data.data()));
    return Packet(w);
}

std::vector<uint8_t> TrapData(uint32_t handle, uint32_t type, const std::vector<uint8_t>& data) {
    CPeerPacketWriter w;
    EXPECT_TRUE(w.BuildTrapData("ProvParallel", handle, type, "", 0, data.data(),
                                static_cast<int32_t>(data.size())));
    return Packet(w);
}

using HandlerTest = LibraryAgainstSimulator;

TEST_F(HandlerTest, RefusedPacketsAreTracedDumpedAndReleased) {
    CPeerPacketWriter ignored;
    ASSERT_TRUE(ignored.BuildIgnoredNotification(1, 2, 3, "x"));
    CPeerPacketWriter release;
    ASSERT_TRUE(release.BuildReleaseNotification());
    std::vector<uint8_t> truncatedData = ReceiveData(1, 5, {1, 2, 3, 4, 5});
    // The block shrinks from 17 to 16 bytes while its length field stays the same, so decoding
    // must compare that field with what is really there.
    truncatedData.pop_back();  // n says 5, 4 bytes follow

    struct Case {
        const char* name;
        uint32_t kind;
        std::vector<uint8_t> bytes;
        const char* line;
        bool dumped;
    };
    // The first four cases fail on the packet kind or in decoding and are dumped. The last two are
    // well-formed notifications whose type has no handling here: they leave one line with the type
    // in hex and no dump.
    const Case cases[] = {
        {"request", PACKET_REQUEST, ReceiveData(1, 1, {7}),
         "in RUVazav::ReceiveHandler Warning! request packet is ignored", true},
        {"too short",
         PACKET_NOTIFICATION,
         {0x01, 0x00},
         "in RUVazav::ReceiveHandler decode error",
         true},
        {"length beyond the block", PACKET_NOTIFICATION, truncatedData,
         "in RUVazav::ReceiveHandler decode error", true},
        {"answer kind", PACKET_ANSWER, ReceiveData(1, 1, {7}),
         "in RUVazav::ReceiveHandler decode error", true},
        {"family 4", PACKET_NOTIFICATION, Packet(ignored),
         "in RUVazav not handled type(20040001) received", false},
        {"release", PACKET_NOTIFICATION, Packet(release),
         "in RUVazav not handled type(10010002) received", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // The handler returns 1 for refused packets just as for accepted ones, so only the trace
        // tells the cases apart.
        EXPECT_EQ(Deliver(c.kind, c.bytes), 1);
        char opening[128];
        // This line is expected for every packet, whatever becomes of it later; the two-byte case
        // gives "type=1 id=0 len=2".
        snprintf(opening, sizeof(opening),
                 "in RUVazav::ReceiveHandler from=ProvX type=%u id=0 len=%u", c.kind,
                 static_cast<unsigned>(c.bytes.size()));
        EXPECT_EQ(trace.Count(opening), 1);
        EXPECT_EQ(trace.Count(c.line), 1);
        // The dump covers the whole packet as it was delivered, so the truncated case expects
        // "DUMP 16 bytes".
        EXPECT_EQ(trace.CountPrefix("DUMP " + std::to_string(c.bytes.size()) + " bytes"),
                  c.dumped ? 1 : 0);
    }
}

TEST_F(HandlerTest, DataForAHandleNotOpenIsDroppedSilently) {
    TraceCapture trace;
    EXPECT_EQ(Deliver(PACKET_NOTIFICATION, ReceiveData(4711, 5, {1, 2, 3, 4, 5})), 1);
    // Comparing the whole list, not counting single lines, makes any extra warning or dump line
    // from this source fail the test. The len of 17 is 12 bytes of fields plus 5 of data, and the
    // result is n in hex.
    EXPECT_EQ(trace.TextsFrom("RUVazav"),
              (std::vector<std::string>{"in RUVazav::ReceiveHandler from=ProvX type=1 id=0 len=17",
                                        "in ZIrovu::ReceiveHandler QXReceive result=00000005"}));
}

TEST_F(HandlerTest, TrapForAHandleNotOpenIsTracedAndDumped) {
    TraceCapture trace;
    // Unlike data, a trap for an unknown handle leaves a message and a dump behind.
    std::vector<uint8_t> bytes = TrapData(77, 101, {1, 2});
    EXPECT_EQ(Deliver(PACKET_NOTIFICATION, bytes), 1);
    EXPECT_EQ(trace.Count("No channel found with the received channel id - 77"), 1);
    EXPECT_EQ(trace.CountPrefix("DUMP " + std::to_string(bytes.size()) + " bytes"), 1);
}

TEST_F(HandlerTest, DataNotificationQueuesOneItemAnnouncedOnce) {
    MessageWindow window;
    int32_t h = Open(Simulator::kLaserPort, 2);
    ASSERT_GT(h, 0);
    HWND value = window.Get();
    ASSERT_EQ(api_->APISetOption(h, QXOPT_RECEIVE_WINDOW, &value), 0);

    TraceCapture trace;
    ASSERT_EQ(Deliver(PACKET_NOTIFICATION, ReceiveData(h, 5, {'h', 'e', 'l', 'l', 'o'})), 1);
    // A negative result is queued and announced like data, hence two messages below; -3 appears in
    // the trace as FFFFFFFD, its 32-bit two's complement.
    ASSERT_EQ(Deliver(PACKET_NOTIFICATION, ReceiveData(h, -3, {})), 1);
    EXPECT_EQ(trace.Count("in ZIrovu::ReceiveHandler QXReceive result=FFFFFFFD"), 1);
    std::vector<MSG> messages = window.Take(QXM_RECEIVE);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].lParam, h);

    uint8_t buffer[8] = {};
    int32_t length = sizeof(buffer);
    EXPECT_EQ(api_->APIReceive(h, buffer, &length, 0), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
    // The queued failure comes out as the return value of its own receive and is consumed by it.
    EXPECT_EQ(api_->APIReceive(h, buffer, &length, 0), QXER_NOT_AVAILABLE);
    // With a receive window set, an empty queue gives QXER_NO_DATA rather than a time-out.
    EXPECT_EQ(api_->APIReceive(h, buffer, &length, 0), QXER_NO_DATA);
}

TEST_F(HandlerTest, ReleaseClosesEveryChannelAndEmptiesBothCaches) {
    int32_t laser = Open(Simulator::kLaserPort, 2);
    int32_t inkjet = Open(Simulator::kInkjetPort, 2);
    ASSERT_GT(laser, 0);
    ASSERT_GT(inkjet, 0);
    // A device ID too large for the buffer is kept for the second call.
    uint8_t id[256];
    // One byte cannot hold the ID, which forces the size error and leaves the answer cached.
    int32_t length = 1;
    ASSERT_EQ(api_->APIGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length),
              QXER_BUFFER_SIZE);
    ASSERT_EQ(sim_.CountRequests(MSG_GET_DEVICE_ID), 1);
    ASSERT_GT(api_->DeviceIdBuffer().Count(), 0u);
    ASSERT_GT(api_->ChannelListBuffer().Count(), 0u);
    // An item still queued goes with its channel.
    ASSERT_TRUE(sim_.PushData(laser, {1, 2, 3}));
    uint8_t peek[1];
    int32_t small = 0;
    // Waits up to 5 seconds for the pushed item to arrive. Its 3 bytes do not fit into 0, so it
    // stays queued and the release finds a channel that still holds data.
    ASSERT_EQ(api_->APIReceive(laser, peek, &small, 5000), QXER_BUFFER_SIZE);

    TraceCapture trace;
    api_->ReleaseAPIResources();
    EXPECT_EQ(trace.Count("in RUVazav::ReleaseAPIResources"), 1);
    EXPECT_EQ(api_->ChannelCountForTesting(), 0u);
    EXPECT_EQ(api_->DeviceIdBuffer().Count(), 0u);
    EXPECT_EQ(api_->ChannelListBuffer().Count(), 0u);
    length = 8;
    EXPECT_EQ(api_->APIReceive(laser, peek, &length, 0), QXER_HANDLE);
    EXPECT_EQ(api_->APIReceiveCancel(inkjet), QXER_HANDLE);

    // The kept device ID is gone: the second call asks the core service again.
    length = sizeof(id);
    ASSERT_EQ(api_->APIGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length), 0);
    // An answer from a surviving cache would have left the count at 1.
    EXPECT_EQ(sim_.CountRequests(MSG_GET_DEVICE_ID), 2);
}

}  // namespace
}  // namespace zirovu::test
