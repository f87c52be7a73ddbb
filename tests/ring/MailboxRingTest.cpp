// Placement, reading and checking of the record queue in a mailbox segment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "MailboxRing.h"

namespace zirovu {
namespace {

// A segment in plain memory with helpers to lay records out by hand.
class Segment {
  public:
    explicit Segment(uint32_t total, size_t mapped = 0)
        : m_bytes(mapped != 0 ? mapped : total, 0xEE),
          m_ring(m_bytes.data(), m_bytes.size(), total) {
        m_ring.Initialise();
    }

    MailboxRing& Ring() { return m_ring; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    uint32_t Get(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, &m_bytes[offset], 4);
        return v;
    }
    void Set(uint32_t offset, uint32_t value) { std::memcpy(&m_bytes[offset], &value, 4); }
    uint32_t Head() const { return Get(4); }
    uint32_t Tail() const { return Get(8); }

    // Lays out a queue whose records sit at the given offsets (oldest first)
    // with the given payload lengths; payload bytes are the record's index.
    void Lay(const std::vector<std::pair<uint32_t, uint32_t>>& records) {
        for (size_t i = 0; i < records.size(); ++i) {
            uint32_t at = records[i].first;
            Set(at, records[i].second);
            Set(at + 4, i + 1 < records.size() ? records[i + 1].first : 0);
            std::memset(&m_bytes[at + 8], static_cast<int>(i), records[i].second);
        }
        Set(4, records.empty() ? 0 : records.front().first);
        Set(8, records.empty() ? 0 : records.back().first);
    }

