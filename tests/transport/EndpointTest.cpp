// The endpoint: the transport header on the way out and in, delivery
// statuses, the full-mailbox retry, the claim, the holding queue, and
// received records that are malformed or sit in a damaged segment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "CReceiver.h"
#include "CSender.h"
#include "SvcCheck.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::Bytes;
using test::CallbackLog;
using test::PeerProcess;
using test::TraceCapture;
using test::UniqueName;
using Entry = CallbackLog::Entry;

// Runs real endpoints over named mailboxes and compares what arrives at each end. Send only queues
// a packet; a later HANDLER_SENT record tells how its delivery ended, and HANDLER_RECEIVED brings
// an incoming packet, so the tests wait on the log before they compare. Where one end must be
// controlled exactly, a bare CMailbox takes its place and raw records are written or read, each a
// 44-byte header plus data. Capacities are explicit, so the full and oversized cases follow from
// small sums.
constexpr int32_t kSize = 8192;  // explicit: these tests do not read the registry

// Opens up the receiver and sender so that tests can read their queue counts. Receiver() is null
// after a refused creation and again after CloseEndpoint, while Sender() can still be asked for
// its count once the endpoint is closed.
class TestEndpoint : public CComEndpoint {
  public:
    CReceiver* Receiver() { return m_receiver.get(); }
    CSender* Sender() { return m_sender.get(); }
};

// Raw mailboxes need the prefixed object name; endpoints are given the plain receiver name.
std::string Base(const std::string& receiver) {
    return MakeReceiverName(receiver.c_str());
}

// A raw mailbox record: transport header (length field as given) + data.
std::vector<uint8_t> Record(uint32_t kind, uint32_t id, const std::string& from,
                            uint32_t lengthField, const std::vector<uint8_t>& data) {
    // The header starts zeroed, so a name shorter than 32 characters ends in a NUL, while one of
    // 32 fills the field and has none. The length is stored unchecked, which lets a caller make it
    // disagree with the data.
    TransportHeader header{};
    header.kind = kind;
    std::memcpy(header.from, from.data(), std::min<size_t>(from.size(), sizeof(header.from)));
    header.id = id;
    header.length = lengthField;
    std::vector<uint8_t> record(sizeof(header) + data.size());
    std::memcpy(record.data(), &header, sizeof(header));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(record.data() + sizeof(header), data.data(), data.size());
    return record;
}

// Read returns the length or a negative code and hands over a malloc'd block, which is copied and
// freed here. EXPECT is used because ASSERT only works in void functions; after a failed read the
// caller gets an empty vector.
std::vector<uint8_t> ReadOne(CMailbox& box) {
    uint8_t* block = nullptr;
    int32_t n = box.Read(&block);
    EXPECT_GE(n, 0);
    if (n < 0) return {};
    std::vector<uint8_t> bytes(block, block + n);
    std::free(block);
    return bytes;
}

TEST(EndpointExchange, PacketsTravelBetweenTwoProcesses) {
    const std::string peerName = UniqueName("EpEcho");
    PeerProcess peer;
    // The peer has to be up before the first Send: a missing receiver is a final outcome, not a
    // reason to retry.
    ASSERT_TRUE(peer.Start("echo", peerName));

    TestEndpoint endpoint;
    CallbackLog log(&endpoint);
    const std::string me = UniqueName("EpMe");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), kSize, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    EXPECT_EQ(std::string(endpoint.ReceiverName()), me);

    // The third packet is the largest that the own mailbox can take back: 8192 data + 44 header +
    // 8 for the record make 8244, which is the whole data area behind the segment's 12-byte
    // header.
    struct Packet {
        uint32_t kind;
        uint32_t id;
        size_t size;
    } packets[] = {{1, 0, 1}, {2, 7, 100}, {3, 0xFFFFFFFF, kSize}, {9, 42, 5000}};
    for (size_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> data = Bytes(packets[i].size, static_cast<uint8_t>(i));
        ASSERT_EQ(endpoint.Send(packets[i].kind, packets[i].id, peerName.c_str(), data.data(),
                                static_cast<uint32_t>(data.size())),
                  0);
    }
    // A packet's outcome may be logged after its echo, so both kinds are awaited in full and each
    // list is indexed only by its own order, which is the order of sending.
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 4));
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 4));
    std::vector<Entry> sent = log.Of(HANDLER_SENT), received = log.Of(HANDLER_RECEIVED);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> data = Bytes(packets[i].size, static_cast<uint8_t>(i));
        EXPECT_EQ(sent[i].status, DELIVERY_OK);
        EXPECT_EQ(sent[i].kind, packets[i].kind);
        EXPECT_EQ(sent[i].id, packets[i].id);
        EXPECT_EQ(sent[i].peer, peerName);
        EXPECT_EQ(sent[i].data, data);
        // The peer answers requests (kind 2) as answers (kind 3).
        EXPECT_EQ(received[i].kind, packets[i].kind == 2 ? 3u : packets[i].kind);
        EXPECT_EQ(received[i].id, packets[i].id);
        EXPECT_EQ(received[i].peer, peerName);
        EXPECT_EQ(received[i].data, data);
    }
}

