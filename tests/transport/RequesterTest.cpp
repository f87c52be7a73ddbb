// The requester: automatic names, request ids, answers matched across
// processes, delivery failures, time-outs on the test clock, late answers and
// Close while callers wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CMailbox.h"
#include "CReceiver.h"
#include "CRequester.h"
#include "CSender.h"
#include "SvcCheck.h"
#include "TickSource.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::Bytes;
using test::CallbackLog;
using test::PeerProcess;
using test::TraceCapture;
using test::UniqueName;

constexpr int32_t kSize = 8192;

class TestRequester : public CRequester {
  public:
    CReceiver* Receiver() { return m_receiver.get(); }
    CSender* Sender() { return m_sender.get(); }
};

std::string Base(const std::string& receiver) {
    return MakeReceiverName(receiver.c_str());
}

std::string AutoName(DWORD number) {
    char name[32];
    std::snprintf(name, sizeof(name), "Requester%08X", static_cast<unsigned>(number));
    return name;
}

// Puts the test clock back however a test ends.
struct TickOffsetReset {
    ~TickOffsetReset() { SetTickOffsetForTesting(0); }
};

// A requester with its handler log, talking to an echo peer in another
// process, plus a mailbox nobody reads (requests to it are never answered).
class RequesterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_peerName = UniqueName("RqEcho");
        ASSERT_TRUE(m_peer.Start("echo", m_peerName));
        m_silent = UniqueName("RqSilent");
        ASSERT_EQ(m_silentBox.Create(Base(m_silent).c_str(), kSize, NAME_SHARED), MAILBOX_OK);
        m_log.SetOwner(&m_requester);
        ASSERT_EQ(m_requester.Create(UniqueName("RqMe").c_str(), kSize, NAME_SHARED,
                                     &CallbackLog::Callback, &m_log),
                  0);
    }

    PeerProcess m_peer;
    std::string m_peerName;
    std::string m_silent;
    CMailbox m_silentBox;
    CallbackLog m_log;
    TestRequester m_requester;
    TickOffsetReset m_clock;
};

