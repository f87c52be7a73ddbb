// Sixteen threads for a few seconds doing everything at once (opens, sends,
// receives, status and option calls, cancels, closes, trap data) while the
// simulator pushes numbered data and traps. Nothing deadlocks (the test's
// own watchdog ends it otherwise), every pushed item and every echo of a
// successful send is handed out exactly once, every trap is taken exactly
// once, every received packet is released exactly once, and the process has
// as many handles at the end as before.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "InProcessLibrary.h"
#include "Win32Thread.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

constexpr int kLongLived = 4;
constexpr DWORD kRunMs = 3000;
constexpr int kTrapType = 101;
// What a round must at least have done to count: amounts of work, not of
// speed. A round goes on past its time until they are reached (a slow or busy
// machine), for at most kMaxExtraMs.
constexpr size_t kMinPushed = 50, kMinSentOk = 50, kMinRaised = 20;
constexpr uint32_t kMinBlocksTaken = 500;
constexpr DWORD kMaxExtraMs = 15000;

using Key = std::vector<uint8_t>;

Key Tagged(uint8_t tag, uint8_t who, uint32_t seq, size_t size) {
    Key k(size, static_cast<uint8_t>(0x30 + who));
    k[0] = tag;
    k[1] = who;
    std::memcpy(&k[2], &seq, 4);
    return k;
}

// What the threads did and saw, guarded by one mutex.
class Ledger {
  public:
    void Pushed(const Key& k) { Add(m_pushed, k); }
    void Sent(const Key& k, bool ok) { Add(ok ? m_sentOk : m_sentFailed, k); }
    void Received(const Key& k) { Add(m_received, k); }
    void Raised(const Key& k) { Add(m_raised, k); }
    void TrapTaken(const Key& k) { Add(m_trapsTaken, k); }

    // Returns true iff the round did the least work that Check asks for.
    bool DidEnough() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed.size() > kMinPushed && m_sentOk.size() > kMinSentOk &&
               m_raised.size() > kMinRaised;
    }

    // Returns true iff every pushed item and every echo of a successful
    // send has been received.
    bool AllReceived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& p : m_pushed)
            if (m_received.count(p.first) == 0) return false;
        for (const auto& s : m_sentOk)
            if (m_received.count(s.first) == 0) return false;
        return true;
    }

    void Check() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int lost = 0, doubled = 0, strangers = 0;
        for (const auto& p : m_pushed) lost += m_received.count(p.first) == 0;
        for (const auto& s : m_sentOk) lost += m_received.count(s.first) == 0;
        for (const auto& r : m_received) {
            doubled += r.second > 1;
            bool known =
                m_pushed.count(r.first) || m_sentOk.count(r.first) || m_sentFailed.count(r.first);
            strangers += !known;
        }
        int trapsLost = 0, trapsDoubled = 0;
        for (const auto& t : m_raised) trapsLost += m_trapsTaken.count(t.first) == 0;
        for (const auto& t : m_trapsTaken) {
            trapsDoubled += t.second > 1;
            strangers += m_raised.count(t.first) == 0;
        }
        std::printf(
            "stress: %zu items pushed, %zu sends answered (%zu failed), %zu items "
            "received, %zu traps raised, %zu taken; lost %d, doubled %d, traps lost %d, "
            "doubled %d, unknown %d\n",
            m_pushed.size(), m_sentOk.size(), m_sentFailed.size(), m_received.size(),
            m_raised.size(), m_trapsTaken.size(), lost, doubled, trapsLost, trapsDoubled,
            strangers);
        EXPECT_GT(m_pushed.size(), kMinPushed);
        EXPECT_GT(m_sentOk.size(), kMinSentOk);
        EXPECT_GT(m_raised.size(), kMinRaised);
        EXPECT_EQ(0, lost);
        EXPECT_EQ(0, doubled);
        EXPECT_EQ(0, trapsLost);
        EXPECT_EQ(0, trapsDoubled);
        EXPECT_EQ(0, strangers);
    }

  private:
    void Add(std::map<Key, int>& to, const Key& k) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++to[k];
    }
    std::mutex m_mutex;
    std::map<Key, int> m_pushed, m_sentOk, m_sentFailed, m_received, m_raised, m_trapsTaken;
};

