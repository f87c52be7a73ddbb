#include "MailboxRing.h"

#include <cstring>

namespace zirovu {

namespace {

constexpr uint32_t kOffsetTotal = 0;
constexpr uint32_t kOffsetHead = 4;
constexpr uint32_t kOffsetTail = 8;
constexpr uint32_t kRecordLength = 0;
constexpr uint32_t kRecordNext = 4;

}  // namespace

const char* RingFaultText(RingFault fault) {
    switch (fault) {
        case RingFault::None:
            return "none";
        case RingFault::BadTotal:
            return "segment size out of range";
        case RingFault::HeadTailMismatch:
            return "only one of head and tail is set";
        case RingFault::HeadOutOfRange:
            return "head outside the data area";
        case RingFault::TailOutOfRange:
            return "tail outside the data area";
        case RingFault::RecordOutOfRange:
            return "record crosses the end of the segment";
        case RingFault::LinkOutOfRange:
            return "next outside the data area";
        case RingFault::TailHasNext:
            return "youngest record has a next";
        case RingFault::ChainEndsEarly:
            return "chain ends before the tail";
        case RingFault::Overlap:
            return "records overlap";
    }
    return "unknown";
}

MailboxRing::MailboxRing(uint8_t* base, size_t mapped, uint32_t total)
    : m_base(base),
      m_mapped(base != nullptr ? mapped : 0),
      m_total(total),
      m_usable(base != nullptr && IsUsableTotal(total, mapped)) {}

bool MailboxRing::IsUsableTotal(uint32_t total, size_t mapped) {
    return total >= kSegmentOverhead && total <= kMaxSegmentTotal &&
           static_cast<size_t>(total) <= mapped;
}

// Byte by byte through a volatile pointer: the compiler may neither read the
// field twice nor assume it unchanged, and the wire order is explicit.
uint32_t MailboxRing::Load(uint32_t offset) const {
    const volatile uint8_t* p = m_base + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void MailboxRing::Store(uint32_t offset, uint32_t value) {
    volatile uint8_t* p = m_base + offset;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t MailboxRing::LoadTotal() const {
    return HasHeader() ? Load(kOffsetTotal) : 0;
}
uint32_t MailboxRing::LoadHead() const {
    return HasHeader() ? Load(kOffsetHead) : 0;
}
uint32_t MailboxRing::LoadTail() const {
    return HasHeader() ? Load(kOffsetTail) : 0;
}

bool MailboxRing::InDataArea(uint32_t r) const {
    // m_total >= 20 when usable, so the subtraction cannot wrap.
    return r >= kSegmentHeaderSize && r <= m_total - kRecordHeaderSize;
}

bool MailboxRing::PayloadFits(uint32_t r, uint32_t length) const {
    // Phrased as a subtraction so that a huge length cannot wrap the sum.
    return length <= m_total - kRecordHeaderSize - r;
}

void MailboxRing::Initialise() {
    if (!m_usable) return;
    Store(kOffsetTotal, m_total);
    Reset();
}

void MailboxRing::RestoreTotal() {
    if (m_usable) Store(kOffsetTotal, m_total);
}

void MailboxRing::Reset() {
    if (!HasHeader()) return;
    Store(kOffsetHead, 0);
    Store(kOffsetTail, 0);
}

MailboxRing::Placement MailboxRing::Place(uint32_t n) const {
    Placement p{MAILBOX_CORRUPT, 0, 0, 0, RingFault::BadTotal};
    if (!m_usable) return p;
    if (n > m_total - kSegmentOverhead) {
        p.code = MAILBOX_TOO_LARGE;
        p.fault = RingFault::None;
        return p;
    }
    const uint32_t head = Load(kOffsetHead);
    const uint32_t tail = Load(kOffsetTail);
    p.head = head;
    p.tail = tail;
    if (tail == 0) {
        if (head != 0) {
            p.fault = RingFault::HeadTailMismatch;
            return p;
        }
        // An empty queue always starts again at the front.
        p.code = MAILBOX_OK;
        p.offset = kSegmentHeaderSize;
        p.fault = RingFault::None;
        return p;
    }
    if (head == 0) {
        p.fault = RingFault::HeadTailMismatch;
        return p;
    }
    if (!InDataArea(head)) {
        p.fault = RingFault::HeadOutOfRange;
        return p;
    }
    if (!InDataArea(tail)) {
        p.fault = RingFault::TailOutOfRange;
        return p;
    }
    const uint32_t tailLength = Load(tail + kRecordLength);
    if (!PayloadFits(tail, tailLength)) {
        p.fault = RingFault::RecordOutOfRange;
        return p;
    }
    const uint32_t end = tail + kRecordHeaderSize + tailLength;  // <= m_total
    const uint32_t need = n + kRecordHeaderSize;                 // <= m_total - 12
    p.fault = RingFault::None;
    if (tail < head) {
        // Wrapped: the free space lies between the tail record and the head.
        if (end > head) {
            p.code = MAILBOX_CORRUPT;
            p.fault = RingFault::Overlap;
        } else if (need <= head - end) {
            p.code = MAILBOX_OK;
            p.offset = end;
        } else {
            p.code = MAILBOX_FULL;
        }
        return p;
    }
    // Not wrapped: room behind the tail up to the end of the segment, else
    // at the front up to the head record.
    if (need <= m_total - end) {
        p.code = MAILBOX_OK;
        p.offset = end;
    } else if (need <= head - kSegmentHeaderSize) {
        p.code = MAILBOX_OK;
        p.offset = kSegmentHeaderSize;
    } else {
        p.code = MAILBOX_FULL;
    }
    return p;
}

MailboxRing::WriteOutcome MailboxRing::Write(const void* data, uint32_t n) {
    const Placement p = Place(n);
    if (p.code != MAILBOX_OK) return WriteOutcome{p.code, 0, p.fault};
    const uint32_t at = p.offset;
    if (n > 0) std::memcpy(m_base + at + kRecordHeaderSize, data, n);
    Store(at + kRecordNext, 0);
    Store(at + kRecordLength, n);
    if (p.tail != 0) Store(p.tail + kRecordNext, at);
    Store(kOffsetTail, at);
    if (p.head == 0) Store(kOffsetHead, at);
    return WriteOutcome{MAILBOX_OK, at, RingFault::None};
}

MailboxRing::ReadOutcome MailboxRing::Read(Allocator alloc) {
    ReadOutcome out{MAILBOX_CORRUPT, nullptr, false, RingFault::BadTotal};
    auto drop = [&](RingFault fault) {
        Reset();
        out.code = MAILBOX_CORRUPT;
        out.resetEvent = HasHeader();
        out.fault = fault;
        return out;
    };
    if (!m_usable) return drop(RingFault::BadTotal);
    const uint32_t head = Load(kOffsetHead);
    const uint32_t tail = Load(kOffsetTail);
    if (head == 0) {
        if (tail != 0) return drop(RingFault::HeadTailMismatch);
        // Empty. The event should not be set now; resetting it keeps a
        // stray signal from waking the reader over and over.
        out.code = MAILBOX_EMPTY;
        out.resetEvent = true;
        out.fault = RingFault::None;
        return out;
    }
    if (tail == 0) return drop(RingFault::HeadTailMismatch);
    if (!InDataArea(head)) return drop(RingFault::HeadOutOfRange);
    if (!InDataArea(tail)) return drop(RingFault::TailOutOfRange);
    const uint32_t length = Load(head + kRecordLength);
    if (!PayloadFits(head, length)) return drop(RingFault::RecordOutOfRange);
    const uint32_t tailLength = Load(tail + kRecordLength);
    if (!PayloadFits(tail, tailLength)) return drop(RingFault::RecordOutOfRange);
    const uint32_t next = Load(head + kRecordNext);
    if (next == 0) {
        if (head != tail) return drop(RingFault::ChainEndsEarly);
    } else {
        if (head == tail) return drop(RingFault::TailHasNext);
        if (!InDataArea(next)) return drop(RingFault::LinkOutOfRange);
        const uint32_t nextLength = Load(next + kRecordLength);
        if (!PayloadFits(next, nextLength)) return drop(RingFault::RecordOutOfRange);
        const uint32_t end = head + kRecordHeaderSize + length;
        const uint32_t nextEnd = next + kRecordHeaderSize + nextLength;
        if (next < end && nextEnd > head) return drop(RingFault::Overlap);
        // A link back towards the front is where a chain may run in circles
        // over records already read, never reaching the tail: walk the whole
        // chain once there. A sound queue links back once per pass round the
        // segment, so the walk costs little.
        if (next < head) {
            const RingFault fault = Check();
            if (fault != RingFault::None) return drop(fault);
        }
    }
    void* block = alloc(length > 0 ? length : 1);
    if (block == nullptr) {
        out.code = MAILBOX_NO_MEMORY;
        out.fault = RingFault::None;
        return out;
    }
    if (length > 0) std::memcpy(block, m_base + head + kRecordHeaderSize, length);
    if (next == 0) {
        Reset();
        out.resetEvent = true;
    } else {
        Store(kOffsetHead, next);
    }
    out.code = static_cast<int32_t>(length);
    out.data = static_cast<uint8_t*>(block);
    out.fault = RingFault::None;
    return out;
}

RingFault MailboxRing::Check() const {
    if (!m_usable) return RingFault::BadTotal;
    const uint32_t head = Load(kOffsetHead);
    const uint32_t tail = Load(kOffsetTail);
    if (head == 0 && tail == 0) return RingFault::None;
    if (head == 0 || tail == 0) return RingFault::HeadTailMismatch;
    if (!InDataArea(head)) return RingFault::HeadOutOfRange;
    if (!InDataArea(tail)) return RingFault::TailOutOfRange;
    // Offsets rise from head to the end of the segment, then at most once
    // start again at the front and rise up to the head record; so the walk
    // ends after at most two passes over the segment.
    bool wrapped = false;
    uint32_t r = head;
    for (;;) {
        const uint32_t length = Load(r + kRecordLength);
        if (!PayloadFits(r, length)) return RingFault::RecordOutOfRange;
        const uint32_t end = r + kRecordHeaderSize + length;
        if (wrapped && end > head) return RingFault::Overlap;
        const uint32_t next = Load(r + kRecordNext);
        if (r == tail) return next == 0 ? RingFault::None : RingFault::TailHasNext;
        if (next == 0) return RingFault::ChainEndsEarly;
        if (!InDataArea(next)) return RingFault::LinkOutOfRange;
        if (next < end) {
            if (next >= r || wrapped) return RingFault::Overlap;
            wrapped = true;
        }
        r = next;
    }
}

}  // namespace zirovu
