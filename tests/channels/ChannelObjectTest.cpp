// The channel object on its own: the receive queue with its events and
// window messages, the consumer step, the saved status and its age, the
// receiver name field and the reference count.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "CChannel.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

using test::TraceCapture;

// A message-only window of the test thread; messages are read with
// PeekMessage on that thread.
class MessageWindow {
  public:
    MessageWindow() {
        m_hwnd = ::CreateWindowExA(0, "STATIC", "channel-test", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, nullptr, nullptr);
    }
    ~MessageWindow() {
        if (m_hwnd != nullptr) ::DestroyWindow(m_hwnd);
    }
    HWND Get() const { return m_hwnd; }

    // Takes every queued message `msg` of the window, in order.
    std::vector<MSG> Take(UINT msg) {
        std::vector<MSG> got;
        MSG m;
        while (::PeekMessageA(&m, m_hwnd, msg, msg, PM_REMOVE)) got.push_back(m);
        return got;
    }

  private:
    HWND m_hwnd = nullptr;
};

// A window handle that no longer names a window.
HWND DestroyedWindow() {
    HWND w = ::CreateWindowExA(0, "STATIC", "gone", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
    ::DestroyWindow(w);
    return w;
}

// Fake packets: the channel only stores the pointers it is given.
uint8_t g_packets[8][16];

struct WaitResult {
    int32_t rc = 99;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint8_t* packet = nullptr;
};

// Waits on the channel in another thread.
class Waiter {
  public:
    Waiter(CChannel& channel, uint32_t timeoutMs) : m_channel(channel) {
        m_thread = std::thread([&channel, timeoutMs, this] {
            m_result.rc = channel.WaitReceiveData(&m_result.data, &m_result.length, timeoutMs,
                                                  &m_result.packet);
            m_done = true;
        });
    }
    // A waiter that a failed test left waiting is cancelled, so that the
    // test ends instead of hanging.
    ~Waiter() {
        while (!m_done) {
            m_channel.CancelReceive();
            ::Sleep(1);
        }
        if (m_thread.joinable()) m_thread.join();
    }
    bool Done() const { return m_done; }
    // Returns true iff the wait ended within timeoutMs.
    bool Join(uint32_t timeoutMs) {
        for (uint32_t waited = 0; !m_done && waited < timeoutMs; waited += 5) ::Sleep(5);
        if (!m_done) return false;
        m_thread.join();
        return true;
    }
    const WaitResult& Result() const { return m_result; }

  private:
    CChannel& m_channel;
    WaitResult m_result;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(ChannelQueue, ItemsComeOutInArrivalOrderWithOneMessageEach) {
    MessageWindow window;
    ASSERT_NE(window.Get(), nullptr);
    CChannel channel;
    channel.SetHandle(42);
    channel.m_hReceiveWnd = window.Get();
    const uint8_t data[] = "abcdefghi";
    for (int i = 0; i < 3; ++i) channel.PushReceiveData(data + 3 * i, i + 1, g_packets[i]);

    std::vector<MSG> posted = window.Take(QXM_RECEIVE);
    ASSERT_EQ(posted.size(), 3u);
    for (const MSG& m : posted) {
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, 42);
    }
    for (int i = 0; i < 3; ++i) {
        WaitResult r;
        r.rc = channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.data, data + 3 * i);
        EXPECT_EQ(r.length, i + 1);
        EXPECT_EQ(r.packet, g_packets[i]);
        EXPECT_TRUE(channel.PopReceiveData());
    }
    EXPECT_FALSE(channel.PopReceiveData());
}

TEST(ChannelQueue, LookingLeavesTheItemQueuedAndNoWindowMeansNoMessage) {
    CChannel channel;
    channel.PushReceiveData(nullptr, -3, g_packets[0]);
    for (int i = 0; i < 2; ++i) {
        WaitResult r;
        ASSERT_EQ(channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet), 0);
        EXPECT_EQ(r.length, -3);
        EXPECT_EQ(r.packet, g_packets[0]);
    }
    MSG m;
    EXPECT_FALSE(::PeekMessageA(&m, nullptr, QXM_RECEIVE, QXM_RECEIVE, PM_REMOVE));
}

