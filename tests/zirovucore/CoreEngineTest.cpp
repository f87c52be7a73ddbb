// The core's own machinery on its own: the per-printer work queue's choice
// between running a call on the receive thread and queueing it, the sending
// side's write on the posting thread and its fall-back to the queue when a
// target's mutex is taken, its queue limit beside the stream data that their
// sender bounds, and the timer thread's wake for a new earliest task.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SvcCheck.h"
#include "common/packet/PacketTypes.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"
#include "core/engine/Delivery.h"
#include "core/engine/KeyedWork.h"
#include "core/engine/TimerQueue.h"

namespace zirovu::core {
namespace {

// A one-shot gate that tasks wait at until the test opens it.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The gate is never closed again, so a Wait that starts after Open returns at once. The
        // order in which the two threads arrive does not matter.
        m_open = true;
        m_changed.notify_all();
    }
    // Returns true iff the gate opened within `ms`.
    bool Wait(unsigned ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is checked before sleeping and after each wake, so neither an early Open
        // nor a spurious wake gives a wrong answer.
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What ran, in order, and on which thread.
class Journal {
  public:
    void Add(int what) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back({what, std::this_thread::get_id()});
        m_changed.notify_all();
    }
    // True as soon as at least n entries are there. A test that needs exactly n compares Order
    // afterwards.
    bool WaitForCount(size_t n, unsigned ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_entries.size() >= n; });
    }
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<int> out;
        for (const auto& e : m_entries) out.push_back(e.first);
        return out;
    }
    std::thread::id ThreadOf(int what) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& e : m_entries)
            if (e.first == what) return e.second;
        // The id of no thread, for an entry that never ran. It differs from the caller's id as
        // well, so check that the entry exists before testing for a different thread.
        return std::thread::id();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::thread::id>> m_entries;
};

// ---- KeyedWork ----------------------------------------------------------

TEST(KeyedWorkHere, AnIdleKeyRunsOnTheCallersThreadAndABusyOneQueuesInOrder) {
    KeyedWork work(2);
    work.Start();
    Journal journal;

    // kRanHere means that the task has finished by the time the call returns, which is why the
    // journal can be read without waiting.
    EXPECT_EQ(KeyedWork::Placement::kRanHere, work.RunHereOrPost(1, [&] { journal.Add(1); }));
    EXPECT_EQ(std::this_thread::get_id(), journal.ThreadOf(1));

    // A worker holds key 1: what comes for it waits its turn, in order,
    // while another key still runs here at once.
    Gate gate;
    // Post never runs the task on this thread, or the test would block at its own gate. The key
    // counts as busy from here on, whether or not a worker has picked the task up yet.
    ASSERT_TRUE(work.Post(1, [&] {
        gate.Wait(10000);
        journal.Add(2);
    }));
    EXPECT_EQ(KeyedWork::Placement::kQueued, work.RunHereOrPost(1, [&] { journal.Add(3); }));
    ASSERT_TRUE(work.Post(1, [&] { journal.Add(4); }));
    EXPECT_EQ(KeyedWork::Placement::kRanHere, work.RunHereOrPost(2, [&] { journal.Add(5); }));
    // Tasks 3 and 4 are still waiting although the second worker is free: a key's tasks must not
    // overtake one another. Task 5 has another key and ran at once.
    EXPECT_EQ((std::vector<int>{1, 5}), journal.Order());
    gate.Open();
    ASSERT_TRUE(journal.WaitForCount(5, 10000));
    EXPECT_EQ((std::vector<int>{1, 5, 2, 3, 4}), journal.Order());
    EXPECT_NE(std::this_thread::get_id(), journal.ThreadOf(3));

    work.Stop();
    EXPECT_EQ(KeyedWork::Placement::kStopped, work.RunHereOrPost(1, [&] { journal.Add(6); }));
    // After Stop the task is neither run nor kept, so the journal stays at five entries.
    EXPECT_EQ(5u, journal.Order().size());
}

