// The mailbox ring over arbitrary segment contents and arbitrary sequences of
// writes, reads, resets and foreign scribbles. The segment is a heap block of
// exactly the mapped size, so AddressSanitizer catches any access outside it.
//
// While the queue is known to be consistent (a fresh segment, or a segment
// that passed the full check), a model queue is kept: every read must return
// the oldest written payload, an empty mailbox must take any record that is
// not too large, and the full check must pass after every step. Whatever the
// contents, a successful write must leave its record inside the segment as
// the youngest one, and a dropped queue must be empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "MailboxRing.h"

using zirovu::MailboxRing;
using zirovu::RingFault;

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

uint32_t Load(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Rebuilds the model from a queue that passed the full check.
std::deque<std::vector<uint8_t>> Collect(const uint8_t* base, uint32_t head, uint32_t tail) {
    std::deque<std::vector<uint8_t>> model;
    if (head == 0) return model;
    for (uint32_t r = head;; r = Load(base + r + 4)) {
        uint32_t length = Load(base + r);
        model.emplace_back(base + r + 8, base + r + 8 + length);
        if (r == tail) break;
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t mapped = in.ConsumeIntegralInRange<size_t>(0, 2048);
    std::unique_ptr<uint8_t[]> segment(new uint8_t[mapped]);
    std::memset(segment.get(), 0, mapped);

    uint32_t total;
    bool consistent;
    std::deque<std::vector<uint8_t>> model;
    if (in.ConsumeBool()) {
        // A segment as this library creates it.
        total = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(mapped));
        MailboxRing fresh(segment.get(), mapped, total);
        fresh.Initialise();
        consistent = fresh.IsUsable();
    } else {
        // Whatever another process left there; the size is read once from
        // the header, as an opener does.
        std::vector<uint8_t> contents = in.ConsumeBytes<uint8_t>(mapped);
        if (!contents.empty()) std::memcpy(segment.get(), contents.data(), contents.size());
        total = mapped >= 4 ? Load(segment.get()) : 0;
        if (in.ConsumeBool()) total = in.ConsumeIntegral<uint32_t>();
        consistent = false;
    }
    MailboxRing ring(segment.get(), mapped, total);
    // Up to a little more than fits, but never a huge block for a huge total.
    const uint32_t writeLimit = static_cast<uint32_t>(std::min<size_t>(total, mapped) + 16);
    if (!consistent && ring.Check() == RingFault::None) {
        model = Collect(segment.get(), ring.LoadHead(), ring.LoadTail());
        consistent = true;
    }

    // Records are handed out at most once: without a write or a scribble in
    // between, no more records can be read than fit side by side.
    uint32_t readsSinceChange = 0;
    const uint32_t mostRecords =
        ring.IsUsable() ? (total - zirovu::kSegmentHeaderSize) / zirovu::kRecordHeaderSize : 0;

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {
                const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, writeLimit);
                std::vector<uint8_t> payload(n, in.ConsumeIntegral<uint8_t>());
                if (n > 0) payload[n - 1] ^= 0x5A;
                const MailboxRing::WriteOutcome w = ring.Write(payload.data(), n);
                if (ring.IsUsable() && n > total - zirovu::kSegmentOverhead) {
                    Require(w.code == zirovu::MAILBOX_TOO_LARGE, "too large not refused");
                }
                if (w.code == zirovu::MAILBOX_OK) {
                    Require(w.offset >= 12 && w.offset + 8 + uint64_t{n} <= total,
                            "record outside the segment");
                    Require(ring.LoadTail() == w.offset, "new record is not the tail");
                    Require(ring.LoadHead() != 0, "head not set");
                    Require(Load(segment.get() + w.offset) == n, "length field");
                    Require(Load(segment.get() + w.offset + 4) == 0, "youngest has a next");
                    Require(
                        n == 0 || std::memcmp(segment.get() + w.offset + 8, payload.data(), n) == 0,
                        "payload");
                    if (consistent) model.push_back(payload);
                    readsSinceChange = 0;
                } else if (consistent) {
                    Require(w.code != zirovu::MAILBOX_CORRUPT, "own queue called corrupt");
                    Require(w.code != zirovu::MAILBOX_FULL || !model.empty(),
                            "empty mailbox refused a record that fits");
                }
                break;
            }
            case 1: {
                const MailboxRing::ReadOutcome r = ring.Read(std::malloc);
                if (r.code >= 0) {
                    Require(static_cast<uint32_t>(r.code) <= total - zirovu::kSegmentOverhead,
                            "read more than a record can hold");
                    Require(++readsSinceChange <= mostRecords, "a record was handed out twice");
                    if (consistent) {
                        Require(!model.empty(), "read from an empty queue");
                        Require(model.front().size() == static_cast<size_t>(r.code) &&
                                    (r.code == 0 ||
                                     std::memcmp(model.front().data(), r.data, r.code) == 0),
                                "read is not the oldest record");
                        Require(r.resetEvent == (model.size() == 1), "event rule");
                        model.pop_front();
                    }
                } else if (r.code == zirovu::MAILBOX_CORRUPT) {
                    Require(!consistent, "own queue dropped");
                    Require(ring.LoadHead() == 0 && ring.LoadTail() == 0, "drop left records");
                    Require(!ring.HasHeader() || r.resetEvent, "drop keeps the event");
                } else {
                    Require(r.code == zirovu::MAILBOX_EMPTY, "unexpected read code");
                    Require(!consistent || model.empty(), "records lost");
                }
                std::free(r.data);
                break;
            }
            case 2:
                ring.Reset();
                model.clear();
                break;
            case 3: {
                // Another process scribbles over the segment.
                if (mapped < 4) break;
                const size_t at = in.ConsumeIntegralInRange<size_t>(0, mapped - 4);
                const uint32_t value = in.ConsumeIntegral<uint32_t>();
                std::memcpy(segment.get() + at, &value, 4);
                readsSinceChange = 0;
                consistent = false;
                model.clear();
                break;
            }
            default:
                if (consistent) Require(ring.Check() == RingFault::None, "queue inconsistent");
                break;
        }
        if (consistent) {
            Require(ring.Check() == RingFault::None, "queue inconsistent after a step");
            Require((ring.LoadHead() == 0) == model.empty(), "head disagrees with the model");
        } else if (ring.Check() == RingFault::None) {
            model = Collect(segment.get(), ring.LoadHead(), ring.LoadTail());
            consistent = true;
        }
    }
    return 0;
}