TEST(ChannelQueue, EmptyQueueWithTimeOutZeroReturnsMinusOne) {
    CChannel channel;
    WaitResult r;
    EXPECT_EQ(channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet), -1);
    EXPECT_EQ(r.packet, nullptr);
}

TEST(ChannelQueue, FailedPostIsTracedAndTheItemStays) {
    TraceCapture trace;
    CChannel channel;
    HWND gone = DestroyedWindow();
    channel.m_hReceiveWnd = gone;
    channel.PushReceiveData(nullptr, 0, g_packets[1]);
    char expected[96];
    std::snprintf(expected, sizeof(expected),
                  "in CChannel::PushReceiveData PostMessage HWnd=%lu failed=1400",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(gone)));
    EXPECT_EQ(trace.Count(expected), 1);
    WaitResult r;
    EXPECT_EQ(channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet), 0);
    EXPECT_EQ(r.packet, g_packets[1]);
}

TEST(ChannelQueue, DataPushedWhileAThreadWaitsWakesItWithThatItem) {
    CChannel channel;
    Waiter waiter(channel, INFINITE);
    EXPECT_FALSE(waiter.Join(50));  // nothing queued: it waits
    channel.PushReceiveData(g_packets[2] + 1, 5, g_packets[2]);
    ASSERT_TRUE(waiter.Join(5000));
    EXPECT_EQ(waiter.Result().rc, 0);
    EXPECT_EQ(waiter.Result().data, g_packets[2] + 1);
    EXPECT_EQ(waiter.Result().length, 5);
    EXPECT_EQ(waiter.Result().packet, g_packets[2]);
}

TEST(ChannelQueue, TakingTheLastItemResetsTheDataEvent) {
    CChannel channel;
    channel.PushReceiveData(nullptr, 1, g_packets[0]);
    channel.PushReceiveData(nullptr, 2, g_packets[1]);
    ASSERT_TRUE(channel.PopReceiveData());
    // One item left: the data event must still be set for a waiter.
    {
        Waiter waiter(channel, INFINITE);
        ASSERT_TRUE(waiter.Join(5000));
        EXPECT_EQ(waiter.Result().packet, g_packets[1]);
    }
    ASSERT_TRUE(channel.PopReceiveData());
    // Empty now: a waiter must block instead of finding a stale signal.
    Waiter waiter(channel, INFINITE);
    EXPECT_FALSE(waiter.Join(50));
    channel.PushReceiveData(nullptr, 3, g_packets[2]);
    ASSERT_TRUE(waiter.Join(5000));
    EXPECT_EQ(waiter.Result().rc, 0);
    EXPECT_EQ(waiter.Result().packet, g_packets[2]);
}

TEST(ChannelCancel, CancelWakesAWaitingThreadWithMinusTwo) {
    CChannel channel;
    Waiter waiter(channel, INFINITE);
    // A pulse reaches only a thread already waiting: pulse until it is hit.
    for (int i = 0; i < 1000 && !waiter.Done(); ++i) {
        channel.CancelReceive();
        ::Sleep(2);
    }
    ASSERT_TRUE(waiter.Join(5000));
    EXPECT_EQ(waiter.Result().rc, -2);
}

// A waiter on a thread of its own, whose handle the test suspends.
struct CancelledWaiter {
    CChannel* channel;
    std::atomic<int32_t> rc{99};

    static DWORD WINAPI Run(void* context) {
        auto* self = static_cast<CancelledWaiter*>(context);
        WaitResult r;
        self->rc = self->channel->WaitReceiveData(&r.data, &r.length, 20000, &r.packet);
        return 0;
    }
};