  private:
    std::vector<uint8_t> m_bytes;
    MailboxRing m_ring;
};

std::vector<uint8_t> Payload(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    return p;
}

// Reads one record; returns its payload, or fails the test.
std::vector<uint8_t> ReadOne(MailboxRing& ring) {
    MailboxRing::ReadOutcome r = ring.Read(std::malloc);
    EXPECT_GE(r.code, 0) << RingFaultText(r.fault);
    if (r.code < 0) return {};
    std::vector<uint8_t> payload(r.data, r.data + r.code);
    std::free(r.data);
    return payload;
}

void* FailingAlloc(size_t) {
    return nullptr;
}

TEST(MailboxRingSize, LargestRecordFitsAnEmptyMailboxAndOneByteMoreNever) {
    Segment s(1000);
    std::vector<uint8_t> big = Payload(980, 3);
    MailboxRing::WriteOutcome w = s.Ring().Write(big.data(), 980);
    ASSERT_EQ(w.code, MAILBOX_OK);
    EXPECT_EQ(w.offset, 12u);  // ends exactly at the end of the segment
    EXPECT_EQ(s.Ring().Check(), RingFault::None);
    EXPECT_EQ(ReadOne(s.Ring()), big);

    // Too large is decided before the segment is looked at: even garbage in
    // head and tail does not matter, and nothing is written.
    Segment t(1000);
    t.Set(4, 0xFFFFFFFF);
    t.Set(8, 0xFFFFFFFF);
    std::vector<uint8_t> before = t.Bytes();
    std::vector<uint8_t> tooBig = Payload(981, 3);
    EXPECT_EQ(t.Ring().Write(tooBig.data(), 981).code, MAILBOX_TOO_LARGE);
    EXPECT_EQ(t.Bytes(), before);
}

TEST(MailboxRingSize, UsableTotals) {
    struct Case {
        uint32_t total;
        size_t mapped;
        bool usable;
    } cases[] = {
        {20, 20, true},
        {19, 4096, false},
        {4096, 4096, true},
        {4097, 4096, false},
        {0, 4096, false},
        {0x7FFFFFFF, 0xFFFFFFFF, true},
        {0x80000000, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MailboxRing::IsUsableTotal(c.total, c.mapped), c.usable)
            << c.total << " in " << c.mapped;
    }
}

TEST(MailboxRingPlacement, EmptyQueueStartsAtTheFront) {
    Segment s(200);
    std::vector<uint8_t> a = Payload(30, 1), b = Payload(40, 2), c = Payload(5, 9);
    ASSERT_EQ(s.Ring().Write(a.data(), 30).offset, 12u);
    ASSERT_EQ(s.Ring().Write(b.data(), 40).offset, 50u);
    EXPECT_EQ(ReadOne(s.Ring()), a);
    EXPECT_EQ(ReadOne(s.Ring()), b);
    ASSERT_EQ(s.Head(), 0u);
    // The previous records ended at 98; an empty queue starts at 12 again.
    MailboxRing::WriteOutcome w = s.Ring().Write(c.data(), 5);
    ASSERT_EQ(w.code, MAILBOX_OK);
    EXPECT_EQ(w.offset, 12u);
    EXPECT_EQ(s.Head(), 12u);
    EXPECT_EQ(s.Tail(), 12u);
}

TEST(MailboxRingPlacement, WrappedAndUnwrappedQueues) {
    using Layout = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        Layout records;  // oldest first, in a 200-byte segment
        uint32_t n;
        int32_t code;
        uint32_t offset;
    } cases[] = {
        // Wrapped (tail 12 < head 100): free space from 30 up to 100.
        {"wrapped, ends exactly at the head record",
         {{100, 20}, {128, 10}, {12, 10}},
         62,
         MAILBOX_OK,
         30},
        {"wrapped, one byte past the head record",
         {{100, 20}, {128, 10}, {12, 10}},
         63,
         MAILBOX_FULL,
         0},
        // Not wrapped: head 100, tail record ends at 166.
        {"unwrapped, ends exactly at the end of the segment",
         {{100, 10}, {118, 40}},
         26,
         MAILBOX_OK,
         166},
        {"unwrapped, too long for the end, goes to the front",
         {{100, 10}, {118, 40}},
         27,
         MAILBOX_OK,
         12},
        {"unwrapped, at the front ending exactly at the head",
         {{100, 10}, {118, 40}},
         80,
         MAILBOX_OK,
         12},
        {"unwrapped, fits nowhere", {{100, 10}, {118, 40}}, 81, MAILBOX_FULL, 0},
        // A single record: head = tail.
        {"single record, behind it", {{100, 10}}, 74, MAILBOX_OK, 118},
        {"single record, at the front", {{100, 10}}, 75, MAILBOX_OK, 12},
        {"single record, no room", {{100, 10}}, 81, MAILBOX_FULL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment s(200);
        s.Lay(c.records);
        ASSERT_EQ(s.Ring().Check(), RingFault::None);
        std::vector<uint8_t> before = s.Bytes();
        std::vector<uint8_t> payload = Payload(c.n, 0x40);
        MailboxRing::WriteOutcome w = s.Ring().Write(payload.data(), c.n);
        ASSERT_EQ(w.code, c.code);
        if (c.code != MAILBOX_OK) {
            EXPECT_EQ(s.Bytes(), before);
            continue;
        }
        EXPECT_EQ(w.offset, c.offset);
        EXPECT_EQ(s.Tail(), c.offset);
        EXPECT_EQ(s.Head(), c.records.front().first);
        EXPECT_EQ(s.Get(c.records.back().first + 4), c.offset);  // old tail points at it
        EXPECT_EQ(s.Ring().Check(), RingFault::None);
        // Everything comes out again in order, the new record last.
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(ReadOne(s.Ring()), std::vector<uint8_t>(c.records[i].second, i));
        }
        EXPECT_EQ(ReadOne(s.Ring()), payload);
        EXPECT_EQ(s.Head(), 0u);
    }
}

TEST(MailboxRingRead, HeadAdvancesAndTheLastRecordEmptiesTheQueue) {
    Segment s(200);
    std::vector<uint8_t> a = Payload(10, 1), b = Payload(0, 0);
    s.Ring().Write(a.data(), 10);
    s.Ring().Write(b.data(), 0);

    MailboxRing::ReadOutcome first = s.Ring().Read(std::malloc);
    ASSERT_EQ(first.code, 10);
    EXPECT_EQ(std::vector<uint8_t>(first.data, first.data + 10), a);
    EXPECT_FALSE(first.resetEvent);  // one record is left: the event stays set
    EXPECT_EQ(s.Head(), 30u);
    EXPECT_EQ(s.Tail(), 30u);
    std::free(first.data);

    MailboxRing::ReadOutcome last = s.Ring().Read(std::malloc);
    ASSERT_EQ(last.code, 0);  // an empty payload still gives a block
    EXPECT_NE(last.data, nullptr);
    EXPECT_TRUE(last.resetEvent);
    EXPECT_EQ(s.Head(), 0u);
    EXPECT_EQ(s.Tail(), 0u);
    EXPECT_EQ(s.Get(0), 200u);
    std::free(last.data);

    MailboxRing::ReadOutcome empty = s.Ring().Read(std::malloc);
    EXPECT_EQ(empty.code, MAILBOX_EMPTY);
    EXPECT_TRUE(empty.resetEvent);
}

TEST(MailboxRingRead, NoMemoryLeavesTheRecordInPlace) {
    Segment s(200);
    std::vector<uint8_t> a = Payload(10, 1);
    s.Ring().Write(a.data(), 10);
    std::vector<uint8_t> before = s.Bytes();
    MailboxRing::ReadOutcome r = s.Ring().Read(FailingAlloc);
    EXPECT_EQ(r.code, MAILBOX_NO_MEMORY);
    EXPECT_FALSE(r.resetEvent);
    EXPECT_EQ(s.Bytes(), before);
    EXPECT_EQ(ReadOne(s.Ring()), a);
}

TEST(MailboxRingCorrupt, ReaderDropsTheQueueAndWriterRefuses) {
    // Each case breaks a valid two-record queue: 12 (L 10) -> 30 (L 20).
    struct Case {
        const char* name;
        std::function<void(Segment&)> breakIt;
        RingFault fault;
        bool writerRefuses;  // the writer's own checks see it
        int delivered;       // records the reader can check and hand out first
    } cases[] = {
        {"head inside the segment header", [](Segment& s) { s.Set(4, 4); },
         RingFault::HeadOutOfRange, true, 0},
        {"head too near the end for a record header", [](Segment& s) { s.Set(4, 193); },
         RingFault::HeadOutOfRange, true, 0},
        {"tail beyond the segment", [](Segment& s) { s.Set(8, 5000); }, RingFault::TailOutOfRange,
         true, 0},
        {"head set, tail 0", [](Segment& s) { s.Set(8, 0); }, RingFault::HeadTailMismatch, true, 0},
        {"tail set, head 0", [](Segment& s) { s.Set(4, 0); }, RingFault::HeadTailMismatch, true, 0},
        {"head record length wraps the offset", [](Segment& s) { s.Set(12, 0xFFFFFFF8); },
         RingFault::RecordOutOfRange, false, 0},
        {"tail record crosses the end", [](Segment& s) { s.Set(30, 163); },
         RingFault::RecordOutOfRange, true, 0},
        {"youngest record points further", [](Segment& s) { s.Set(34, 100); },
         RingFault::TailHasNext, false, 1},
        {"chain ends before the tail", [](Segment& s) { s.Set(16, 0); }, RingFault::ChainEndsEarly,
         false, 0},
        {"next inside the segment header", [](Segment& s) { s.Set(16, 8); },
         RingFault::LinkOutOfRange, false, 0},
        {"next points into the head record", [](Segment& s) { s.Set(16, 20); }, RingFault::Overlap,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment s(200);
        s.Lay({{12, 10}, {30, 20}});
        c.breakIt(s);
        EXPECT_EQ(s.Ring().Check(), c.fault);

        Segment w(200);
        w.Lay({{12, 10}, {30, 20}});
        c.breakIt(w);
        std::vector<uint8_t> before = w.Bytes();
        std::vector<uint8_t> payload = Payload(8, 5);
        MailboxRing::WriteOutcome wo = w.Ring().Write(payload.data(), 8);
        if (c.writerRefuses) {
            EXPECT_EQ(wo.code, MAILBOX_CORRUPT);
            EXPECT_EQ(w.Bytes(), before);
        }

        // The reader may deliver records it could check before the break;
        // it must drop the queue before it would follow the break.
        MailboxRing::ReadOutcome r{};
        int delivered = 0;
        for (; delivered < 3; ++delivered) {
            r = s.Ring().Read(std::malloc);
            std::free(r.data);
            if (r.code < 0) break;
        }
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(r.code, MAILBOX_CORRUPT);
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_TRUE(r.resetEvent);
        EXPECT_EQ(s.Head(), 0u);
        EXPECT_EQ(s.Tail(), 0u);
        EXPECT_EQ(s.Ring().Check(), RingFault::None);
    }
}

TEST(MailboxRingCorrupt, SegmentLargerThanTheMappingIsNeverTouched) {
    // The header claims 5000 bytes, but only 256 are mapped.
    std::vector<uint8_t> bytes(256, 0);
    uint32_t total = 5000, head = 4000, tail = 4000;
    std::memcpy(&bytes[0], &total, 4);
    std::memcpy(&bytes[4], &head, 4);
    std::memcpy(&bytes[8], &tail, 4);
    MailboxRing ring(bytes.data(), bytes.size(), total);
    EXPECT_FALSE(ring.IsUsable());
    uint8_t one = 1;
    EXPECT_EQ(ring.Write(&one, 1).code, MAILBOX_CORRUPT);
    EXPECT_EQ(ring.Check(), RingFault::BadTotal);
    MailboxRing::ReadOutcome r = ring.Read(std::malloc);
    EXPECT_EQ(r.code, MAILBOX_CORRUPT);
    EXPECT_EQ(r.fault, RingFault::BadTotal);
    EXPECT_EQ(ring.LoadHead(), 0u);  // the header itself is mapped: dropped
    EXPECT_EQ(ring.LoadTail(), 0u);
}

TEST(MailboxRingCheck, CircularChainIsCaught) {
    Segment s(200);
    s.Lay({{12, 10}, {30, 10}, {48, 10}});
    s.Set(52, 12);  // youngest points back to the oldest ...
    s.Set(8, 100);  // ... and the tail names a record that is never reached
    s.Set(100, 4);
    s.Set(104, 0);
    EXPECT_EQ(s.Ring().Check(), RingFault::Overlap);
}

TEST(MailboxRingCorrupt, ReaderNeverHandsOutARecordTwice) {
    // A chain that runs back to records already read: without a look at the
    // whole chain the reader would hand them out for ever, and the tail
    // record (where writers append) would never be reached.
    Segment s(200);
    s.Lay({{12, 10}, {30, 10}, {48, 10}, {100, 4}});
    s.Set(52, 12);  // the third record points back to the first
    int handedOut = 0;
    for (int i = 0; i < 10; ++i) {
        MailboxRing::ReadOutcome r = s.Ring().Read(std::malloc);
        std::free(r.data);
        if (r.code < 0) {
            EXPECT_EQ(r.code, MAILBOX_CORRUPT);
            EXPECT_EQ(r.fault, RingFault::Overlap);
            EXPECT_TRUE(r.resetEvent);
            break;
        }
        ++handedOut;
    }
    EXPECT_EQ(handedOut, 2);
    EXPECT_EQ(s.Head(), 0u);
    EXPECT_EQ(s.Tail(), 0u);

    // A queue that wraps round legitimately is read to its end.
    Segment t(200);
    t.Lay({{150, 10}, {170, 10}, {12, 10}, {30, 10}});
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(ReadOne(t.Ring()), std::vector<uint8_t>(10, i));
    EXPECT_EQ(t.Head(), 0u);
}

TEST(MailboxRingFifo, LongMixedSequenceMatchesAQueueModel) {
    Segment s(300);
    std::deque<std::vector<uint8_t>> model;
    uint32_t state = 12345;
    auto next = [&state](uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    };
    int wrapsToFront = 0;
    for (int step = 0; step < 5000; ++step) {
        if (next(100) < 55) {
            uint32_t n = next(120);
            std::vector<uint8_t> p = Payload(n, static_cast<uint8_t>(step));
            MailboxRing::WriteOutcome w = s.Ring().Write(p.data(), n);
            ASSERT_TRUE(w.code == MAILBOX_OK || w.code == MAILBOX_FULL) << step;
            if (w.code == MAILBOX_FULL) {
                ASSERT_FALSE(model.empty()) << "an empty mailbox refused " << n;
            } else {
                if (!model.empty() && w.offset == 12) ++wrapsToFront;
                model.push_back(p);
            }
        } else {
            MailboxRing::ReadOutcome r = s.Ring().Read(std::malloc);
            if (model.empty()) {
                ASSERT_EQ(r.code, MAILBOX_EMPTY) << step;
            } else {
                ASSERT_GE(r.code, 0) << step << ": " << RingFaultText(r.fault);
                EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + r.code), model.front());
                EXPECT_EQ(r.resetEvent, model.size() == 1);
                model.pop_front();
            }
            std::free(r.data);
        }
        ASSERT_EQ(s.Ring().Check(), RingFault::None) << step;
        ASSERT_EQ(s.Head() == 0, model.empty()) << step;
    }
    EXPECT_GT(wrapsToFront, 10);  // the sequence really exercised the wrap
}

TEST(MailboxRingReset, EmptiesTheQueueAndKeepsTheSize) {
    Segment s(200);
    s.Lay({{12, 10}, {30, 20}});
    s.Ring().Reset();
    EXPECT_EQ(s.Head(), 0u);
    EXPECT_EQ(s.Tail(), 0u);
    EXPECT_EQ(s.Get(0), 200u);
    EXPECT_EQ(s.Ring().Read(std::malloc).code, MAILBOX_EMPTY);
}

}  // namespace
}  // namespace zirovu