TEST(RequesterNames, AutomaticNameStartsAtProcessIdPlusOne) {
    const DWORD pid = ::GetCurrentProcessId();
    {
        TraceCapture trace;
        CRequester requester;
        ASSERT_EQ(requester.Create(nullptr, 1024, NAME_SHARED, nullptr, nullptr), 0);
        EXPECT_EQ(std::string(requester.ReceiverName()), AutoName(pid + 1));
        EXPECT_EQ(trace.Count("in CRequester::Create auto named " + AutoName(pid + 1) + "..."), 1);
    }
    // Taken names are skipped, each try traced.
    CMailbox taken;
    ASSERT_EQ(taken.Create(Base(AutoName(pid + 1)).c_str(), 64, NAME_SHARED), MAILBOX_OK);
    TraceCapture trace;
    CRequester requester;
    ASSERT_EQ(requester.Create(nullptr, 1024, NAME_SHARED, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(requester.ReceiverName()), AutoName(pid + 2));
    EXPECT_EQ(trace.CountPrefix("in CRequester::Create auto named "), 2);
}

TEST_F(RequesterTest, AnswersFindTheirCallersAcrossProcesses) {
    // Several threads at once, each checking it got the answer to its own
    // request.
    std::vector<std::thread> callers;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::vector<uint8_t> data =
                    Bytes(1 + (t * 25 + i) * 37 % 3000, static_cast<uint8_t>(t * 64 + i));
                uint8_t* answer = nullptr;
                int32_t n = m_requester.RequestAndReceive(m_peerName.c_str(), data.data(),
                                                          static_cast<uint32_t>(data.size()),
                                                          &answer, kNoTimeout);
                if (n != static_cast<int32_t>(data.size()) ||
                    std::memcmp(answer, data.data(), data.size()) != 0) {
                    ++failures[t];
                }
                m_requester.FreeReceived(answer);
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
    EXPECT_EQ(m_log.Count(HANDLER_REQUEST), 0u);  // waiters are not reported to the handler
}

TEST_F(RequesterTest, IdsStartAtOneAndSkipZeroWhenTheyWrap) {
    std::vector<uint8_t> data = Bytes(8, 1);
    // Each request is reported delivered and then answered, with its userId.
    auto requestAndAwait = [&](uint32_t userId, size_t answered) {
        uint32_t id = 0;
        EXPECT_EQ(m_requester.Request(m_peerName.c_str(), data.data(), 8, kNoTimeout, userId, &id),
                  0);
        EXPECT_TRUE(m_log.WaitFor(HANDLER_ANSWER, answered));
        CallbackLog::Entry answer = m_log.Of(HANDLER_ANSWER).back();
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(answer.userId, userId);
        EXPECT_EQ(answer.kind, 3u);
        EXPECT_EQ(answer.peer, m_peerName);
        EXPECT_EQ(answer.data, data);
        return id;
    };
    EXPECT_EQ(requestAndAwait(11, 1), 1u);
    EXPECT_EQ(requestAndAwait(12, 2), 2u);
    m_requester.SetLastIdForTesting(0xFFFFFFFEu);
    EXPECT_EQ(requestAndAwait(13, 3), 0xFFFFFFFFu);
    EXPECT_EQ(requestAndAwait(14, 4), 1u);
    EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
    // A delivered notice comes before its answer; it can only be missing
    // when the answer was matched first.
    for (const auto& e : m_log.Of(HANDLER_REQUEST)) EXPECT_EQ(e.status, REQUEST_DELIVERED);
}

TEST_F(RequesterTest, TimeoutsZeroAndNeverOnTheTestClock) {
    auto outcome = [&](uint32_t id, int32_t status) {
        for (const auto& e : m_log.Of(HANDLER_REQUEST)) {
            if (e.id == id && e.status == status) return true;
        }
        return false;
    };
    std::vector<uint8_t> data = Bytes(4, 1);
    uint32_t quick = 0, never = 0;
    ASSERT_EQ(m_requester.Request(m_silent.c_str(), data.data(), 4, 0, 21, &quick), 0);
    ASSERT_EQ(m_requester.Request(m_silent.c_str(), data.data(), 4, kNoTimeout, 22, &never), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return outcome(never, REQUEST_DELIVERED); }));

    // Timeout 0 expires at the first sweep a millisecond later (or at the
    // watchdog's, which may come first).
    AdvanceTickForTesting(1);
    m_requester.SweepForTesting();
    ASSERT_TRUE(test::WaitUntil([&] { return outcome(quick, REQUEST_TIMED_OUT); }));
    for (const auto& e : m_log.Of(HANDLER_REQUEST)) {
        if (e.id == quick) {
            EXPECT_EQ(e.userId, 21u);
        }
    }

    // 4294967295 never expires, however far the clock goes.
    AdvanceTickForTesting(0xFFFFFF00u);
    m_requester.SweepForTesting();
    EXPECT_EQ(m_requester.PendingCountForTesting(), 1u);
    EXPECT_FALSE(outcome(never, REQUEST_TIMED_OUT));

    // A waiting caller gets QXER_NO_ANSWER once its time has passed.
    int32_t result = 0;
    std::thread caller([&] {
        uint8_t* answer = nullptr;
        result = m_requester.RequestAndReceive(m_silent.c_str(), data.data(), 4, &answer, 5000);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return m_requester.PendingCountForTesting() == 2; }));
    m_requester.SweepForTesting();
    EXPECT_EQ(m_requester.PendingCountForTesting(), 2u);  // not yet
    AdvanceTickForTesting(5001);
    m_requester.SweepForTesting();
    caller.join();
    EXPECT_EQ(result, QXER_NO_ANSWER);
    EXPECT_EQ(m_requester.PendingCountForTesting(), 1u);
    // The waiter was woken, never reported to the handler.
    for (const auto& e : m_log.Of(HANDLER_REQUEST)) EXPECT_TRUE(e.id == quick || e.id == never);
}

