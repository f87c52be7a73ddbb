/*
 * Parses fault words into an ordered list and works out what the matching faults do to one
 * request. Add builds a whole fault before storing it, so a rejected line leaves the plan as it
 * was. Apply walks the list in insertion order, merges the matches into one effect and counts down
 * their limits. A fault whose count reaches 0 stays in the list but no longer matches. One mutex
 * guards the list in all of these steps.
 */
#include "FaultPlan.h"

#include <cstdio>

#include "core/engine/Hex.h"
#include "core/engine/MessageNames.h"

namespace zirovu::sim {

namespace {

const char* ActionName(FaultAction a) {
    switch (a) {
        case FaultAction::Result:
            return "result";
        case FaultAction::Delay:
            return "delay";
        case FaultAction::Drop:
            return "drop";
        case FaultAction::WrongType:
            return "wrongtype";
        case FaultAction::Malformed:
            return "malformed";
        case FaultAction::Crash:
            return "crash";
        case FaultAction::Answer:
            return "answer";
    }
    return "?";
}

bool Matches(const Fault& f, uint32_t type, const core::PrinterNames* printer) {
    // Only 0 means used up; the unlimited value -1 passes this test.
    if (f.remaining == 0) return false;
    if (f.type != 0 && f.type != type) return false;
    // A fault limited to a printer cannot match a request that concerns none.
    if (!f.printer.empty() && (printer == nullptr || !printer->IsNamed(f.printer))) return false;
    return true;
}

}  // namespace

// On failure *error is written without a null test, so callers must pass a valid string.
bool FaultPlan::Add(const std::vector<std::string>& tokens, std::string* error) {
    if (tokens.empty()) {
        *error = "a fault needs a message type and an action";
        return false;
    }
    Fault f;
    if (!ParseMessageType(tokens[0], &f.type)) {
        *error = "unknown message type " + tokens[0];
        return false;
    }
    bool haveAction = false;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // Splitting at the first '=' keeps later ones in the value: "printer=a=b" names the
        // printer "a=b".
        size_t eq = t.find('=');
        std::string key = eq == std::string::npos ? t : t.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : t.substr(eq + 1);
        bool isAction = true;
        FaultAction action = FaultAction::Drop;
        // Declared afresh for each word, so in "delay=200 times=3" the 3 cannot replace the delay.
        int32_t n = 0;
        std::vector<uint8_t> bytes;
        if (key == "printer" && !value.empty()) {
            f.printer = value;
            isAction = false;
        } else if (key == "times" && ParseInt32(value, &n) && n > 0) {
            // Zero would mean used up and a negative count no limit, so only positive counts get
            // here.
            f.remaining = n;
            isAction = false;
        } else if (key == "result" && ParseInt32(value, &n)) {
            action = FaultAction::Result;
        } else if (key == "delay" && ParseInt32(value, &n) && n >= 0) {
            // Apply adds the delay as an unsigned number, hence the refusal of negative values.
            action = FaultAction::Delay;
        } else if (t == "drop") {
            // The whole word is compared, so "drop=1" is rejected.
            action = FaultAction::Drop;
        } else if (t == "wrongtype") {
            action = FaultAction::WrongType;
        } else if (t == "malformed") {
            action = FaultAction::Malformed;
        } else if (t == "crash") {
            action = FaultAction::Crash;
        } else if (key == "answer" && FromHex(value, &bytes)) {
            action = FaultAction::Answer;
        } else {
            *error = "unknown fault word " + t;
            return false;
        }
        if (isAction) {
            if (haveAction) {
                *error = "one action per fault";
                return false;
            }
            haveAction = true;
            f.action = action;
            f.value = n;
            f.answer = std::move(bytes);
        }
    }
    if (!haveAction) {
        *error = "the fault has no action";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults.push_back(f);
    return true;
}

void FaultPlan::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults.clear();
}

// With delay=200, drop, delay=50 and crash all matching, the effect is a drop with delayMs 250,
// and the crash keeps its count for a later request.
FaultEffect FaultPlan::Apply(uint32_t type, const core::PrinterNames* printer) {
    FaultEffect effect;
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& f : m_faults) {
        if (!Matches(f, type, printer)) continue;
        if (f.action == FaultAction::Delay) {
            effect.delayMs += static_cast<uint32_t>(f.value);
        } else if (!effect.any) {
            effect.any = true;
            effect.action = f.action;
            effect.result = f.value;
            effect.answer = f.answer;
        } else {
            continue;  // an action already decided; this fault stays unused
        }
        // Unlimited faults stay at -1 because only positive counts go down.
        if (f.remaining > 0) --f.remaining;
    }
    return effect;
}

std::string FaultPlan::Describe() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string out;
    for (const auto& f : m_faults) {
        out += f.type == 0 ? std::string("*") : MessageTypeName(f.type);
        if (!f.printer.empty()) out += " printer=\"" + f.printer + "\"";
        if (f.remaining >= 0) out += " times=" + std::to_string(f.remaining);
        out += " ";
        out += ActionName(f.action);
        if (f.action == FaultAction::Result || f.action == FaultAction::Delay)
            out += "=" + std::to_string(f.value);
        if (f.action == FaultAction::Answer) out += "=" + ToHex(f.answer);
        out += "\n";
    }
    return out;
}

}  // namespace zirovu::sim