// The reverse of the test above: here the key is held by a task on a caller's thread, and the
// workers must respect that just as they respect one another.
TEST(KeyedWorkHere, TasksPostedWhileOneRunsOnACallersThreadWaitForItAndKeepTheirOrder) {
    KeyedWork work(3);
    work.Start();
    Journal journal;
    Gate gate, started;
    std::atomic<int> running{0}, mostAtOnce{0};
    auto task = [&](int what) {
        return [&, what] {
            // Counts the tasks inside this function. If two ever overlapped, the second would see
            // 2 here, and the check for 1 at the end would fail.
            const int now = ++running;
            if (now > mostAtOnce) mostAtOnce = now;
            if (what == 1) {
                started.Open();
                gate.Wait(10000);
            }
            journal.Add(what);
            --running;
        };
    };
    std::thread caller([&] { work.RunHereOrPost(7, task(1)); });
    // Without this wait a Post below could reach key 7 first, and task 1 would be queued behind
    // it.
    ASSERT_TRUE(started.Wait(10000));
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(work.Post(7, task(i)));
    EXPECT_EQ(KeyedWork::Placement::kQueued, work.RunHereOrPost(7, task(5)));
    Sleep(100);  // room for a worker that would wrongly start one of them
    EXPECT_TRUE(journal.Order().empty());
    gate.Open();
    caller.join();
    ASSERT_TRUE(journal.WaitForCount(5, 10000));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), journal.Order());
    EXPECT_EQ(1, mostAtOnce.load());
    // The work queue is declared before the journal and the gates and so outlives them. It is
    // stopped here, while what the tasks refer to still exists.
    work.Stop();
}

// ---- Delivery -----------------------------------------------------------

std::string UniqueReceiver(const char* stem) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps test processes running side by side apart, the counter the calls within
    // one process. In process 1234 the first call with "EngHere" gives "EngHere1234_1".
    return std::string(stem) + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(++counter);
}

OutgoingPacket PacketTo(const std::string& to, uint32_t id) {
    // The body is always two bytes, which the byte limits in DeliveryRoom are worked out from.
    return OutgoingPacket{"EngineTest", to, PACKET_ANSWER, id, {static_cast<uint8_t>(id), 0x5A}};
}

// The ids of the records in the mailbox, oldest first.
std::vector<uint32_t> ReadIds(CMailbox& box) {
    std::vector<uint32_t> ids;
    uint8_t* block = nullptr;
    int32_t n;
    // Read takes the record out of the mailbox and returns a negative value when none is left. The
    // block it hands over belongs to the caller and is freed below.
    while ((n = box.Read(&block)) >= 0) {
        // Zeroed first, so that a record too short to hold a header is listed as id 0 instead of
        // being read past its end.
        TransportHeader h{};
        if (static_cast<size_t>(n) >= sizeof h) std::memcpy(&h, block, sizeof h);
        ids.push_back(h.id);
        std::free(block);
    }
    return ids;
}

// Holds a mailbox's mutex on a thread of its own (a mutex held by the
// posting thread itself would be taken again, not waited for).
class MutexHolder {
  public:
    explicit MutexHolder(CMailbox& box)
        : m_thread([this, &box] {
              // The guard lives as long as this function, so the mutex is taken and released on
              // the same thread.
              MutexGuard guard = box.Lock();
              m_held.Open();
              m_release.Wait(30000);
          }) {
        // The constructor returns once the mutex is held, so that a Post right after it really
        // meets a taken mutex.
        m_held.Wait(10000);
    }
    ~MutexHolder() { Release(); }
    void Release() {
        m_release.Open();
        // Release may be called by the test and again by the destructor; the second call finds
        // nothing to join.
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    // The gates must stay declared before the thread: members are built in this order, and the
    // thread uses the gates as soon as it starts.
    Gate m_held, m_release;
    std::thread m_thread;
};

class DeliveryHere : public ::testing::Test {
  protected:
    struct Report {
        uint32_t id;
        int32_t status;
        std::thread::id thread;
    };

    DeliveryHere()
        : m_delivery(Options(), [this](const OutgoingPacket& p, int32_t status) {
              // Reports come from the posting thread or from a sending thread, hence the lock. The
              // thread's id is kept to tell the two apart.
              std::lock_guard<std::mutex> lock(m_lock);
              m_reports.push_back({p.id, status, std::this_thread::get_id()});
          }) {}

    static DeliveryOptions Options() {
        DeliveryOptions o;
        o.threads = 2;
        o.lockWaitMs = 20;
        o.retryMs = 20;
        return o;
    }

    void SetUp() override { m_delivery.Start(); }
    void TearDown() override { m_delivery.Stop(); }

    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reports;
    }
    bool WaitForReports(size_t n) {
        // Polls for about 10 seconds at most, 500 times 20 ms.
        for (int i = 0; i < 500; ++i) {
            if (Reports().size() >= n) return true;
            Sleep(20);
        }
        return false;
    }

    std::mutex m_lock;
    std::vector<Report> m_reports;
    // Declared last, so it is built after the lock and the list that its callback uses and
    // destroyed before them.
    Delivery m_delivery;
};

