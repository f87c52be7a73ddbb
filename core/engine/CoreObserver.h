// What a layer around the core (the simulator's faults, request log and
// mailbox gates) may see and change of the core's traffic. The core itself
// calls every hook; without an observer it behaves as the plain service.
//
// Thread safety: hooks are called from the core's receive threads, its
// timer and its delivery threads, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/CorePackets.h"

namespace zirovu::core {

// What becomes of one request.
struct RequestVerdict {
    enum class Action {
        Proceed,  // handled as usual
        Drop,     // neither answered nor acted on
        Result,   // answered with `result` alone, not acted on
    };
    Action action = Action::Proceed;
    int32_t result = 0;
    // The request is handled this much later (its answer and the
    // notifications that follow it come later by as much).
    uint32_t delayMs = 0;
    // Changes the answer bytes before they leave and adds to the log summary.
    std::function<void(std::vector<uint8_t>* answer, std::string* summary)> spoil;
};

class CoreObserver {
  public:
    virtual ~CoreObserver() = default;
    // Every packet, before anything is done with it; may block the receiver
    // that took it (a stopped mailbox).
    virtual void OnReceived(const IncomingPacket&, const PreparedRequest&) {}
    // Every request of kind PACKET_REQUEST; `printer` is null when it
    // concerns none.
    virtual RequestVerdict OnRequest(const IncomingPacket&, const PreparedRequest&) {
        return RequestVerdict();
    }
    // A packet written into its target's mailbox, or not (status: the
    // DeliveryStatus of the transport, or -1 when the core gave it up).
    virtual void OnDelivered(const OutgoingPacket&, int32_t status) { (void)status; }
};

}  // namespace zirovu::core