TEST(EndpointNames, ThirtyOneCharactersFitThirtyTwoDoNot) {
    // Returns a name of exactly the given length, filled up with 'x'; the unique part stays in
    // front.
    auto padded = [](std::string name, size_t length) {
        name.resize(length, 'x');
        return name;
    };
    // The header's name field has 32 bytes: 31 characters and their NUL fill it, 32 characters
    // leave no room for the NUL.
    const std::string name31 = padded(UniqueName("EpLong"), 31);
    const std::string name32 = padded(UniqueName("EpLonger"), 32);

    TestEndpoint fits;
    CallbackLog log(&fits);
    ASSERT_EQ(fits.CreateEndpoint(name31.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    EXPECT_EQ(ReceiverExists(name31.c_str()), 1);

    TestEndpoint tooLong;
    // The refusal must leave nothing behind, neither named objects that others could find nor a
    // receiver in the endpoint.
    EXPECT_EQ(tooLong.CreateEndpoint(name32.c_str(), 1024, NAME_SHARED, nullptr, nullptr),
              QXER_NAME_TOO_LONG);
    EXPECT_EQ(ReceiverExists(name32.c_str()), 0);
    EXPECT_EQ(tooLong.Receiver(), nullptr);

    uint8_t byte = 1;
    // A target name that is too long is reported by Send's return value, not by a delivery status
    // later.
    EXPECT_EQ(fits.Send(1, 0, name32.c_str(), &byte, 1), QXER_NAME_TOO_LONG);
    EXPECT_EQ(fits.Send(1, 0, name31.c_str(), &byte, 1), 0);  // to itself
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 1));
    EXPECT_EQ(log.Of(HANDLER_RECEIVED)[0].peer, name31);
    // The refused one never reached the sender: the first outcome is this
    // one's (it may come after the packet was received).
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 1));
    EXPECT_EQ(log.Of(HANDLER_SENT)[0].peer, name31);
    EXPECT_EQ(log.Count(HANDLER_SENT), 1u);
}

TEST(EndpointDelivery, EachFailureHasItsStatus) {
    TestEndpoint endpoint;
    CallbackLog log(&endpoint);
    const std::string me = UniqueName("EpStat");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);

    const std::string small = UniqueName("EpSmall"), mutexOnly = UniqueName("EpMutex"),
                      corrupt = UniqueName("EpCorrupt");
    CMailbox smallBox, corruptBox;
    ASSERT_EQ(smallBox.Create(Base(small).c_str(), 100, NAME_SHARED), MAILBOX_OK);
    ASSERT_EQ(corruptBox.Create(Base(corrupt).c_str(), 100, NAME_SHARED), MAILBOX_OK);
    // The segment's first field is its total size. The least that can hold a record is 12 + 8 = 20
    // bytes, so 19 makes every write to this mailbox fail as corrupt.
    uint32_t badTotal = 19;
    std::memcpy(corruptBox.View(), &badTotal, 4);
    // With the mutex there but no segment, the target exists and yet cannot be opened, which has
    // to be told apart from a receiver that is missing altogether.
    ScopedHandle mutex(
        ::CreateMutexA(nullptr, FALSE, ("Global\\Mutex_" + Base(mutexOnly)).c_str()));
    ASSERT_TRUE(mutex.IsValid());

    struct Case {
        std::string to;
        size_t size;
        int32_t status;
    } cases[] = {
        {UniqueName("EpMissing"), 10, DELIVERY_NO_RECEIVER},
        {small, 57, DELIVERY_TOO_LARGE},  // 44 + 57 > 100
        {small, 56, DELIVERY_OK},         // exactly the capacity
        {mutexOnly, 10, DELIVERY_CANNOT_OPEN},
        {corrupt, 10, DELIVERY_FAILED},
    };
    // Ids run from 100 to 104 and also seed the data, so the third case, the only one delivered,
    // is id 102.
    uint32_t id = 100;
    for (const Case& c : cases) {
        std::vector<uint8_t> data = Bytes(c.size, static_cast<uint8_t>(id));
        ASSERT_EQ(endpoint.Send(2, id++, c.to.c_str(), data.data(), static_cast<uint32_t>(c.size)),
                  0);
    }
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 5));
    std::vector<Entry> sent = log.Of(HANDLER_SENT);
    id = 100;
    // Outcomes come in sending order, and a failed delivery does not hold up the ones behind it.
    // The packet is reported whole, data included, even when it was not delivered.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].to);
        EXPECT_EQ(sent[i].status, cases[i].status);
        EXPECT_EQ(sent[i].kind, 2u);
        EXPECT_EQ(sent[i].id, id);
        EXPECT_EQ(sent[i].peer, cases[i].to);
        EXPECT_EQ(sent[i].data, Bytes(cases[i].size, static_cast<uint8_t>(id)));
        ++id;
    }
    // The first record in the box is the 56-byte packet, so the 57-byte one before it left nothing
    // there.
    std::vector<uint8_t> delivered = ReadOne(smallBox);
    EXPECT_EQ(delivered, Record(2, 102, me, 56, Bytes(56, 102)));
}

