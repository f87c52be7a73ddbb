// CPacketWriter builds the request packets that the library sends to the
// core service.
#pragma once

#include <cstdint>

#include "PacketBytes.h"
#include "PacketTypes.h"

namespace zirovu {

// One outgoing packet. Each Build frees the packet of the previous build,
// then makes exactly one allocation of exactly the new packet's size. On an
// encode error (a refused argument, a size beyond 2^31 - 1 or a failed
// allocation) Build returns false and the writer holds no packet: Buffer()
// is null and Length() 0.
//
// Text arguments are NUL-terminated 8-bit texts and must not be null (pass
// "" where there is none); a null text is an encode error. Fixed names of
// the trap-port requests must have at most 15 characters; a longer one is an
// encode error, never cut.
//
// Thread safety: not thread-safe. A writer belongs to one call of one
// operation; the transport copies the buffer, so the writer may be destroyed
// once the request has been handed over.
class CPacketWriter {
  public:
    CPacketWriter() = default;
    CPacketWriter(const CPacketWriter&) = delete;
    CPacketWriter& operator=(const CPacketWriter&) = delete;

    // MSG_INITIALIZE, 28 bytes. The client name is copied with zero padding
    // into its 16-byte field; a name of 16 characters or more is cut to 16
    // bytes and carries no terminator.
    bool BuildInitialize(uint32_t processId, const char* clientName, uint32_t firstStart);

    // MSG_RELEASE, 4 bytes: the type code alone.
    bool BuildRelease();

    // MSG_RESOLVE_PRINTER, 9 + strlen(printerName) bytes.
    bool BuildResolvePrinter(uint32_t processId, const char* printerName);

    // MSG_GET_DEVICE_ID, 5 + strlen(providerPrinter) bytes.
    bool BuildGetDeviceID(const char* providerPrinter);

    // MSG_GET_AVAILABLE_CHANNEL, 5 + strlen(providerPrinter) bytes.
    bool BuildGetAvailableChannel(const char* providerPrinter);

    // MSG_GET_STATUS, 9 + strlen(providerPrinter) bytes.
    bool BuildGetStatus(const char* providerPrinter, uint32_t channel);

    // MSG_SEND, 17 + length + strlen(providerPrinter) bytes. Returns false if
    // data is null or length is not positive.
    bool BuildSend(const char* providerPrinter, const uint8_t* data, int32_t length,
                   uint32_t channel, uint32_t channelHandle);

    // MSG_SET_TRAP_PORT, 49 + settingsLength + strlen(providerPrinter) bytes
    // (93 + strlen for the 44-byte settings block). A null secondName writes
    // an empty name. Returns false if settings is null, settingsLength is not
    // positive, or a fixed name has more than 15 characters.
    bool BuildSetTrapPort(uint32_t channelHandle, const char* providerReceiver,
                          const char* providerPrinter, uint32_t trapType, const uint8_t* settings,
                          int32_t settingsLength, const char* secondName);

    // MSG_GET_TRAP_PORT, 25 + strlen(providerPrinter) bytes. Returns false if
    // the provider receiver name has more than 15 characters.
    bool BuildGetTrapPort(uint32_t channelHandle, const char* providerReceiver,
                          const char* providerPrinter);

    // The packet of the last successful build; null when there is none.
    const uint8_t* Buffer() const { return block_.Data(); }
    // Its length in bytes; 0 when there is none.
    int32_t Length() const { return block_.Length(); }
    // Type code and kind of the last build attempt (0 before the first).
    uint32_t Type() const { return type_; }
    PacketKind Kind() const { return kind_; }

  private:
    // Starts a build: frees the previous packet, records kind and type, and
    // allocates `size` bytes. Returns true iff the library builds `type` as
    // `kind` and the allocation succeeded.
    bool Begin(PacketKind kind, uint32_t type, uint64_t size);

    // Records a build attempt whose arguments were refused; always false.
    bool Refuse(uint32_t type);

    // Ends a build. Returns true iff the cursor filled the block exactly;
    // otherwise frees the block.
    bool Finish(const packet_bytes::CFieldCursor& cursor);

    // Common body of the two requests made of the type code and a tail text.
    bool BuildPrinterOnly(uint32_t type, const char* providerPrinter);

    packet_bytes::CPacketBlock block_;
    uint32_t type_ = 0;
    PacketKind kind_ = static_cast<PacketKind>(0);
};

}  // namespace zirovu