// A waiter that is out of its wait for a moment when the cancel comes (the
// system takes a waiting thread out for a kernel APC, for instance; here
// it is suspended) still sees the cancel once it is back.
TEST(ChannelCancel, ACancelReachesAWaiterThatIsOutOfItsWaitForAMoment) {
    CChannel channel;
    CancelledWaiter shared{&channel};
    HANDLE thread = ::CreateThread(nullptr, 0, &CancelledWaiter::Run, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Each round: out of the wait, cancelled, back in. The first round may
    // come before the thread began to wait; a later one finds it waiting.
    int rounds = 0;
    bool ended = false;
    while (!ended && rounds < 20) {
        ++rounds;
        ASSERT_NE(::SuspendThread(thread), static_cast<DWORD>(-1));
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        ::GetThreadContext(thread, &context);  // returns once the thread is stopped
        channel.CancelReceive();
        ::ResumeThread(thread);
        ended = ::WaitForSingleObject(thread, 250) == WAIT_OBJECT_0;
    }
    EXPECT_TRUE(ended) << "no cancel of " << rounds << " reached the waiter";
    EXPECT_LE(rounds, 2);
    // A failed test must not leave the thread waiting.
    while (::WaitForSingleObject(thread, 10) != WAIT_OBJECT_0) channel.CancelReceive();
    ::CloseHandle(thread);
    EXPECT_EQ(shared.rc, -2);
}

// While a cancelled waiter has not yet left its wait, the cancel is still
// its own: a wait that begins after the cancel is not ended by it.
TEST(ChannelCancel, AWaitBegunAfterACancelIsNotEndedByIt) {
    CChannel channel;
    CancelledWaiter first{&channel};
    HANDLE thread = ::CreateThread(nullptr, 0, &CancelledWaiter::Run, &first, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ::Sleep(200);  // the first waiter waits now
    ASSERT_NE(::SuspendThread(thread), static_cast<DWORD>(-1));
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(thread, &context);
    channel.CancelReceive();  // the first waiter cannot leave its wait yet

    WaitResult later;
    const DWORD start = ::GetTickCount();
    later.rc = channel.WaitReceiveData(&later.data, &later.length, 300, &later.packet);
    const DWORD waited = ::GetTickCount() - start;
    EXPECT_EQ(later.rc, -1) << "the later wait ran to its time-out";
    EXPECT_GE(waited, 250u);
    // Data still reaches a later waiter at once.
    Waiter withData(channel, 5000);
    EXPECT_FALSE(withData.Join(50));
    channel.PushReceiveData(nullptr, 2, g_packets[5]);
    ASSERT_TRUE(withData.Join(1000));
    EXPECT_EQ(withData.Result().rc, 0);
    EXPECT_TRUE(channel.PopReceiveData());

    ::ResumeThread(thread);
    EXPECT_EQ(::WaitForSingleObject(thread, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    while (::WaitForSingleObject(thread, 10) != WAIT_OBJECT_0) channel.CancelReceive();
    ::CloseHandle(thread);
    EXPECT_EQ(first.rc, -2) << "the cancel reached the waiter of its moment";

    // And with everyone gone, nothing of the cancel is left.
    WaitResult after;
    EXPECT_EQ(channel.WaitReceiveData(&after.data, &after.length, 50, &after.packet), -1);
}

TEST(ChannelCancel, CancelWithNobodyWaitingLeavesNothingBehind) {
    CChannel channel;
    channel.CancelReceive();
    WaitResult r;
    EXPECT_EQ(channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet), -1);
    // And a waiter that comes later still waits for data.
    Waiter waiter(channel, INFINITE);
    EXPECT_FALSE(waiter.Join(50));
    channel.PushReceiveData(nullptr, 1, g_packets[3]);
    ASSERT_TRUE(waiter.Join(5000));
    EXPECT_EQ(waiter.Result().rc, 0);
}

TEST(ChannelCancel, QueuedDataIsHandedOutEvenWhileCancelsArePulsed) {
    CChannel channel;
    channel.PushReceiveData(nullptr, 7, g_packets[4]);
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop) channel.CancelReceive();
    });
    int zeros = 0;
    for (int i = 0; i < 500; ++i) {
        WaitResult r;
        if (channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet) == 0) ++zeros;
    }
    stop = true;
    canceller.join();
    EXPECT_EQ(zeros, 500);
}