TEST(EndpointSend, FullTargetIsRetriedAndCloseDiscardsTheRest) {
    TestEndpoint endpoint;
    CallbackLog log(&endpoint);
    const std::string me = UniqueName("EpFull"), target = UniqueName("EpTarget");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    // Room for one packet of 40 bytes (44 + 40 + 8 of 108), not two.
    CMailbox box;
    ASSERT_EQ(box.Create(Base(target).c_str(), 100, NAME_SHARED), MAILBOX_OK);
    // The id seeds the data as well, so a record that was mixed up would differ in both header and
    // contents.
    auto send = [&](uint32_t id) {
        std::vector<uint8_t> data = Bytes(40, static_cast<uint8_t>(id));
        return endpoint.Send(1, id, target.c_str(), data.data(), 40);
    };
    auto record = [&](uint32_t id) {
        return Record(1, id, me, 40, Bytes(40, static_cast<uint8_t>(id)));
    };

    ASSERT_EQ(send(1), 0);
    ASSERT_EQ(send(2), 0);
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 1));
    // The second cannot be written while the first is there: it stays
    // queued. (The first leaves the queue just after its outcome.)
    EXPECT_TRUE(test::WaitUntil([&] { return endpoint.Sender()->QueuedCount() == 1; }));
    // A full target is not an outcome: after the first packet only 108 - 92 = 16 bytes are free,
    // and the second waits without a report.
    EXPECT_EQ(log.Count(HANDLER_SENT), 1u);
    // Taking the first record out makes the room that the waiting packet needs; nothing else
    // prompts the sender here.
    EXPECT_EQ(ReadOne(box), record(1));
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 2));
    EXPECT_EQ(log.Of(HANDLER_SENT)[1].status, DELIVERY_OK);
    EXPECT_EQ(ReadOne(box), record(2));

    ASSERT_EQ(send(3), 0);
    ASSERT_EQ(send(4), 0);
    ASSERT_TRUE(log.WaitFor(HANDLER_SENT, 3));
    // Packet 3 may still be counted just after its outcome. Waiting for 1 makes sure that only
    // packet 4 is left when the endpoint closes.
    EXPECT_TRUE(test::WaitUntil([&] { return endpoint.Sender()->QueuedCount() == 1; }));
    endpoint.CloseEndpoint();  // ends the retrying; packet 4 is dropped unreported
    EXPECT_EQ(log.Count(HANDLER_SENT), 3u);
    EXPECT_EQ(endpoint.Sender()->QueuedCount(), 0u);
    EXPECT_EQ(ReadOne(box), record(3));
    // Packet 3 was the only record, so packet 4 was not written during the close either.
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_LT(send(5), 0);  // a closed endpoint queues nothing
}

