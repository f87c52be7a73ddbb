// The record queue inside a mailbox segment, over plain bytes: where a new
// record goes, taking the oldest record out, emptying the queue, and checking
// a segment that another process may have written. No Windows here, so that
// the arithmetic is unit tested and fuzzed natively; CMailbox adds the named
// mutex and event around it.
//
// Segment layout, every field an unsigned 32-bit little-endian integer:
//
//   offset 0  total   size of the whole segment in bytes
//   offset 4  head    offset of the oldest record, 0 when the queue is empty
//   offset 8  tail    offset of the youngest record, 0 when the queue is empty
//   offset 12 ...     records: { length L, next (0 for the youngest), L bytes }
//
// The segment is shared with processes that may be broken or hostile, and
// may change while we look at it. So every operation reads each header field
// it needs exactly once into a local, checks every offset and length against
// the segment size and the mapped size before using it, and never touches a
// byte outside [base, base + mapped). A writer refuses a segment whose header
// does not make sense; a reader drops such a queue (head = tail = 0).
//
// Thread safety: none. The caller serialises all operations on one segment
// (CMailbox holds the segment's named mutex around each of them).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zirovu {

// Results of the mailbox operations. Negative codes stay inside the
// transport; the endpoint maps them to delivery statuses and transport codes.
enum MailboxCode : int32_t {
    MAILBOX_OK = 0,
    MAILBOX_TOO_LARGE = -1,     // the record could never fit
    MAILBOX_FULL = -2,          // no room at the moment
    MAILBOX_EMPTY = -3,         // nothing to read
    MAILBOX_NO_MEMORY = -4,     // the copy could not be allocated; the record stays
    MAILBOX_CORRUPT = -5,       // the segment breaks the layout: a writer wrote nothing,
                                // a reader dropped the queue
    MAILBOX_BUSY = -6,          // a writer with a lock time-out did not get the mutex in time
    MAILBOX_FAILED = -7,        // a kernel object could not be created, opened or mapped
    MAILBOX_EXISTS = -9,        // a receiver of this name exists
    MAILBOX_NO_RECEIVER = -10,  // the receiver's mutex does not exist
};

constexpr uint32_t kSegmentHeaderSize = 12;
constexpr uint32_t kRecordHeaderSize = 8;
// Segment header plus one record header: a segment of total bytes takes one
// record of total - kSegmentOverhead bytes when it is empty.
constexpr uint32_t kSegmentOverhead = kSegmentHeaderSize + kRecordHeaderSize;
// Lengths are handed out as signed 32-bit values, so no segment may be larger.
constexpr uint32_t kMaxSegmentTotal = 0x7FFFFFFFu;

// What is wrong with a segment, for the trace line of whoever found it.
enum class RingFault {
    None,
    BadTotal,          // total below 20, above the mapped size or above kMaxSegmentTotal
    HeadTailMismatch,  // exactly one of head and tail is 0
    HeadOutOfRange,    // head outside the data area
    TailOutOfRange,    // tail outside the data area
    RecordOutOfRange,  // a record's payload would cross the end of the segment
    LinkOutOfRange,    // a next offset outside the data area
    TailHasNext,       // the youngest record points further
    ChainEndsEarly,    // a record before the tail has no next
    Overlap,           // two records share bytes, or the chain runs in circles
};

// Short English text of a fault, for trace lines.
const char* RingFaultText(RingFault fault);

class MailboxRing {
  public:
    // base: first byte of the segment; mapped: how many bytes from base may
    // be touched; total: the segment size the caller works with (its own
    // choice when it created the segment, the header's value read once when
    // it opened it). Nothing is read or written here.
    MailboxRing(uint8_t* base, size_t mapped, uint32_t total);

    // Returns true iff a segment of total bytes lies within mapped bytes and
    // is large enough to hold a record: 20 <= total <= mapped, and total is
    // not above kMaxSegmentTotal.
    static bool IsUsableTotal(uint32_t total, size_t mapped);

    // Returns true iff the segment header can be touched at all (mapped >= 12).
    bool HasHeader() const { return m_mapped >= kSegmentHeaderSize; }
    // Returns true iff IsUsableTotal(total, mapped) held at construction.
    bool IsUsable() const { return m_usable; }
    uint32_t Total() const { return m_total; }

    // One read of a header field; 0 when there is no header.
    uint32_t LoadTotal() const;
    uint32_t LoadHead() const;
    uint32_t LoadTail() const;

    // Writes total and empties the queue: a new segment. Requires IsUsable().
    void Initialise();

    // Empties the queue (head = tail = 0); the owner then resets its event.
    // Does nothing without a header.
    void Reset();

    // Writes total into the header and leaves the queue alone: the owner puts
    // back a size that another process overwrote. Does nothing unless
    // IsUsable().
    void RestoreTotal();

    // Where a record of n payload bytes would go, from one snapshot of head,
    // tail and the tail record; writes nothing.
    struct Placement {
        int32_t code;     // MAILBOX_OK, _TOO_LARGE, _FULL or _CORRUPT
        uint32_t offset;  // where the record goes, when code is MAILBOX_OK
        uint32_t head;    // the snapshot the decision was made on
        uint32_t tail;
        RingFault fault;  // why, when code is MAILBOX_CORRUPT
    };
    Placement Place(uint32_t n) const;

    // Appends a record of n bytes. On MAILBOX_OK the writer then sets the
    // owner's event. On any other code nothing was written.
    struct WriteOutcome {
        int32_t code;  // MAILBOX_OK, _TOO_LARGE, _FULL or _CORRUPT
        uint32_t offset;
        RingFault fault;
    };
    WriteOutcome Write(const void* data, uint32_t n);

    // Takes the oldest record out into a block from alloc(length) (alloc(1)
    // for an empty payload). A corrupt queue is dropped; where the oldest
    // record links back towards the front, the whole chain is checked first,
    // so that no record is ever handed out twice.
    using Allocator = void* (*)(size_t);
    struct ReadOutcome {
        int32_t code;     // payload length (>= 0), MAILBOX_EMPTY, _NO_MEMORY or _CORRUPT
        uint8_t* data;    // the block from alloc, when code >= 0
        bool resetEvent;  // the queue is empty now: the owner resets its event
        RingFault fault;  // why, when code is MAILBOX_CORRUPT
    };
    ReadOutcome Read(Allocator alloc);

    // Walks the whole queue from head to tail. Returns RingFault::None iff
    // the segment keeps every rule of the layout: head and tail both 0 or
    // both in the data area; following next from head reaches tail, whose
    // next is 0; no record crosses the end of the segment; records do not
    // overlap and wrap round to the front at most once.
    RingFault Check() const;

  private:
    uint32_t Load(uint32_t offset) const;
    void Store(uint32_t offset, uint32_t value);
    // Returns true iff a record header at r lies in the data area.
    bool InDataArea(uint32_t r) const;
    // Returns true iff a payload of length bytes behind a record header at
    // r (already InDataArea) ends inside the segment.
    bool PayloadFits(uint32_t r, uint32_t length) const;

    uint8_t* m_base;
    size_t m_mapped;
    uint32_t m_total;
    bool m_usable;
};

}  // namespace zirovu
