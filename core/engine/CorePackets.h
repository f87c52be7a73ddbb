// Packets as the core sees them: one that arrived at one of its receivers,
// one that it sends from one of them, and a request understood from its
// bytes.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/packet/peer/CPeerPacketReader.h"

namespace zirovu::core {

struct CorePrinter;

// One packet as it arrived at one of the core's receivers.
struct IncomingPacket {
    std::string receiver;
    uint32_t kind = 0;
    uint32_t id = 0;
    std::string from;  // the sender's receiver name, at most 31 characters
    std::vector<uint8_t> bytes;
};

// One packet to send from one of the core's receivers.
struct OutgoingPacket {
    std::string from;
    std::string to;
    uint32_t kind = 0;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

// A received packet understood as a request.
struct PreparedRequest {
    bool wellFormed = false;  // a request in the library's exact layout
    bool rightReceiver = false;
    uint32_t type = 0;
    PeerRequest fields;                    // points into the IncomingPacket's bytes
    std::shared_ptr<CorePrinter> printer;  // the printer it is about; null: none or unknown
};

// The 8-byte answer of `type` with `result`, whatever the type's rules.
std::vector<uint8_t> ResultOnlyAnswer(uint32_t type, int32_t result);

}  // namespace zirovu::core