TEST(EndpointReceive, MalformedRecordsAreDroppedUnseen) {
    TestEndpoint endpoint;
    CallbackLog log(&endpoint);
    const std::string me = UniqueName("EpBad");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    // Writing through a second mailbox object goes round Send, which would fill in a proper
    // header.
    CMailbox writer;
    ASSERT_EQ(writer.Open(Base(me).c_str(), NAME_SHARED), MAILBOX_OK);

    const std::vector<uint8_t> six = Bytes(6, 1);
    const std::vector<std::vector<uint8_t>> records = {
        {},                                           // empty record
        std::vector<uint8_t>(10, 0),                  // shorter than a header
        Record(1, 1, "peer", 0, {}),                  // header only: no message
        Record(1, 2, "peer", 5, six),                 // length field too small
        Record(1, 3, "peer", 7, six),                 // length field too large
        Record(1, 77, "peer", 6, six),                // valid
        Record(1, 78, std::string(32, 'z'), 6, six),  // valid, from without its NUL
    };
    // All seven records take 310 bytes with their 8-byte record headers, and the data area has
    // 1076, so no write finds the mailbox full even if the receiver has read nothing yet.
    for (const auto& r : records) {
        ASSERT_EQ(writer.Write(r.data(), static_cast<uint32_t>(r.size())), MAILBOX_OK);
    }
    // The valid records are written last, so once both are logged the malformed ones before them
    // have been dealt with, and a count of 2 proves they were dropped.
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 2));
    std::vector<Entry> received = log.Of(HANDLER_RECEIVED);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, 77u);
    EXPECT_EQ(received[0].peer, "peer");
    EXPECT_EQ(received[0].data, six);
    EXPECT_EQ(received[1].id, 78u);
    // The last of the 32 characters gives way to the terminating NUL.
    EXPECT_EQ(received[1].peer, std::string(31, 'z'));
    // Dropped means gone: the bad records are neither held for later nor left in the mailbox.
    EXPECT_EQ(endpoint.Receiver()->HeldCount(), 0u);
    EXPECT_TRUE(writer.IsEmpty());
}

// An endpoint's claim and callback on one context: which ids each saw.
struct ClaimAndCallback {
    CComEndpoint* endpoint = nullptr;
    uint32_t claimedKind = 9;
    std::mutex mutex;
    std::vector<uint32_t> claimed, declined, received;

    // Returning 1 takes the packet over, and with it the duty to free its data through the
    // endpoint. Returning 0 leaves the data alone, because the callback gets the same packet next.
    static int32_t Claim(int32_t kind, void* record, void* self) {
        auto* me = static_cast<ClaimAndCallback*>(self);
        auto* packet = static_cast<ReceivedPacket*>(record);
        std::lock_guard<std::mutex> lock(me->mutex);
        if (kind != HANDLER_RECEIVED || packet->kind != me->claimedKind) {
            me->declined.push_back(packet->id);
            return 0;
        }
        me->claimed.push_back(packet->id);
        me->endpoint->FreeReceived(packet->data);
        return 1;
    }
    static int32_t Callback(int32_t kind, void* record, void* self) {
        auto* me = static_cast<ClaimAndCallback*>(self);
        // The kind is checked before the cast, since only a HANDLER_RECEIVED record is a
        // ReceivedPacket.
        if (kind != HANDLER_RECEIVED) return 0;
        auto* packet = static_cast<ReceivedPacket*>(record);
        // The lock is held over both the entry and the free, so a test that sees the id under this
        // mutex also sees the block as freed.
        std::lock_guard<std::mutex> lock(me->mutex);
        me->received.push_back(packet->id);
        me->endpoint->FreeReceived(packet->data);
        return 1;
    }
};

TEST(EndpointReceive, AClaimIsOfferedEveryValidPacketFirst) {
    TestEndpoint endpoint;
    ClaimAndCallback seen;
    // Set before CreateEndpoint, because packets can arrive, and be freed through this pointer, as
    // soon as the mailbox exists.
    seen.endpoint = &endpoint;
    const std::string me = UniqueName("EpClaim");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &ClaimAndCallback::Callback,
                                      &seen, &ClaimAndCallback::Claim),
              0);
    CMailbox writer;
    ASSERT_EQ(writer.Open(Base(me).c_str(), NAME_SHARED), MAILBOX_OK);
    const std::vector<uint8_t> four = Bytes(4, 7);
    const std::vector<std::vector<uint8_t>> records = {
        Record(9, 1, "peer", 4, four),
        Record(9, 50, "peer", 3, four),  // malformed: neither sees it
        Record(1, 2, "peer", 4, four),
        Record(9, 3, "peer", 4, four),
        Record(1, 4, "peer", 4, four),
    };
    for (const auto& r : records) {
        ASSERT_EQ(writer.Write(r.data(), static_cast<uint32_t>(r.size())), MAILBOX_OK);
    }
    // Id 4 is the last record and goes to the callback, so two received ids mean that the claimed
    // ones are settled too.
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.received.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.claimed, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(seen.declined, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(seen.received, (std::vector<uint32_t>{2, 4}));
    const auto blocks = endpoint.ReceivedBlocks();
    // Four of the five records count as taken; the malformed one is not among them. Each block was
    // freed once, by whichever of the two accepted the packet.
    EXPECT_EQ(blocks.taken, 4u);
    EXPECT_EQ(blocks.freed, 4u);
    EXPECT_EQ(endpoint.Receiver()->HeldCount(), 0u);
}