TEST_F(RequesterTest, LateAnswerIsTracedAndFreed) {
    std::vector<uint8_t> data = Bytes(4, 1);
    uint32_t id = 0;
    ASSERT_EQ(m_requester.Request(m_silent.c_str(), data.data(), 4, 10, 31, &id), 0);
    AdvanceTickForTesting(11);
    m_requester.SweepForTesting();
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const auto& e : m_log.Of(HANDLER_REQUEST)) {
            if (e.id == id && e.status == REQUEST_TIMED_OUT) return true;
        }
        return false;
    }));

    // The answer comes after all: written straight into our mailbox.
    TraceCapture trace;
    CMailbox peer;
    ASSERT_EQ(peer.Open(Base(m_requester.ReceiverName()).c_str(), NAME_SHARED), MAILBOX_OK);
    TransportHeader header{};
    header.kind = 3;
    std::strcpy(header.from, m_silent.c_str());
    header.id = id;
    header.length = 4;
    std::vector<uint8_t> record(sizeof(header) + 4);
    std::memcpy(record.data(), &header, sizeof(header));
    std::memcpy(record.data() + sizeof(header), data.data(), 4);
    ASSERT_EQ(peer.Write(record.data(), static_cast<uint32_t>(record.size())), MAILBOX_OK);

    char expected[96];
    std::snprintf(expected, sizeof(expected),
                  "in CRequester::ReceiveHandler response(id=%d) received but not found ...",
                  static_cast<int>(id));
    EXPECT_TRUE(test::WaitForTransportTrace(trace, expected));
    EXPECT_TRUE(peer.IsEmpty());
    EXPECT_EQ(m_requester.Receiver()->HeldCount(), 0u);  // taken, not held
    EXPECT_EQ(m_log.Count(HANDLER_ANSWER), 0u);
    EXPECT_EQ(m_log.Count(HANDLER_RECEIVED), 0u);
}

TEST_F(RequesterTest, DeliveryFailuresEndTheRequest) {
    TestRequester tiny;  // capacity 1024: too small for a larger request
    const std::string tinyName = UniqueName("RqTiny");
    ASSERT_EQ(tiny.Create(tinyName.c_str(), 0, NAME_SHARED, nullptr, nullptr), 0);
    const std::string mutexOnly = UniqueName("RqMutex");
    ScopedHandle mutex(
        ::CreateMutexA(nullptr, FALSE, ("Global\\Mutex_" + Base(mutexOnly)).c_str()));
    ASSERT_TRUE(mutex.IsValid());

    struct Case {
        std::string to;
        size_t size;
        int32_t waiterResult;
        int32_t outcome;
    } cases[] = {
        {UniqueName("RqMissing"), 8, QXER_NO_RECEIVER, REQUEST_NO_RECEIVER},
        {tinyName, 1025, QXER_TOO_LARGE, REQUEST_TOO_LARGE},
        {mutexOnly, 8, QXER_SYSTEM, REQUEST_CANNOT_OPEN},
    };
    size_t handled = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<uint8_t> data = Bytes(c.size, 3);
        uint8_t* answer = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(m_requester.RequestAndReceive(c.to.c_str(), data.data(),
                                                static_cast<uint32_t>(c.size), &answer, kNoTimeout),
                  c.waiterResult);
        EXPECT_EQ(answer, nullptr);
        uint32_t id = 0;
        ASSERT_EQ(m_requester.Request(c.to.c_str(), data.data(), static_cast<uint32_t>(c.size),
                                      kNoTimeout, 40, &id),
                  0);
        ASSERT_TRUE(m_log.WaitFor(HANDLER_REQUEST, ++handled));
        CallbackLog::Entry outcome = m_log.Of(HANDLER_REQUEST).back();
        EXPECT_EQ(outcome.status, c.outcome);
        EXPECT_EQ(outcome.id, id);
        EXPECT_EQ(outcome.userId, 40u);
        EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
    }
    std::string tooLong(32, 'n');
    EXPECT_EQ(m_requester.Request(tooLong.c_str(), "x", 1, 0, 0), QXER_NAME_TOO_LONG);
    uint8_t* answer = nullptr;
    EXPECT_EQ(m_requester.RequestAndReceive(tooLong.c_str(), "x", 1, &answer, 0),
              QXER_NAME_TOO_LONG);
    EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
}