TEST_F(DeliveryHere, APacketForAnIdleTargetIsWrittenAndReportedBeforePostReturns) {
    const std::string name = UniqueReceiver("EngHere");
    CMailbox box;
    ASSERT_EQ(MAILBOX_OK, box.Create(MakeReceiverName(name.c_str()).c_str(), 1024, NAME_SHARED));

    ASSERT_TRUE(m_delivery.Post(PacketTo(name, 1)));
    // Read without any wait, since the write and its report must both be done when Post returns.
    std::vector<Report> reports = Reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(static_cast<int32_t>(DELIVERY_OK), reports[0].status);
    EXPECT_EQ(std::this_thread::get_id(), reports[0].thread);
    EXPECT_EQ((std::vector<uint32_t>{1}), ReadIds(box));

    // A target that does not exist is reported at once as well.
    ASSERT_TRUE(m_delivery.Post(PacketTo(UniqueReceiver("EngNobody"), 2)));
    reports = Reports();
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(static_cast<int32_t>(DELIVERY_NO_RECEIVER), reports[1].status);
    EXPECT_EQ(0u, m_delivery.Queued(name));
}

TEST_F(DeliveryHere, ATakenMutexQueuesThePacketWithoutWaitingAndLaterOnesFollowInOrder) {
    const std::string held = UniqueReceiver("EngHeld"), other = UniqueReceiver("EngFree");
    CMailbox heldBox, otherBox;
    ASSERT_EQ(MAILBOX_OK,
              heldBox.Create(MakeReceiverName(held.c_str()).c_str(), 1024, NAME_SHARED));
    ASSERT_EQ(MAILBOX_OK,
              otherBox.Create(MakeReceiverName(other.c_str()).c_str(), 1024, NAME_SHARED));
    {
        MutexHolder holder(heldBox);
        ASSERT_TRUE(m_delivery.Post(PacketTo(held, 1)));
        ASSERT_TRUE(m_delivery.Post(PacketTo(held, 2)));
        // Neither written nor given up while the mutex is kept.
        EXPECT_TRUE(Reports().empty());
        EXPECT_EQ(2u, m_delivery.Queued(held));
        // Another target is not held up by it.
        ASSERT_TRUE(m_delivery.Post(PacketTo(other, 3)));
        ASSERT_EQ(1u, Reports().size());
        EXPECT_EQ(3u, Reports()[0].id);
        EXPECT_EQ((std::vector<uint32_t>{3}), ReadIds(otherBox));
    }
    // Leaving the block released the mutex. The reports waited for are those of packets 3, 1 and
    // 2.
    ASSERT_TRUE(WaitForReports(3));
    // A packet posted after the queue drained goes out behind the others.
    ASSERT_TRUE(m_delivery.Post(PacketTo(held, 4)));
    ASSERT_TRUE(WaitForReports(4));
    for (const Report& r : Reports()) EXPECT_EQ(static_cast<int32_t>(DELIVERY_OK), r.status);
    // Packet 4 found the queue empty again and still stands behind 1 and 2, so the change from
    // queue to direct write keeps the target's order.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), ReadIds(heldBox));
}

TEST(DeliveryLimit, AnAnswerAtAFullQueueTakesThePlaceOfTheNewestDataAndDataAtItAreGivenUp) {
    const std::string name = UniqueReceiver("EngFull");
    CMailbox box;
    ASSERT_EQ(MAILBOX_OK, box.Create(MakeReceiverName(name.c_str()).c_str(), 4096, NAME_SHARED));
    std::mutex lock;
    std::vector<std::pair<uint32_t, int32_t>> reports;  // id, status
    DeliveryOptions o;
    o.threads = 1;
    // Room for exactly three of the packets below, whose bodies are 100 bytes each.
    o.maxQueuedBytes = 300;
    Delivery delivery(o, [&](const OutgoingPacket& p, int32_t status) {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(p.id, status);
    });
    delivery.Start();
    auto packet = [&](uint32_t kind, uint32_t id) {
        return OutgoingPacket{"EngineTest", name, kind, id, std::vector<uint8_t>(100, 0x5A)};
    };
    auto statusOf = [&](uint32_t id) {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& r : reports) {
            if (r.first == id) return r.second;
        }
        // Stands for a packet that has not been reported yet.
        return 99;
    };
    {
        MutexHolder holder(box);
        // Data, an answer, data: the queue is full.
        ASSERT_TRUE(delivery.Post(packet(PACKET_NOTIFICATION, 1)));
        ASSERT_TRUE(delivery.Post(packet(PACKET_ANSWER, 2)));
        ASSERT_TRUE(delivery.Post(packet(PACKET_NOTIFICATION, 3)));
        // An answer makes room by giving up the newest data; data at the
        // limit are given up themselves.
        EXPECT_TRUE(delivery.Post(packet(PACKET_ANSWER, 4)));
        EXPECT_FALSE(delivery.Post(packet(PACKET_NOTIFICATION, 5)));
        EXPECT_EQ(Delivery::kGivenUp, statusOf(3));
        EXPECT_EQ(Delivery::kGivenUp, statusOf(5));
        EXPECT_EQ(3u, delivery.Queued(name));
    }
    // The queue is drained before Stop, so the result does not depend on what becomes of packets
    // still waiting at that moment.
    for (int i = 0; i < 500 && delivery.Queued(name) != 0; ++i) Sleep(20);
    delivery.Stop();
    for (uint32_t id : {1u, 2u, 4u})
        EXPECT_EQ(static_cast<int32_t>(DELIVERY_OK), statusOf(id)) << id;
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), ReadIds(box));
}