// The consumer step, under contention: every item goes to exactly one
// consumer, each consumer sees items in queue order, and the step reports
// -1 (not a stale item) when another consumer got there first.
TEST(ChannelConsume, EveryItemIsTakenByExactlyOneConsumerInQueueOrder) {
    constexpr int kItems = 3000;
    constexpr int kConsumers = 4;
    static uint8_t packets[kItems];
    CChannel channel;
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> seen(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            while (taken < kItems) {
                channel.ConsumeFront(20, [&](const ReceiveItem& item) {
                    seen[c].push_back(static_cast<int>(item.pPacket - packets));
                    ++taken;
                    return true;
                });
            }
        });
    }
    for (int i = 0; i < kItems; ++i) channel.PushReceiveData(nullptr, i, &packets[i]);
    for (std::thread& t : consumers) t.join();

    std::set<int> all;
    size_t total = 0;
    for (const std::vector<int>& s : seen) {
        total += s.size();
        for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
        all.insert(s.begin(), s.end());
    }
    EXPECT_EQ(total, static_cast<size_t>(kItems));
    EXPECT_EQ(all.size(), static_cast<size_t>(kItems));
    WaitResult r;
    EXPECT_EQ(channel.WaitReceiveData(&r.data, &r.length, 0, &r.packet), -1);
}

TEST(ChannelConsume, AnItemThatTakeKeepsStaysFirst) {
    CChannel channel;
    channel.PushReceiveData(nullptr, 5, g_packets[0]);
    channel.PushReceiveData(nullptr, 6, g_packets[1]);
    int calls = 0;
    EXPECT_EQ(channel.ConsumeFront(0,
                                   [&](const ReceiveItem& item) {
                                       ++calls;
                                       EXPECT_EQ(item.pPacket, g_packets[0]);
                                       return false;  // e.g. the caller's buffer is too small
                                   }),
              Consume::Ran);
    EXPECT_EQ(channel.ConsumeFront(0,
                                   [&](const ReceiveItem& item) {
                                       ++calls;
                                       EXPECT_EQ(item.pPacket, g_packets[0]);
                                       return true;
                                   }),
              Consume::Ran);
    EXPECT_EQ(channel.ConsumeFront(0,
                                   [&](const ReceiveItem& item) {
                                       ++calls;
                                       EXPECT_EQ(item.pPacket, g_packets[1]);
                                       return true;
                                   }),
              Consume::Ran);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(channel.ConsumeFront(0,
                                   [&](const ReceiveItem&) {
                                       ++calls;
                                       return true;
                                   }),
              Consume::NoItem);
    EXPECT_EQ(calls, 3);
}

TEST(ChannelConsume, CancelEndsAWaitingConsumerWithoutCallingTake) {
    CChannel channel;
    std::atomic<int> rc{99};  // the outcome, once known
    std::atomic<bool> called{false};
    std::thread consumer([&] {
        rc = static_cast<int>(channel.ConsumeFront(INFINITE, [&](const ReceiveItem&) {
            called = true;
            return true;
        }));
    });
    for (int i = 0; i < 1000 && rc == 99; ++i) {
        channel.CancelReceive();
        ::Sleep(2);
    }
    consumer.join();
    EXPECT_EQ(rc, static_cast<int>(Consume::Cancelled));
    EXPECT_FALSE(called);
}

// --- Saved status ---

class ChannelStatus : public ::testing::Test {
  protected:
    void TearDown() override { SetTickOffsetForTesting(0); }
    CChannel channel;
};