TEST_F(RequesterTest, AHeldMailboxMutexDelaysOtherReceiversOnlyUntilTheDeliveryGivesUp) {
    // Another process takes the mutex of one receiver's mailbox and keeps it.
    constexpr DWORD kLockTimeout = 1500;
    m_requester.Sender()->SetLockTimeoutForTesting(kLockTimeout);
    const std::string stuck = UniqueName("RqStuck");
    CMailbox stuckBox;
    ASSERT_EQ(stuckBox.Create(Base(stuck).c_str(), kSize, NAME_SHARED), MAILBOX_OK);
    PeerProcess holder;
    ASSERT_TRUE(holder.Start("hold", stuck));
    TraceCapture trace;

    // Everything that might block runs on threads of its own: the test
    // thread only waits with a deadline, and ends the holder when it passes.
    std::vector<uint8_t> data = Bytes(16, 5);
    std::atomic<bool> stuckDone{false}, otherDone{false}, postedWhileStuck{false};
    int32_t stuckResult = 0, otherResult = 0;
    std::vector<uint8_t> otherAnswer;
    std::thread stuckCaller([&] {
        uint8_t* answer = nullptr;
        stuckResult =
            m_requester.RequestAndReceive(stuck.c_str(), data.data(), 16, &answer, kNoTimeout);
        stuckDone = true;
    });
    ASSERT_TRUE(test::WaitUntil([&] { return m_requester.PendingCountForTesting() == 1; }));
    ::Sleep(100);  // its delivery is now waiting for the held mutex
    std::thread otherCaller([&] {
        // Queued behind the waiting delivery without waiting for it.
        postedWhileStuck =
            m_requester.Request(stuck.c_str(), data.data(), 16, kNoTimeout, 61) == 0 && !stuckDone;
        uint8_t* answer = nullptr;
        otherResult =
            m_requester.RequestAndReceive(m_peerName.c_str(), data.data(), 16, &answer, kNoTimeout);
        if (otherResult > 0) otherAnswer.assign(answer, answer + otherResult);
        m_requester.FreeReceived(answer);
        otherDone = true;
    });
    const bool inTime = test::WaitUntil([&] { return otherDone.load(); }, 2 * kLockTimeout + 10000);
    holder.Kill();  // only now: the mutex was held all the while
    // Its request is delivered now, when it was not given up: nobody answers.
    if (!inTime) m_requester.DelAllReq();
    stuckCaller.join();
    otherCaller.join();
    ASSERT_TRUE(inTime) << "a request to another receiver waited for the held mutex";

    EXPECT_TRUE(postedWhileStuck);
    EXPECT_EQ(otherResult, 16);
    EXPECT_EQ(otherAnswer, data);
    // Both deliveries to the held mailbox gave up with delivery status 4.
    EXPECT_EQ(stuckResult, QXER_DELIVERY);
    ASSERT_TRUE(m_log.WaitFor(HANDLER_REQUEST, 1));
    CallbackLog::Entry outcome = m_log.Of(HANDLER_REQUEST).front();
    EXPECT_EQ(outcome.status, REQUEST_FAILED);
    EXPECT_EQ(outcome.userId, 61u);
    EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
    EXPECT_TRUE(test::WaitForTransportTrace(
        trace, "in CMailbox::Write " + Base(stuck) + ": mutex not had within 1500 ms", 0));
    EXPECT_TRUE(stuckBox.IsEmpty());
}