bool WaitUntilTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        Sleep(20);
    }
    return false;
}

TEST(DeliveryRoom, DataBoundByTheirSenderAreNeverRefusedAndLeaveTheLimitsRoomToOthers) {
    std::mutex lock;
    // Shared by both cases and never cleared, so the packet ids must differ between them: 1 to 12
    // in the first, 20 to 25 in the second.
    std::vector<std::pair<uint32_t, int32_t>> reports;
    DeliveryOptions o;
    o.threads = 1;
    o.maxQueuedBytes = 4;  // two of the test's packets
    Delivery delivery(o, [&](const OutgoingPacket& p, int32_t status) {
        std::lock_guard<std::mutex> g(lock);
        reports.emplace_back(p.id, status);
    });
    delivery.Start();
    const auto refused = [&](uint32_t id) {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& r : reports) {
            if (r.first == id) return r.second == Delivery::kGivenUp;
        }
        return false;
    };
    struct Step {
        uint32_t id;
        Delivery::Room room;
        bool accepted;
    };
    const Delivery::Room limit = Delivery::Room::kWithinLimit;
    const Delivery::Room sender = Delivery::Room::kBoundedBySender;
    // The limit is 4 bytes. In the first case packets 1 and 2 fill it, so 3 and 4 are refused
    // while 10 to 12 pass. In the second, 6 bytes of sender-bound data go first, and two packets
    // under the limit still fit, which shows that the two are counted apart.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<uint32_t> written;
    } cases[] = {
        {"the limit full first: stream data still go, answers not",
         {{1, limit, true},
          {2, limit, true},
          {3, limit, false},
          {10, sender, true},
          {11, sender, true},
          {12, sender, true},
          {4, limit, false}},
         {1, 2, 10, 11, 12}},
        {"stream data beyond the limit first: answers still fit beside them",
         {{20, sender, true},
          {21, sender, true},
          {22, sender, true},
          {23, limit, true},
          {24, limit, true},
          {25, limit, false}},
         {20, 21, 22, 23, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh receiver for each case, so that its queue starts empty although the delivery is
        // shared.
        const std::string name = UniqueReceiver("EngRoom");
        CMailbox box;
        ASSERT_EQ(MAILBOX_OK,
                  box.Create(MakeReceiverName(name.c_str()).c_str(), 1024, NAME_SHARED));
        {
            MutexHolder holder(box);  // everything waits in the queue
            for (const Step& st : c.steps) {
                // PacketTo makes the same kind of packet for every step, so the room passed here
                // is the only thing that can decide.
                EXPECT_EQ(st.accepted, delivery.Post(PacketTo(name, st.id), st.room))
                    << "packet " << st.id;
                if (!st.accepted) {
                    EXPECT_TRUE(refused(st.id)) << "packet " << st.id;
                }
            }
            // QueuedBytes counts both sorts of room: five accepted packets of two bytes make 10,
            // well beyond the limit of 4. Refused ones leave nothing behind.
            EXPECT_EQ(c.written.size() * 2, delivery.QueuedBytes(name));
        }
        ASSERT_TRUE(WaitUntilTrue([&] { return delivery.QueuedBytes(name) == 0; }));
        // Both sorts leave in the order they were posted; the room decides on acceptance, not on
        // precedence.
        EXPECT_EQ(c.written, ReadIds(box));
    }
    delivery.Stop();
}

// ---- TimerQueue ---------------------------------------------------------

TEST(TimerQueueWake, ANewEarliestTaskRunsAtItsTimeDespiteALaterOneWaiting) {
    TimerQueue timers;
    timers.Start();
    Journal journal;
    timers.After(60000, [&] { journal.Add(1); });
    Sleep(50);  // the thread now sleeps until the first task
    timers.After(10, [&] { journal.Add(2); });
    // Due later than the task before it, so it must not put off the wake that is already set.
    timers.After(30000, [&] { journal.Add(3); });
    // The other two are due after 30 and 60 seconds, so an entry within 10 seconds can only be the
    // second task's.
    EXPECT_TRUE(journal.WaitForCount(1, 10000));
    EXPECT_EQ((std::vector<int>{2}), journal.Order());
    // The waiting tasks refer to the journal, which is destroyed before the timers, so the thread
    // has to be stopped first.
    timers.Stop();
}

}  // namespace
}  // namespace zirovu::core