class Stress : public InProcessLibrary {
  protected:
    // A round of concurrent requests, so that whatever the library keeps
    // for later (the pooled events of waiting callers) exists before the
    // handles are counted. The answers are held back a little, so that all
    // sixteen callers wait at the same time.
    void WarmUp() {
        const int32_t h = Open(Simulator::kLaserPort, 2);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS times=16 delay=300"));
        std::vector<std::unique_ptr<Win32Thread>> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back(new Win32Thread([this, h] {
                uint8_t data[4] = {'w', 'a', 'r', 'm'};
                uint8_t status[16];
                int32_t length = sizeof(status);
                api_->APIGetStatus(h, status, &length);
                for (int i = 0; i < 4; ++i) api_->APISend(h, data, 4);
            }));
        }
        threads.clear();
        ASSERT_TRUE(sim_.ClearFaults());
        uint8_t echo[16];
        int32_t length = sizeof(echo);
        while (api_->APIReceive(h, echo, &length, 0) >= 0) length = sizeof(echo);
        ASSERT_EQ(0, api_->APICloseChannel(h));
    }

    void Round(DWORD runMs);

    uint32_t LiveBlocks() {
        CComEndpoint::ReceivedBlockCounts c = api_->Requester().ReceivedBlocks();
        return c.taken - c.freed;
    }
};

// One round: channels opened, sixteen threads for runMs, everything that
// is still on its way drained and accounted for, the channels closed.
void Stress::Round(DWORD runMs) {
    int32_t channels[kLongLived];
    uint8_t settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    for (int32_t& h : channels) {
        h = Open(Simulator::kLaserPort, 2);
        ASSERT_GT(h, 0);
        ASSERT_EQ(0, api_->APISetTrapPort(h, kTrapType, settings));
    }
    auto channelOf = [&channels](uint32_t n) { return channels[n % kLongLived]; };

    Ledger ledger;
    std::atomic<bool> stop{false};
    std::atomic<long> operations{0};
    std::vector<std::unique_ptr<Win32Thread>> threads;
    auto start = [&](std::function<void(uint32_t)> step) {
        threads.emplace_back(new Win32Thread([&stop, &operations, step] {
            for (uint32_t n = 0; !stop; ++n) {
                step(n);
                ++operations;
            }
        }));
    };

    watchdog_.Step("sixteen threads");
    for (uint8_t who = 0; who < 2; ++who) {  // 2 pushers
        start([&, who](uint32_t n) {
            Key k = Tagged('P', who, n, 14);
            if (sim_.PushData(channelOf(n + who), k)) ledger.Pushed(k);
        });
    }
    start([&](uint32_t n) {  // 1 trap raiser
        Key k = Tagged('T', 9, n, 9);
        if (sim_.RaiseTrap(channelOf(n), kTrapType, k)) ledger.Raised(k);
    });
    for (uint8_t who = 0; who < 4; ++who) {  // 4 receivers
        start([&, who](uint32_t n) {
            uint8_t buffer[256];
            int32_t length = sizeof(buffer);
            int32_t r = api_->APIReceive(channelOf(n + who), buffer, &length, 20);
            if (r >= 0) ledger.Received(Key(buffer, buffer + r));
        });
    }
    for (uint8_t who = 2; who < 4; ++who) {  // 2 senders, echoed back
        start([&, who](uint32_t n) {
            Key k = Tagged('E', who, n, 16);
            int32_t r = api_->APISend(channelOf(n), k.data(), static_cast<int32_t>(k.size()));
            ledger.Sent(k, r == static_cast<int32_t>(k.size()));
        });
    }
    for (int t = 0; t < 2; ++t) {  // 2 status readers
        start([&](uint32_t n) {
            uint8_t status[16];
            int32_t length = sizeof(status);
            int32_t r = api_->APIGetStatus(channelOf(n), status, &length);
            EXPECT_TRUE(r == 4 || r == QXER_COMMUNICATION) << r;
        });
    }
    start([&](uint32_t n) {  // 1 option setter and reader
        uint32_t value = n;
        int32_t h = channelOf(n);
        EXPECT_EQ(0, api_->APISetOption(h, QXOPT_VALUE1, &value));
        uint32_t read = 0;
        int32_t length = sizeof(read);
        EXPECT_EQ(0, api_->APIGetOption(h, QXOPT_VALUE2, &read, &length));
    });
    for (int t = 0; t < 2; ++t) {  // 2 that open, use and close channels of their own
        start([&](uint32_t n) {
            static const char* const ports[] = {Simulator::kLaserPort, Simulator::kInkjetPort,
                                                Simulator::kNetworkPort};
            int32_t h = Open(ports[n % 3], 2);
            if (h <= 0) return;
            sim_.PushData(h, {'C', 'h', 'u', 'r', 'n'});  // thrown away by the close, or taken
            uint8_t buffer[64] = {'x', 'y', 'z'};
            api_->APISend(h, buffer, 3);
            int32_t length = sizeof(buffer);
            api_->APIGetStatus(h, buffer, &length);
            length = sizeof(buffer);
            api_->APIReceive(h, buffer, &length, 0);
            uint32_t value = 7;
            api_->APISetOption(h, QXOPT_VALUE2, &value);
            EXPECT_EQ(0, api_->APICloseChannel(h));
        });
    }
    start([&](uint32_t n) {  // 1 trap taker
        uint8_t buffer[64];
        int32_t length = sizeof(buffer);
        int32_t r = api_->APIGetTrapData(channelOf(n), kTrapType, buffer, &length);
        if (r >= 0) ledger.TrapTaken(Key(buffer, buffer + r));
        if (r == QXER_NO_TRAP_DATA) ::Sleep(2);
    });
    start([&](uint32_t n) {  // 1 canceller, with a look at the trap ports now and then
        EXPECT_EQ(0, api_->APIReceiveCancel(channelOf(n)));
        if (n % 16 == 0) {
            uint8_t records[1024];
            int32_t length = sizeof(records);
            api_->APIGetTrapPort(channelOf(n), records, &length);
        }
        ::Sleep(10);
    });
    ASSERT_EQ(16u, threads.size());
    const DWORD began = ::GetTickCount();
    ::Sleep(runMs);
    while (!(ledger.DidEnough() && api_->Requester().ReceivedBlocks().taken > kMinBlocksTaken) &&
           ::GetTickCount() - began < runMs + kMaxExtraMs) {
        ::Sleep(20);
    }
    stop = true;
    const DWORD ran = ::GetTickCount() - began;
    watchdog_.Step("joining the threads");
    threads.clear();
    std::printf("stress: %ld operations by 16 threads in %lu ms\n", operations.load(), ran);

    // What is still on its way arrives; then everything is accounted for.
    watchdog_.Step("draining");
    WaitFor(
        [&] {
            for (int32_t h : channels) {
                uint8_t buffer[256];
                int32_t length = sizeof(buffer);
                int32_t r;
                while ((r = api_->APIReceive(h, buffer, &length, 0)) >= 0) {
                    ledger.Received(Key(buffer, buffer + r));
                    length = sizeof(buffer);
                }
            }
            return ledger.AllReceived();
        },
        10000);
    for (int32_t h : channels) {
        uint8_t buffer[64];
        int32_t length = sizeof(buffer);
        int32_t r;
        while ((r = api_->APIGetTrapData(h, kTrapType, buffer, &length)) >= 0) {
            ledger.TrapTaken(Key(buffer, buffer + r));
            length = sizeof(buffer);
        }
        EXPECT_EQ(QXER_NO_TRAP_DATA, r);
    }
    ledger.Check();

    watchdog_.Step("closing");
    for (int32_t h : channels) EXPECT_EQ(0, api_->APICloseChannel(h));
    EXPECT_TRUE(WaitFor([this] { return LiveBlocks() == 0; }, 5000));
    CComEndpoint::ReceivedBlockCounts blocks = api_->Requester().ReceivedBlocks();
    EXPECT_EQ(blocks.taken, blocks.freed) << "received packets taken and released";
    EXPECT_GT(blocks.taken, kMinBlocksTaken);
    std::printf("stress: %u packets taken, %u released\n", blocks.taken, blocks.freed);
}