TEST_F(RequesterTest, ACallerDeliversItselfOnlyWhenNothingIsAheadOfIt) {
    // Requests nobody waits for go through the send thread; a waiting call
    // posted behind them must not overtake them. The echo peer answers in
    // the order it reads, so all their answers come before this call's.
    constexpr uint32_t kQueued = 20;
    for (uint32_t i = 0; i < kQueued; ++i) {
        std::vector<uint8_t> data = Bytes(8, static_cast<uint8_t>(i));
        ASSERT_EQ(m_requester.Request(m_peerName.c_str(), data.data(), 8, kNoTimeout, 100 + i), 0);
    }
    std::vector<uint8_t> mine = Bytes(32, 0xA0);
    uint8_t* answer = nullptr;
    ASSERT_EQ(
        m_requester.RequestAndReceive(m_peerName.c_str(), mine.data(), 32, &answer, kNoTimeout),
        32);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 32), mine);
    m_requester.FreeReceived(answer);
    std::vector<CallbackLog::Entry> answers = m_log.Of(HANDLER_ANSWER);
    ASSERT_EQ(answers.size(), kQueued);
    for (uint32_t i = 0; i < kQueued; ++i) EXPECT_EQ(answers[i].userId, 100 + i);

    // While another thread holds the target's mutex, the caller does not
    // wait for it: the send thread takes the packet over and delivers it
    // once the mutex is free, not as a failure.
    CMailbox target;
    ASSERT_EQ(target.Open(Base(m_peerName).c_str(), NAME_SHARED), MAILBOX_OK);
    MutexGuard held = target.Lock();
    ASSERT_TRUE(held.IsHeld());
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread caller([&] {
        uint8_t* a = nullptr;
        result = m_requester.RequestAndReceive(m_peerName.c_str(), mine.data(), 32, &a, kNoTimeout);
        m_requester.FreeReceived(a);
        done = true;
    });
    EXPECT_TRUE(test::WaitUntil([&] { return m_requester.Sender()->QueuedCount() == 1; }));
    ::Sleep(200);
    EXPECT_FALSE(done);
    held.Release();
    caller.join();
    EXPECT_EQ(result, 32);
    EXPECT_EQ(m_requester.PendingCountForTesting(), 0u);
    EXPECT_EQ(m_requester.Sender()->QueuedCount(), 0u);
}

TEST_F(RequesterTest, AnswerWithoutHandlerStaysWithTheReceiver) {
    TestRequester quiet;
    ASSERT_EQ(quiet.Create(UniqueName("RqQuiet").c_str(), 1024, NAME_SHARED, nullptr, nullptr), 0);
    std::vector<uint8_t> data = Bytes(8, 1);
    ASSERT_EQ(quiet.Request(m_peerName.c_str(), data.data(), 8, kNoTimeout, 0), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return quiet.Receiver()->HeldCount() == 1; }));
    EXPECT_EQ(quiet.PendingCountForTesting(), 0u);
}

TEST_F(RequesterTest, CloseAbortsWaitingCallersAndDropsTheRest) {
    std::vector<uint8_t> data = Bytes(4, 1);
    ASSERT_EQ(m_requester.Request(m_silent.c_str(), data.data(), 4, kNoTimeout, 51), 0);
    ASSERT_TRUE(m_log.WaitFor(HANDLER_REQUEST, 1));
    int32_t result = 0;
    std::thread caller([&] {
        uint8_t* answer = nullptr;
        result =
            m_requester.RequestAndReceive(m_silent.c_str(), data.data(), 4, &answer, kNoTimeout);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return m_requester.PendingCountForTesting() == 2; }));

    test::StdoutCapture out;
    m_requester.Close();
    std::string printed = out.Finish();
    caller.join();
    EXPECT_EQ(result, QXER_REQUEST_ABORTED);
    EXPECT_NE(printed.find("in CRequester::DelAllReq = 2\n"), std::string::npos) << printed;
    EXPECT_EQ(m_log.Count(HANDLER_REQUEST), 1u);  // the asynchronous one: no notice
    EXPECT_LT(m_requester.Request(m_peerName.c_str(), data.data(), 4, 0, 0), 0);
}

}  // namespace
}  // namespace zirovu
