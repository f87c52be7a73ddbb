// How the requester matches outcomes and answers to its pending requests:
// "any other" delivery failures, the exact expiry boundary on a frozen clock,
// answers out of order and with unknown ids, and an answer that arrives
// before the send result of its request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CMailbox.h"
#include "CRequester.h"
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
    // A delivery outcome as the send thread reports it, for statuses the
    // transport itself only reaches through rare system failures.
    void ReportDelivery(int32_t status, uint32_t id, const char* to) {
        const uint8_t none = 0;
        SendResult result{status, 2, id, to, &none, 0};
        m_callback(HANDLER_SENT, &result, m_context);
    }
};

// The library's clock stands still for the test; moved only on purpose.
struct FrozenClock {
    FrozenClock() { FreezeTickForTesting(); }
    ~FrozenClock() {
        UnfreezeTickForTesting();
        SetTickOffsetForTesting(0);
    }
};

std::string Base(const std::string& receiver) {
    return MakeReceiverName(receiver.c_str());
}

std::vector<uint8_t> Record(uint32_t kind, uint32_t id, const std::string& from,
                            const std::vector<uint8_t>& data) {
    TransportHeader header{};
    header.kind = kind;
    std::strncpy(header.from, from.c_str(), sizeof(header.from) - 1);
    header.id = id;
    header.length = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> record(sizeof(header) + data.size());
    std::memcpy(record.data(), &header, sizeof(header));
    if (!data.empty()) std::memcpy(record.data() + sizeof(header), data.data(), data.size());
    return record;
}

class RequesterMatchingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_peerName = UniqueName("RmEcho");
        ASSERT_TRUE(m_peer.Start("echo", m_peerName));
        m_silent = UniqueName("RmSilent");
        ASSERT_EQ(m_silentBox.Create(Base(m_silent).c_str(), kSize, NAME_SHARED), MAILBOX_OK);
        m_log.SetOwner(&m_requester);
        ASSERT_EQ(m_requester.Create(UniqueName("RmMe").c_str(), kSize, NAME_SHARED,
                                     &CallbackLog::Callback, &m_log),
                  0);
        ASSERT_EQ(m_toMe.Open(Base(m_requester.ReceiverName()).c_str(), NAME_SHARED), MAILBOX_OK);
    }

    // An answer written into the requester's mailbox, as a core service does.
    void Answer(uint32_t id, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> record = Record(3, id, m_silent, data);
        ASSERT_EQ(m_toMe.Write(record.data(), static_cast<uint32_t>(record.size())), MAILBOX_OK);
    }

    // The next request that reached the silent receiver: its id and data.
    bool TakeRequest(uint32_t* id, std::vector<uint8_t>* data) {
        uint8_t* block = nullptr;
        int32_t n = MAILBOX_EMPTY;
        test::WaitUntil([&] { return (n = m_silentBox.Read(&block)) >= 0; }, 10000);
        if (n < static_cast<int32_t>(kTransportHeaderSize)) return false;
        TransportHeader header;
        std::memcpy(&header, block, sizeof(header));
        *id = header.id;
        data->assign(block + kTransportHeaderSize, block + n);
        std::free(block);
        return true;
    }

    // Throws away what reached the silent receiver so far.
    void Drain() {
        uint8_t* block = nullptr;
        while (m_silentBox.Read(&block) >= 0) std::free(block);
    }

    bool HasOutcome(uint32_t id, int32_t result, uint32_t userId) {
        for (const auto& e : m_log.Of(HANDLER_REQUEST)) {
            if (e.id == id && e.status == result && e.userId == userId) return true;
        }
        return false;
    }
    size_t OutcomesOf(uint32_t id) {
        size_t n = 0;
        for (const auto& e : m_log.Of(HANDLER_REQUEST)) n += e.id == id;
        return n;
    }

    PeerProcess m_peer;
    std::string m_peerName;
    std::string m_silent;
    CMailbox m_silentBox;
    CallbackLog m_log;
    TestRequester m_requester;
    CMailbox m_toMe;
};

// --- Delivery failures the table does not name ---

