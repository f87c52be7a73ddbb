// CPeerPacketReader parses, on the service side, the requests that the
// library sends. It serves the core-service simulator and the tests.
#pragma once

#include <cstdint>

#include "PacketTypes.h"

namespace zirovu {

// The fields of one request. Members that the request's type does not carry
// stay 0 / null. Every pointer points into the parsed block.
struct PeerRequest {
    uint32_t type = 0;
    uint32_t processId = 0;      // MSG_INITIALIZE, MSG_RESOLVE_PRINTER
    uint32_t firstStart = 0;     // MSG_INITIALIZE
    uint32_t channel = 0;        // MSG_GET_STATUS, MSG_SEND
    uint32_t channelHandle = 0;  // MSG_SEND, MSG_SET_TRAP_PORT, MSG_GET_TRAP_PORT
    uint32_t trapType = 0;       // MSG_SET_TRAP_PORT

    // MSG_INITIALIZE: the client name's 16-byte field holds no terminator
    // when the name was cut, so it comes with its length (at most 16).
    const char* clientName = nullptr;
    int32_t clientNameLength = 0;

    // MSG_SET_TRAP_PORT, MSG_GET_TRAP_PORT: terminated inside their fields.
    const char* providerReceiver = nullptr;
    const char* secondName = nullptr;  // MSG_SET_TRAP_PORT only

    // The tail text of every request but MSG_INITIALIZE and MSG_RELEASE: the
    // printer name to resolve, or the provider printer name.
    const char* printer = nullptr;

    // MSG_SEND: the data bytes; MSG_SET_TRAP_PORT: the trap-port settings.
    const uint8_t* data = nullptr;
    int32_t dataLength = 0;
};

// Parses request blocks. The reader borrows the block and never copies or
// frees it. A request is accepted only in exactly the layout the library
// builds: fixed sizes match, a bytes field has a positive length, fixed
// names of the trap-port requests hold their NUL, and the tail text's only
// NUL is the block's last byte. Whatever the block says, no pointer in the
// result lies outside it.
//
// Thread safety: not thread-safe; const methods may be called concurrently
// while nothing calls Parse.
class CPeerPacketReader {
  public:
    CPeerPacketReader() = default;
    CPeerPacketReader(const CPeerPacketReader&) = delete;
    CPeerPacketReader& operator=(const CPeerPacketReader&) = delete;

    // Parses `length` bytes at `data` as a packet of transport kind `kind`.
    // Returns true iff kind is PACKET_REQUEST and the block is a well-formed
    // request of a type the library sends. Request() is reset first and,
    // after a failure, must not be used.
    bool Parse(uint32_t kind, const uint8_t* data, int32_t length);

    const PeerRequest& Request() const { return request_; }

  private:
    PeerRequest request_;
};

}  // namespace zirovu
