/*
 * Gives each backend result a short fixed text, which the HTTP transport puts in its trace lines.
 */
#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

const char* BackendResultName(BackendResult result) {
    switch (result) {
        case BackendResult::kOk:
            return "ok";
        case BackendResult::kUnreachable:
            return "unreachable";
        case BackendResult::kTimedOut:
            return "timed out";
        case BackendResult::kProtocolError:
            return "protocol error";
        case BackendResult::kNotSupported:
            return "not supported";
        case BackendResult::kBroken:
            return "broken";
        case BackendResult::kLimit:
            return "limit";
        case BackendResult::kStopped:
            return "stopped";
    }
    // Reached only by a value outside the enumerators, such as an integer cast to the enum, so the
    // caller still gets printable text.
    return "?";
}

}  // namespace zirovu::core