TEST_F(Stress, SixteenThreadsLoseNothingDoubleNothingAndLeakNothing) {
    watchdog_.Step("warm-up");
    WarmUp();
    ASSERT_TRUE(WaitFor([this] { return LiveBlocks() == 0; }, 5000));
    // The first round also makes what the system keeps once per process
    // (Wine's debug-output mutex and the like); the second must end with
    // exactly the handles that the first ended with.
    const DWORD handlesAtStart = OpenHandleCount();
    Round(1000);
    if (HasFatalFailure()) return;
    const std::vector<ULONG_PTR> valuesBefore = OpenHandleValues();
    const DWORD handlesBefore = OpenHandleCount();
    ASSERT_GT(handlesBefore, 0u);
    Round(kRunMs);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(WaitFor([&] { return OpenHandleCount() == handlesBefore; }, 5000));
    const DWORD handlesAfter = OpenHandleCount();
    EXPECT_EQ(handlesBefore, handlesAfter);
    if (handlesAfter != handlesBefore) {
        std::set<ULONG_PTR> before(valuesBefore.begin(), valuesBefore.end());
        for (ULONG_PTR v : OpenHandleValues())
            if (before.count(v) == 0) ADD_FAILURE() << "new handle " << DescribeHandle(v);
    }
    std::printf("stress: handles %lu at the start, %lu before the second round, %lu after it\n",
                handlesAtStart, handlesBefore, handlesAfter);
}

}  // namespace
}  // namespace zirovu::test
