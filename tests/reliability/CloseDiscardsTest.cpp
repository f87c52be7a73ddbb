// Closing the library while a provider's mailbox is full: the callers that
// wait are woken, the packets still queued for delivery are thrown away
// (released, never delivered later), and what had been written before
// reaches the provider once.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BlockCounter.h"
#include "CMailbox.h"
#include "InProcessLibrary.h"
#include "MailboxRing.h"
#include "SvcCheck.h"
#include "TransportTypes.h"
#include "Win32Thread.h"

namespace zirovu::test {
namespace {

constexpr uint32_t MSG_SEND = 0x10030004;
constexpr int kSends = 8;
constexpr int32_t kPayload = 600;
// MSG_SEND: 17 bytes of fields, the data, the provider printer name "LPT1:".
constexpr size_t kPacket = 17 + kPayload + 5;
// The sender keeps each queued packet in one block: its entry (link, length,
// destination name, padded to the link's alignment), the transport header,
// the packet.
struct QueuedEntry {
    void* next;
    uint32_t length;
    char to[kReceiverNameField];
};
constexpr size_t kQueuedBlock = sizeof(QueuedEntry) + kTransportHeaderSize + kPacket;

int QueuedRecords(const std::string& receiver) {
    CMailbox box;
    if (box.Open(MakeReceiverName(receiver.c_str()).c_str(), NAME_SHARED) != MAILBOX_OK) return -1;
    MutexGuard lock = box.Lock();
    MailboxRing ring(box.View(), box.Mapped(), box.Total());
    if (ring.Check() != RingFault::None) return -1;
    int count = 0;
    for (uint32_t r = ring.LoadHead(); r != 0; ++count) std::memcpy(&r, box.View() + r + 4, 4);
    return count;
}

class CloseWhileFull : public InProcessLibrary {
  protected:
    std::vector<std::string> SimulatorArgs() override { return {"--receiver-size", "2048"}; }
    DWORD RequestTimeout() override { return 10000; }
};

TEST_F(CloseWhileFull, QueuedPacketsAreReleasedAndNeverDelivered) {
    const int32_t handle = Open(Simulator::kLaserPort, 2);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(sim_.SetFault(std::string("mailbox stop ") + Simulator::kLaserProvider));
    sim_.ClearRequests();

    BlockCounter::Arm(kQueuedBlock);
    int32_t results[kSends] = {};
    std::vector<std::unique_ptr<Win32Thread>> senders;
    for (int i = 0; i < kSends; ++i) {
        senders.emplace_back(new Win32Thread([this, i, handle, &results] {
            std::vector<uint8_t> data(kPayload, static_cast<uint8_t>(i));
            results[i] = api_->APISend(handle, data.data(), kPayload);
        }));
    }
    watchdog_.Step("mailbox full");
    ASSERT_TRUE(WaitFor([] { return QueuedRecords(Simulator::kLaserProvider) == 3; }, 5000));
    ASSERT_TRUE(WaitFor([] { return BlockCounter::Allocated() == kSends; }, 5000))
        << BlockCounter::Allocated() << " packets queued for delivery";
    // Taken by the stopped receiver and written into its mailbox: released.
    // The other four wait in the send queue.
    EXPECT_TRUE(WaitFor([] { return BlockCounter::Live() == kSends - 4; }, 5000));
    EXPECT_EQ(1, sim_.CountRequests(MSG_SEND));

    watchdog_.Step("close");
    api_->Close();
    for (auto& s : senders) ASSERT_TRUE(s->Ended(5000)) << "a caller was not woken";
    for (int i = 0; i < kSends; ++i) EXPECT_EQ(QXER_COMMUNICATION, results[i]) << "send " << i;
    EXPECT_EQ(kSends, BlockCounter::Allocated());
    EXPECT_EQ(kSends, BlockCounter::Freed()) << "every queued packet released";
    BlockCounter::Disarm();

    // Read again, the provider gets the four it had, once each, and no more.
    watchdog_.Step("mailbox read again");
    ASSERT_TRUE(sim_.ClearFaults());
    EXPECT_TRUE(sim_.WaitForRequests(MSG_SEND, 4, 5000));
    EXPECT_FALSE(sim_.WaitForRequests(MSG_SEND, 5, 500)) << "a discarded packet was delivered";
    std::set<uint8_t> arrived;
    for (const auto& r : sim_.Requests()) {
        if (r.type != MSG_SEND || r.bytes.size() != kPacket) continue;
        EXPECT_TRUE(arrived.insert(r.bytes[16]).second) << "delivered twice";
    }
    EXPECT_EQ(4u, arrived.size());
}

}  // namespace
}  // namespace zirovu::test
