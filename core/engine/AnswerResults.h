// The negative results the core puts into its answers when it cannot serve
// a request. The library tests printer-access answers only for their sign;
// trap-port answers reach the application through its status mapping, in
// which 0xFF030002 is a time-out.
//
// Thread safety: constants and a pure function.
#pragma once

#include <cstdint>

#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

// A request at the wrong receiver, a channel the printer does not offer.
constexpr int32_t kResultNotServed = -1;
constexpr int32_t kResultUnreachable = static_cast<int32_t>(0xFF030001u);
constexpr int32_t kResultTimedOut = static_cast<int32_t>(0xFF030002u);
constexpr int32_t kResultProtocolError = static_cast<int32_t>(0xFF030003u);
constexpr int32_t kResultBroken = static_cast<int32_t>(0xFF030004u);
// A per-client limit (channels, registrations, clients) is reached.
constexpr int32_t kResultLimit = static_cast<int32_t>(0xFF030005u);
constexpr int32_t kResultStopped = static_cast<int32_t>(0xFF030006u);
// A request from a receiver that has not initialised.
constexpr int32_t kResultUnknownClient = static_cast<int32_t>(0xFF030007u);
// The answer is larger than the client's mailbox takes (a device ID or a
// status beyond its ReceiverSize): it gets this instead of no answer at all.
constexpr int32_t kResultAnswerTooLarge = static_cast<int32_t>(0xFF030008u);

inline int32_t AnswerResultFor(BackendResult r) {
    switch (r) {
        case BackendResult::kOk:
            return 0;
        case BackendResult::kUnreachable:
            return kResultUnreachable;
        case BackendResult::kTimedOut:
            return kResultTimedOut;
        case BackendResult::kProtocolError:
            return kResultProtocolError;
        case BackendResult::kNotSupported:
            return kResultNotServed;
        case BackendResult::kBroken:
            return kResultBroken;
        case BackendResult::kLimit:
            return kResultLimit;
        case BackendResult::kStopped:
            return kResultStopped;
    }
    return kResultNotServed;
}

}  // namespace zirovu::core