TEST_F(ChannelStatus, SavedStatusKeepsItsLengthAndBytes) {
    struct Case {
        const char* name;
        const uint8_t* data;
        int32_t length;
        bool hasBytes;
    };
    const uint8_t bytes[] = {1, 2, 3, 4};
    const Case cases[] = {
        {"bytes", bytes, 4, true},
        {"null data, length 0", nullptr, 0, false},
        {"data with a negative result", bytes, -5, false},
        {"null data, length 3", nullptr, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel.SaveStatus(c.data, c.length);
        EXPECT_TRUE(channel.IsStatusValid());
        int32_t length = 12345;
        const uint8_t* saved = channel.GetSavedStatus(&length);
        EXPECT_EQ(length, c.length);
        if (c.hasBytes) {
            ASSERT_NE(saved, nullptr);
            EXPECT_NE(saved, c.data);  // a copy, not the packet
            EXPECT_EQ(std::memcmp(saved, c.data, 4), 0);
        } else {
            EXPECT_EQ(saved, nullptr);
        }
    }
}

TEST_F(ChannelStatus, NewStatusReplacesTheOldOneAndClearDropsIt) {
    const uint8_t first[] = {9, 9, 9};
    const uint8_t second[] = {7, 8};
    channel.SaveStatus(first, 3);
    channel.SaveStatus(second, 2);
    int32_t length = 0;
    const uint8_t* saved = channel.GetSavedStatus(&length);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(saved[0], 7);
    EXPECT_EQ(saved[1], 8);

    channel.ClearStatus();
    EXPECT_FALSE(channel.IsStatusValid());
    length = 12345;
    EXPECT_EQ(channel.GetSavedStatus(&length), nullptr);
    EXPECT_EQ(length, 12345);  // not written when none is saved
}

TEST_F(ChannelStatus, WithoutAStatusWindowAStatusIsFreshFor999Milliseconds) {
    // Also right where the tick counter wraps.
    const uint32_t starts[] = {0u, 0xFFFFFF00u};
    // The clock moves only by the test's steps, so 999 ms is exactly 999 ms.
    FreezeTickForTesting();
    for (uint32_t start : starts) {
        SCOPED_TRACE(start);
        SetTickOffsetForTesting(start - ::GetTickCount());
        channel.SaveStatus(nullptr, 0);
        AdvanceTickForTesting(999);
        EXPECT_TRUE(channel.IsStatusValid());
        AdvanceTickForTesting(1);
        EXPECT_FALSE(channel.IsStatusValid());
        // Stale is not gone: the bytes are still there until replaced.
        int32_t length = -1;
        channel.GetSavedStatus(&length);
        EXPECT_EQ(length, 0);
    }
    UnfreezeTickForTesting();
}

TEST_F(ChannelStatus, WithAStatusWindowAStatusStaysValidAndIsAnnounced) {
    MessageWindow window;
    ASSERT_NE(window.Get(), nullptr);
    channel.SetHandle(9);
    channel.m_hStatusWnd = window.Get();
    const uint8_t bytes[] = {5};
    channel.SaveStatus(bytes, 1);
    channel.SaveStatus(nullptr, 0);
    std::vector<MSG> posted = window.Take(QXM_STATUS);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].lParam, 9);
    AdvanceTickForTesting(3600 * 1000);
    EXPECT_TRUE(channel.IsStatusValid());
    channel.ClearStatus();
    EXPECT_FALSE(channel.IsStatusValid());
}

TEST_F(ChannelStatus, FailedStatusPostIsTracedAndTheStatusStays) {
    TraceCapture trace;
    HWND gone = DestroyedWindow();
    channel.m_hStatusWnd = gone;
    channel.SaveStatus(nullptr, -1);
    char expected[96];
    std::snprintf(expected, sizeof(expected),
                  "in CChannel::SaveStatus PostMessage HWnd=%lu failed=1400",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(gone)));
    EXPECT_EQ(trace.Count(expected), 1);
    int32_t length = 0;
    channel.GetSavedStatus(&length);
    EXPECT_EQ(length, -1);
}

// --- Fields and defaults ---

