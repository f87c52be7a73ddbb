// How much the core may put into a receiver's mailbox in one record: read
// from the segment's own header (its total, written once by whoever made
// it), so that a client whose mailbox is smaller or larger than the
// library's default gets data cut to its own size, in either mode.
//
// Thread safety: free functions without state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zirovu::core {

// A segment's 12-byte header plus one record's 8-byte header: a segment of
// total T takes one record of T - kSegmentOverhead bytes when empty.
constexpr uint32_t kSegmentOverhead = 20;

// The segment total that holds one packet of `payloadRoom` bytes behind
// its transport header (the library's rule for its own mailbox).
uint32_t SegmentTotalFor(uint32_t payloadRoom);

// The total of receiver `name`'s segment as its header says; 0 when the
// segment cannot be opened or its header cannot hold one transport header.
uint32_t ReadSegmentTotal(const std::string& name);

// The packet bytes (behind the transport header) that fit a segment of
// `total`; 0 when none fit.
uint32_t PayloadRoomOf(uint32_t total);

// The data bytes that one MSG_RECEIVE_DATA may carry into a mailbox of
// `payloadRoom` packet bytes: what is left after the packet's own fields,
// at least one byte, so that pieces always make progress.
size_t ReceivePieceBytes(uint32_t payloadRoom);

}  // namespace zirovu::core