TEST(EndpointReceive, DeclinedPacketsWaitInTheHoldingQueue) {
    const std::string me = UniqueName("EpHold"), other = UniqueName("EpHoldNoCb");
    TestEndpoint endpoint, withoutCallback;
    CallbackLog log(&endpoint);
    // The log declines packets of kind 7 but still records them, which is why three entries are
    // awaited below though only one is accepted.
    log.SetKeep([](uint32_t kind) { return kind == 7; });
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    ASSERT_EQ(withoutCallback.CreateEndpoint(other.c_str(), 1024, NAME_SHARED, nullptr, nullptr),
              0);

    std::vector<uint8_t> data = Bytes(3, 5);
    ASSERT_EQ(withoutCallback.Send(7, 1, me.c_str(), data.data(), 3), 0);
    ASSERT_EQ(withoutCallback.Send(7, 2, me.c_str(), data.data(), 3), 0);
    ASSERT_EQ(withoutCallback.Send(1, 3, me.c_str(), data.data(), 3), 0);
    ASSERT_EQ(endpoint.Send(1, 4, other.c_str(), data.data(), 3), 0);
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 3));
    // Records are taken in order: the two declined ones came first.
    EXPECT_EQ(endpoint.Receiver()->HeldCount(), 2u);
    // Without a callback a packet goes straight to the holding queue and nothing announces it, so
    // the count is polled.
    EXPECT_TRUE(test::WaitUntil([&] { return withoutCallback.Receiver()->HeldCount() == 1; }));

    // Both endpoints are closed with packets still held, so closing has to cope with a holding
    // queue that is not empty.
    endpoint.CloseEndpoint();
    withoutCallback.CloseEndpoint();
    EXPECT_EQ(endpoint.Receiver(), nullptr);
}

TEST(EndpointReceive, DamagedOwnSegmentIsTracedAndSurvived) {
    TestEndpoint endpoint, sender;
    CallbackLog log(&endpoint);
    const std::string me = UniqueName("EpDamaged");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
              0);
    ASSERT_EQ(
        sender.CreateEndpoint(UniqueName("EpDmgSend").c_str(), 1024, NAME_SHARED, nullptr, nullptr),
        0);
    // The receiver must be attached to its segment first, so that the damage meets a running
    // reader and not one still starting.
    ASSERT_TRUE(test::WaitUntil([&] { return endpoint.Receiver()->IsAttached(); }));

    // Someone writes nonsense into the header and wakes the receiver.
    CMailbox intruder;
    ASSERT_EQ(intruder.Open(Base(me).c_str(), NAME_SHARED), MAILBOX_OK);
    TraceCapture trace;
    {
        // Under the lock the receiver cannot see one field changed without the other. The block
        // ends before the wait below, since the woken receiver needs this mutex to read.
        MutexGuard lock = intruder.Lock();
        // Tail 12 is the first offset of the data area and plausible; only the head, far beyond
        // the 1088-byte segment, is wrong.
        uint32_t head = 0x7FFFFFF0u, tail = 12;
        std::memcpy(intruder.View() + 4, &head, 4);
        std::memcpy(intruder.View() + 8, &tail, 4);
        ::SetEvent(intruder.EventHandle());
    }
    EXPECT_TRUE(test::WaitForTransportTrace(
        trace, "in CMailbox::Read " + Base(me) + ": queue dropped (head outside the data area)"));
    EXPECT_TRUE(intruder.IsEmpty());

    // After the reset the same mailbox must take and deliver a normal packet without being created
    // anew.
    std::vector<uint8_t> data = Bytes(12, 3);
    ASSERT_EQ(sender.Send(1, 9, me.c_str(), data.data(), 12), 0);
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 1));
    EXPECT_EQ(log.Of(HANDLER_RECEIVED)[0].data, data);
}

TEST(EndpointSend, EndpointThatIsNotOpenRefuses) {
    TestEndpoint never;
    uint8_t byte = 0;
    EXPECT_LT(never.Send(1, 0, "anyone", &byte, 1), 0);
    // Freeing null must be harmless even on an endpoint that was never created.
    never.FreeReceived(nullptr);
    EXPECT_STREQ(never.ReceiverName(), "");

    TestEndpoint closed;
    ASSERT_EQ(
        closed.CreateEndpoint(UniqueName("EpClosed").c_str(), 1024, NAME_SHARED, nullptr, nullptr),
        0);
    closed.CloseEndpoint();
    EXPECT_LT(closed.Send(1, 0, "anyone", &byte, 1), 0);
    EXPECT_EQ(ReceiverExists(UniqueName("EpClosed").c_str()), 0);
}

}  // namespace
}  // namespace zirovu