TEST_F(RequesterMatchingTest, OtherDeliveryFailuresGiveDeliveryErrorAndOutcomeFive) {
    // Status 4 ("any other failure") and a status beyond the table alike.
    for (int32_t status : {static_cast<int32_t>(DELIVERY_FAILED), 9}) {
        SCOPED_TRACE(status);
        // A caller that waits: QXER_DELIVERY. Ids of their own per case.
        const uint32_t waiterId = 100u * static_cast<uint32_t>(status) + 1;
        m_requester.SetLastIdForTesting(waiterId - 1);
        int32_t waited = 0;
        std::thread caller([&] {
            std::vector<uint8_t> data = Bytes(4, 1);
            uint8_t* answer = nullptr;
            waited = m_requester.RequestAndReceive(m_silent.c_str(), data.data(), 4, &answer,
                                                   kNoTimeout);
        });
        ASSERT_TRUE(test::WaitUntil([&] { return m_requester.PendingCountForTesting() == 1; }));
        m_requester.ReportDelivery(status, waiterId, m_silent.c_str());
        caller.join();
        EXPECT_EQ(QXER_DELIVERY, waited);
        EXPECT_EQ(0u, m_requester.PendingCountForTesting());

        // A request nobody waits for: outcome 5 with its userId, and it is
        // no longer pending (delivered first, then failed).
        uint32_t id = 0;
        std::vector<uint8_t> data = Bytes(4, 2);
        ASSERT_EQ(0, m_requester.Request(m_silent.c_str(), data.data(), 4, kNoTimeout, 61, &id));
        ASSERT_TRUE(test::WaitUntil([&] { return HasOutcome(id, REQUEST_DELIVERED, 61); }));
        m_requester.ReportDelivery(status, id, m_silent.c_str());
        EXPECT_TRUE(HasOutcome(id, REQUEST_FAILED, 61));
        EXPECT_EQ(2u, OutcomesOf(id));
        EXPECT_EQ(0u, m_requester.PendingCountForTesting());
        Drain();
    }
}

// --- The expiry boundary ---

TEST_F(RequesterMatchingTest, RequestExpiresOneMillisecondAfterItsTimeout) {
    FrozenClock clock;
    std::vector<uint8_t> data = Bytes(4, 3);
    uint32_t id = 0;
    ASSERT_EQ(0, m_requester.Request(m_silent.c_str(), data.data(), 4, 500, 71, &id));
    int32_t waited = 0;
    std::thread caller([&] {
        uint8_t* answer = nullptr;
        waited = m_requester.RequestAndReceive(m_silent.c_str(), data.data(), 4, &answer, 500);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return m_requester.PendingCountForTesting() == 2; }));

    // Elapsed equal to the time-out: not yet expired.
    AdvanceTickForTesting(500);
    m_requester.SweepForTesting();
    EXPECT_EQ(2u, m_requester.PendingCountForTesting());
    EXPECT_FALSE(HasOutcome(id, REQUEST_TIMED_OUT, 71));

    // One more millisecond: both expire.
    AdvanceTickForTesting(1);
    m_requester.SweepForTesting();
    caller.join();
    EXPECT_EQ(QXER_NO_ANSWER, waited);
    EXPECT_TRUE(test::WaitUntil([&] { return HasOutcome(id, REQUEST_TIMED_OUT, 71); }));
    EXPECT_EQ(0u, m_requester.PendingCountForTesting());
}

// --- Answers out of order, and an answer nobody asked for ---

