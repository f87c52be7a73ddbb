// The faults the simulator is told to make, per message type and printer.
//
// A fault is written as
//   <type> [printer=<name>] [times=<n>] <action>
// where <type> is a message name (MSG_SEND), a type code (0x10030004) or *
// for every request, printer= limits it to requests about one printer (by
// any of its names), times= to the next n matching requests, and <action>
// is one of
//   result=<n>   answer the type code with result n and nothing else
//   delay=<ms>   answer (and notify) ms milliseconds later
//   drop         neither answer nor act
//   wrongtype    answer with a well-formed 8-byte answer of another type
//   malformed    answer with a block too short for any answer (6 bytes)
//   crash        end the simulator at once, mid-request
//   answer=<hex> answer with exactly these bytes (the whole packet, type code
//                included: any length, count or type a hostile core could send)
// With result= and drop the request has no effect at all (no echo, no trap
// registration); with wrongtype, malformed and answer= it takes effect as usual and
// only its answer is spoilt; a delay holds back the answer and the
// notifications that follow it. Several faults may match one request: delays
// add up, and the first of the other actions (in the order the faults were
// added) decides.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/MessageNames.h"
#include "core/engine/PrinterTable.h"

namespace zirovu::sim {

using namespace zirovu::core;

enum class FaultAction { Result, Delay, Drop, WrongType, Malformed, Crash, Answer };

struct Fault {
    uint32_t type = 0;  // 0: any request
    std::string printer;
    int remaining = -1;  // -1: without limit
    FaultAction action = FaultAction::Drop;
    int32_t value = 0;            // result or delay
    std::vector<uint8_t> answer;  // FaultAction::Answer
};

// What the matching faults make of one request.
struct FaultEffect {
    uint32_t delayMs = 0;
    bool any = false;  // some fault other than a delay matched
    FaultAction action = FaultAction::Drop;
    int32_t result = 0;
    std::vector<uint8_t> answer;  // FaultAction::Answer
};

class FaultPlan {
  public:
    // Returns true iff the tokens (without a leading "fault") make a fault;
    // *error says why not.
    bool Add(const std::vector<std::string>& tokens, std::string* error);
    void Clear();

    // Applies (and uses up) the faults that match a request of `type` about
    // `printer` (null when the request concerns no printer).
    FaultEffect Apply(uint32_t type, const core::PrinterNames* printer);

    // One line per fault, as it could be added again.
    std::string Describe() const;

  private:
    mutable std::mutex m_lock;
    std::vector<Fault> m_faults;
};

}  // namespace zirovu::sim
