// A provider receiver that stops reading its mailbox: the library's sends
// fill it, the rest wait in the library's send queue and are tried again
// until it reads again; then every send arrives exactly once and returns
// success, and every echo comes back once.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CMailbox.h"
#include "LibraryThroughDll.h"
#include "MailboxRing.h"
#include "ReliabilityTestUtil.h"
#include "SvcCheck.h"
#include "Win32Thread.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

constexpr uint32_t MSG_SEND = 0x10030004;
constexpr int kSends = 8;
constexpr int kPayload = 600;

// Records waiting in a receiver's mailbox (-1 when it cannot be looked at
// or its queue is broken), counted under the mailbox's mutex.
int QueuedRecords(const std::string& receiver) {
    CMailbox box;
    if (box.Open(MakeReceiverName(receiver.c_str()).c_str(), NAME_SHARED) != MAILBOX_OK) return -1;
    MutexGuard lock = box.Lock();
    MailboxRing ring(box.View(), box.Mapped(), box.Total());
    if (ring.Check() != RingFault::None) return -1;
    int count = 0;
    for (uint32_t r = ring.LoadHead(); r != 0; ++count) {
        uint32_t next;
        std::memcpy(&next, box.View() + r + 4, 4);
        r = next;
    }
    return count;
}

std::vector<uint8_t> Payload(int i) {
    std::vector<uint8_t> p(kPayload, static_cast<uint8_t>('A' + i));
    p[0] = static_cast<uint8_t>(i);
    return p;
}

class FullMailbox : public LibraryThroughDll {
  protected:
    // Room for three of the sends below in the provider's mailbox.
    std::vector<std::string> SimulatorArgs() override { return {"--receiver-size", "2048"}; }
    DWORD RequestTimeout() override { return 10000; }
};

TEST_F(FullMailbox, SendsWaitWhileItIsFullAndArriveOnceEachWhenItIsReadAgain) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(sim_.SetFault(std::string("mailbox stop ") + Simulator::kLaserProvider));
    sim_.ClearRequests();

    int results[kSends];
    std::vector<std::unique_ptr<Win32Thread>> senders;
    for (int i = 0; i < kSends; ++i) {
        results[i] = 0;
        senders.emplace_back(new Win32Thread([i, handle, &results] {
            const std::vector<uint8_t> data = Payload(i);
            results[i] = VQXSend(handle, data.data(), kPayload);
        }));
    }
    // The stopped receiver took one; three fill its mailbox; four wait in
    // the library, the first of them tried again and again.
    watchdog_.Step("mailbox full");
    ASSERT_TRUE(WaitFor([] { return QueuedRecords(Simulator::kLaserProvider) == 3; }, 5000));
    ::Sleep(300);
    EXPECT_EQ(3, QueuedRecords(Simulator::kLaserProvider));
    EXPECT_EQ(1, sim_.CountRequests(MSG_SEND));
    for (auto& s : senders) EXPECT_FALSE(s->Ended(0)) << "a send returned while it could not go";

    watchdog_.Step("mailbox read again");
    ASSERT_TRUE(sim_.ClearFaults());
    for (auto& s : senders) ASSERT_TRUE(s->Ended(15000));
    for (int i = 0; i < kSends; ++i) EXPECT_EQ(kPayload, results[i]) << "send " << i;

    // Each send reached the provider exactly once.
    std::multiset<uint8_t> arrived;
    for (const auto& r : sim_.Requests()) {
        if (r.type != MSG_SEND || r.bytes.size() != 17u + kPayload + 5) continue;
        std::vector<uint8_t> data(r.bytes.begin() + 16, r.bytes.begin() + 16 + kPayload);
        EXPECT_EQ(Payload(data[0]), data);
        arrived.insert(data[0]);
    }
    std::multiset<uint8_t> sent;
    for (int i = 0; i < kSends; ++i) sent.insert(static_cast<uint8_t>(i));
    EXPECT_EQ(sent, arrived);

    // And each echo came back once.
    std::multiset<uint8_t> echoed;
    for (int i = 0; i < kSends; ++i) {
        std::vector<uint8_t> item = ReceiveOne(handle);
        ASSERT_EQ(static_cast<size_t>(kPayload), item.size());
        echoed.insert(item[0]);
    }
    EXPECT_EQ(sent, echoed);
    unsigned char buffer[16];
    int length = sizeof(buffer);
    EXPECT_EQ(QXER_TIMEOUT, VQXReceive(handle, buffer, &length, 0));
    EXPECT_EQ(0, VQXCloseChannel(handle));
}

}  // namespace
}  // namespace zirovu::test