TEST_F(RequesterMatchingTest, AnswersInAnyOrderFindTheirOwnRequests) {
    // Two waiting callers, each with its own data.
    std::vector<uint8_t> first = Bytes(5, 10), second = Bytes(7, 20);
    int32_t firstResult = 0, secondResult = 0;
    std::vector<uint8_t> firstAnswer, secondAnswer;
    auto ask = [&](const std::vector<uint8_t>& data, int32_t* result, std::vector<uint8_t>* got) {
        uint8_t* answer = nullptr;
        *result = m_requester.RequestAndReceive(
            m_silent.c_str(), data.data(), static_cast<uint32_t>(data.size()), &answer, kNoTimeout);
        if (*result >= 0) got->assign(answer, answer + *result);
        m_requester.FreeReceived(answer);
    };
    std::thread a([&] { ask(first, &firstResult, &firstAnswer); });
    std::thread b([&] { ask(second, &secondResult, &secondAnswer); });
    // Two more nobody waits for, with their userIds.
    uint32_t idX = 0, idY = 0;
    std::vector<uint8_t> x = Bytes(3, 30), y = Bytes(9, 40);
    ASSERT_EQ(0, m_requester.Request(m_silent.c_str(), x.data(), 3, kNoTimeout, 91, &idX));
    ASSERT_EQ(0, m_requester.Request(m_silent.c_str(), y.data(), 9, kNoTimeout, 92, &idY));

    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> requests(4);
    for (auto& r : requests) ASSERT_TRUE(TakeRequest(&r.first, &r.second));

    // An unknown id first: traced, freed, no effect on anyone.
    TraceCapture trace;
    Answer(0x7777, Bytes(2, 99));
    char notFound[96];
    std::snprintf(notFound, sizeof(notFound),
                  "in CRequester::ReceiveHandler response(id=%d) received but not found ...",
                  0x7777);
    EXPECT_TRUE(test::WaitForTransportTrace(trace, notFound));
    EXPECT_EQ(4u, m_requester.PendingCountForTesting());

    // The rest newest first; each answer is its request's data reversed.
    for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
        std::vector<uint8_t> reply(r->second.rbegin(), r->second.rend());
        Answer(r->first, reply);
    }
    a.join();
    b.join();
    EXPECT_EQ(std::vector<uint8_t>(first.rbegin(), first.rend()), firstAnswer);
    EXPECT_EQ(std::vector<uint8_t>(second.rbegin(), second.rend()), secondAnswer);
    ASSERT_TRUE(m_log.WaitFor(HANDLER_ANSWER, 2));
    for (const auto& e : m_log.Of(HANDLER_ANSWER)) {
        SCOPED_TRACE(e.id);
        if (e.id == idX) {
            EXPECT_EQ(91u, e.userId);
            EXPECT_EQ(std::vector<uint8_t>(x.rbegin(), x.rend()), e.data);
        } else {
            EXPECT_EQ(idY, e.id);
            EXPECT_EQ(92u, e.userId);
            EXPECT_EQ(std::vector<uint8_t>(y.rbegin(), y.rend()), e.data);
        }
    }
    EXPECT_EQ(2u, m_log.Count(HANDLER_ANSWER));
    EXPECT_EQ(0u, m_requester.PendingCountForTesting());
    const auto blocks = m_requester.ReceivedBlocks();
    EXPECT_EQ(blocks.taken, blocks.freed) << "every answer released exactly once";
}

// --- An answer ahead of its send result ---

TEST_F(RequesterMatchingTest, AnswerBeforeTheSendResultLeavesNoOutcome) {
    // A target whose mailbox is full: the send thread keeps retrying, so the
    // send result of the request is held back until the test makes room.
    const std::string fullName = UniqueName("RmFull");
    CMailbox full;
    ASSERT_EQ(full.Create(Base(fullName).c_str(), 64, NAME_SHARED), MAILBOX_OK);
    std::vector<uint8_t> filler = Bytes(full.Total() - 20, 7);
    ASSERT_EQ(full.Write(filler.data(), static_cast<uint32_t>(filler.size())), MAILBOX_OK);

    uint32_t id = 0;
    std::vector<uint8_t> data = Bytes(4, 5);
    ASSERT_EQ(0, m_requester.Request(fullName.c_str(), data.data(), 4, kNoTimeout, 77, &id));
    ::Sleep(100);
    EXPECT_EQ(0u, OutcomesOf(id)) << "delivered into a full mailbox";

    // The answer comes first: handed on with the request's userId.
    Answer(id, Bytes(3, 50));
    ASSERT_TRUE(m_log.WaitFor(HANDLER_ANSWER, 1));
    EXPECT_EQ(77u, m_log.Of(HANDLER_ANSWER).back().userId);
    EXPECT_EQ(0u, m_requester.PendingCountForTesting());

    // Room again: the request is delivered, and its send result finds no
    // entry any more.
    uint8_t* block = nullptr;
    ASSERT_GE(full.Read(&block), 0);
    std::free(block);
    ASSERT_TRUE(test::WaitUntil([&] { return !full.IsEmpty(); }));
    // A later request through the same send thread: once it is reported,
    // the earlier one has been completed.
    uint32_t later = 0;
    ASSERT_EQ(0, m_requester.Request(m_peerName.c_str(), data.data(), 4, kNoTimeout, 78, &later));
    ASSERT_TRUE(test::WaitUntil([&] { return HasOutcome(later, REQUEST_DELIVERED, 78); }));
    EXPECT_EQ(0u, OutcomesOf(id)) << "a send result for an answered request";
    ASSERT_TRUE(m_log.WaitFor(HANDLER_ANSWER, 2));
    EXPECT_EQ(later, m_log.Of(HANDLER_ANSWER).back().id);
    ASSERT_GE(full.Read(&block), 0) << "the request reached its target";
    std::free(block);
}

}  // namespace
}  // namespace zirovu