TEST(ChannelFields, ReceiverNamesOfMoreThanFifteenCharactersAreRefused) {
    CChannel channel;
    EXPECT_TRUE(channel.SetReceiverName("ProvParallel"));
    EXPECT_STREQ(channel.m_szReceiver, "ProvParallel");
    EXPECT_TRUE(channel.SetReceiverName("123456789012345"));
    EXPECT_STREQ(channel.m_szReceiver, "123456789012345");
    EXPECT_FALSE(channel.SetReceiverName("1234567890123456"));
    EXPECT_STREQ(channel.m_szReceiver, "");
    EXPECT_TRUE(channel.SetReceiverName(""));
    EXPECT_STREQ(channel.m_szReceiver, "");
}

TEST(ChannelFields, CreateMakesADefaultChannel) {
    CChannelPtr ref = CChannelPtr::Create();
    ASSERT_FALSE(ref.IsEmpty());
    CChannel* channel = ref.Get();
    EXPECT_EQ(channel->Handle(), 0);
    EXPECT_EQ(channel->m_nOption1, 1024u);
    EXPECT_EQ(channel->m_nOption2, 1024u);
    EXPECT_EQ(channel->m_hReceiveWnd, nullptr);
    EXPECT_EQ(channel->m_hStatusWnd, nullptr);
    EXPECT_FALSE(channel->m_spool.IsStarted());
    EXPECT_STREQ(channel->m_szReceiver, "");
    EXPECT_FALSE(channel->IsStatusValid());
    WaitResult r;
    EXPECT_EQ(channel->WaitReceiveData(&r.data, &r.length, 0, &r.packet), -1);
    // Access does not create anything: an empty reference stays empty.
    CChannelPtr empty;
    EXPECT_EQ(empty.operator->(), nullptr);
    EXPECT_TRUE(empty.IsEmpty());
}

// --- Reference count ---

// A channel that reports its destruction.
class ProbeChannel : public CChannel {
  public:
    explicit ProbeChannel(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
    ~ProbeChannel() override { ++*m_destroyed; }

  private:
    std::atomic<int>* m_destroyed;
};

TEST(ChannelLifetime, DestroyedOnlyWhenTheLastReferenceGoes) {
    std::atomic<int> destroyed{0};
    CChannelPtr table(new ProbeChannel(&destroyed));
    CChannelPtr copy = table;
    CChannelPtr assigned;
    assigned = copy;
    assigned = assigned;  // self-assignment keeps it
    CChannelPtr moved = std::move(copy);
    EXPECT_TRUE(copy.IsEmpty());
    table.Reset();
    moved.Reset();
    EXPECT_EQ(destroyed, 0);
    assigned = CChannelPtr();  // assigning over the last reference releases it
    EXPECT_EQ(destroyed, 1);
}

TEST(ChannelLifetime, AThreadStillHoldingAReferenceKeepsTheChannel) {
    std::atomic<int> destroyed{0};
    CChannelPtr table(new ProbeChannel(&destroyed));
    HANDLE letGo = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> sawAlive{false};
    std::thread worker([held = table, letGo, &destroyed, &sawAlive]() mutable {
        ::WaitForSingleObject(letGo, INFINITE);
        sawAlive = destroyed == 0;
        held->SetHandle(5);  // still usable
        held.Reset();
    });
    table.Reset();  // the table's reference goes first
    EXPECT_EQ(destroyed, 0);
    ::SetEvent(letGo);
    worker.join();
    EXPECT_TRUE(sawAlive);
    EXPECT_EQ(destroyed, 1);
    ::CloseHandle(letGo);
}

TEST(ChannelLifetime, ManyThreadsCopyingAndDroppingReleaseExactlyOnce) {
    std::atomic<int> destroyed{0};
    CChannelPtr shared(new ProbeChannel(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 5000; ++i) {
                CChannelPtr local = shared;
                CChannelPtr another;
                another = local;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(destroyed, 0);
    shared.Reset();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace zirovu
