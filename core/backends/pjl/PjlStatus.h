// PjlStatus: what a PJL status message (the reply to "@PJL INFO STATUS" or
// an unsolicited "@PJL USTATUS DEVICE") says, and its meaning as the
// published status: the status code's class gives the state, the reason
// bits and the severity.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>

#include "core/backends/pjl/PjlReader.h"
#include "core/formats/StatusBlock.h"

namespace zirovu::pjl {

struct PjlStatus {
    bool hasCode = false;
    int32_t code = 0;  // CODE=, a five-digit PJL status code
    std::string display;
    bool hasOnline = false;
    bool online = true;

    bool operator==(const PjlStatus& o) const {
        return hasCode == o.hasCode && code == o.code && display == o.display &&
               hasOnline == o.hasOnline && online == o.online;
    }
};

// True iff the message is an INFO STATUS reply or a USTATUS DEVICE message
// with at least a CODE= or an ONLINE= field of valid form.
bool ReadPjlStatus(const PjlMessage& message, PjlStatus* out);

// What one status code means.
struct PjlCodeMeaning {
    uint32_t state;       // QXSTATE_
    uint32_t reasons;     // QXREASON_
    uint16_t severity;    // QXSEVERITY_
    const char* keyword;  // IPP-style reason keyword with severity suffix, or "none"
};
PjlCodeMeaning MeaningOfPjlCode(int32_t code);

// The published status (QXSOURCE_PJL) for a status message: state and
// reasons from the code, OFFLINE when ONLINE=FALSE, DISPLAY as the message.
formats::PrinterStatus StatusFromPjl(const PjlStatus& status);

}  // namespace zirovu::pjl
