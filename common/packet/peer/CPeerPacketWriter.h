// CPeerPacketWriter builds the packets that the core service sends to the
// library: answers to its requests and unsolicited notifications. It serves
// the core-service simulator and the tests; the library itself never builds
// these packets.
#pragma once

#include <cstdint>

#include "PacketBytes.h"
#include "PacketTypes.h"

namespace zirovu {

// One channel of the MSG_GET_AVAILABLE_CHANNEL answer. On the wire each
// record takes CHANNEL_RECORD_SIZE bytes; the bytes after the mode are
// written as zeros.
struct PeerChannelRecord {
    uint32_t chan;
    uint16_t mode;
};

// One outgoing answer or notification of the service side. Like the
// library's writer: each Build frees the previous packet and makes exactly
// one allocation of exactly the new packet's size; on failure Build returns
// false and the writer holds no packet. Only well-formed packets are built;
// a test that needs a broken block writes its bytes itself.
//
// Texts must not be null (pass ""). Fixed names must have at most 15
// characters.
//
// Thread safety: not thread-safe; one writer per packet being built.
class CPeerPacketWriter {
  public:
    CPeerPacketWriter() = default;
    CPeerPacketWriter(const CPeerPacketWriter&) = delete;
    CPeerPacketWriter& operator=(const CPeerPacketWriter&) = delete;

    // --- Answers (kind PACKET_ANSWER) ---

    // The 8-byte answer made of the type code and `result` alone: the answer
    // to MSG_INITIALIZE and MSG_SEND, and any failure answer (a negative
    // result, or 0 for the answers whose result counts the payload). Returns
    // false for a type the library does not read as an answer.
    bool BuildResultAnswer(uint32_t type, int32_t result);

    bool BuildInitializeAnswer(int32_t result);
    bool BuildSendAnswer(int32_t result);

    // MSG_RESOLVE_PRINTER answer. For result >= 0 both names follow
    // (providerReceiver at most 15 characters); for result < 0 the answer is
    // the 8-byte prefix and the names are not read (they may be null).
    bool BuildResolvePrinterAnswer(int32_t result, const char* providerReceiver,
                                   const char* providerPrinter);

    // MSG_GET_DEVICE_ID answer with result = length and `length` bytes. A
    // length <= 0 gives the 8-byte answer with that result.
    bool BuildDeviceIDAnswer(const uint8_t* deviceId, int32_t length);

    // MSG_GET_AVAILABLE_CHANNEL answer with result = count and `count`
    // records. A count <= 0 gives the 8-byte answer with that result.
    bool BuildAvailableChannelAnswer(const PeerChannelRecord* records, int32_t count);

    // MSG_GET_STATUS answer with result = length and `length` status bytes.
    // A length <= 0 gives the 8-byte answer with that result.
    bool BuildStatusAnswer(const uint8_t* status, int32_t length);

    // MSG_SET_TRAP_PORT answer. For result >= 0 the answer carries `extra`
    // as 4 more bytes after the result (12 bytes in all); for result < 0 it
    // is the 8-byte prefix.
    bool BuildSetTrapPortAnswer(int32_t result, uint32_t extra = 0);

    // MSG_GET_TRAP_PORT answer with result = count x TRAP_PORT_RECORD_SIZE,
    // the count and `count` records of TRAP_PORT_RECORD_SIZE bytes. A count of
    // 0 gives the 8-byte answer with result 0; a negative count, or one whose
    // records do not fit a packet, is refused. For a failure status use
    // BuildResultAnswer.
    bool BuildGetTrapPortAnswer(const uint8_t* records, int32_t count);

    // --- Notifications (kind PACKET_NOTIFICATION) ---

    // MSG_RECEIVE_DATA: data length or failure n, channel handle, and for
    // n > 0 the n data bytes.
    bool BuildReceiveData(uint32_t channelHandle, int32_t n, const uint8_t* data);

    // MSG_TRAP_DATA: a fixed name (at most 15 characters), channel handle,
    // trap type, `textLength` text bytes (m >= 0, written as given, no
    // terminator added) and, for dataLength > 0, the trap data. A negative
    // dataLength is written as such and carries no data.
    bool BuildTrapData(const char* name, uint32_t channelHandle, uint32_t trapType,
                       const char* text, int32_t textLength, const uint8_t* data,
                       int32_t dataLength);

    // MSG_IGNORED_NOTIFICATION: three integers and a tail text.
    bool BuildIgnoredNotification(int32_t first, int32_t second, int32_t third, const char* text);

    // MSG_RELEASE as a notification: the type code alone.
    bool BuildReleaseNotification();

    // The packet of the last successful build; null when there is none.
    const uint8_t* Buffer() const { return block_.Data(); }
    // Its length in bytes; 0 when there is none.
    int32_t Length() const { return block_.Length(); }
    // Type code and kind of the last build attempt (0 before the first).
    uint32_t Type() const { return type_; }
    PacketKind Kind() const { return kind_; }

  private:
    // Frees the previous packet, records kind and type and allocates `size`
    // bytes. Returns true iff the allocation succeeded.
    bool Begin(PacketKind kind, uint32_t type, uint64_t size);
    bool Refuse(PacketKind kind, uint32_t type);
    bool Finish(const packet_bytes::CFieldCursor& cursor);

    // Answer whose result counts `count` records of `recordSize` bytes that
    // follow it.
    bool BuildCountedAnswer(uint32_t type, const void* payload, int32_t count, int32_t recordSize);

    packet_bytes::CPacketBlock block_;
    uint32_t type_ = 0;
    PacketKind kind_ = static_cast<PacketKind>(0);
};

}  // namespace zirovu
