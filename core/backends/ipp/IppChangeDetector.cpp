/*
 * Turns successive printer readings into encoded state and alert traps. Observe compares a reading
 * with the one kept in m_last, collects traps for what is new and then keeps the reading for the
 * next call. ObserveUnreachable puts a made-up reading in that place, so that an outage and the
 * return from it go through the same comparison.
 */
#include "core/backends/ipp/IppChangeDetector.h"

#include <algorithm>

#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

bool EndsWith(const std::string& s, const char* suffix) {
    const std::string x(suffix);
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

Trap StateChange(uint32_t before, uint32_t beforeReasons, const formats::PrinterStatus& now) {
    formats::StateTrap t;
    t.previousState = before;
    t.state = now.state;
    t.reasons = now.reasons;
    // Bits set now but not before: 0x3 followed by 0x6 gives 0x4.
    t.added = now.reasons & ~beforeReasons;
    t.text = now.message;
    return Trap{formats::kTrapStateChange, formats::EncodeStateTrap(t)};
}

// A negative level means unknown and does not count as low.
bool IsLow(int16_t level, int16_t low) {
    return level >= 0 && level <= low;
}

}  // namespace

std::vector<Trap> ChangeDetector::Observe(const PrinterReading& now) {
    std::vector<Trap> traps;
    if (!m_last) {
        m_last = now;
        return traps;
    }
    const formats::PrinterStatus& before = m_last->status;
    const formats::PrinterStatus& s = now.status;
    if (before.state != s.state || before.reasons != s.reasons) {
        traps.push_back(StateChange(before.state, before.reasons, s));
    }
    for (const std::string& k : s.reasonKeywords) {
        if (Contains(before.reasonKeywords, k)) continue;
        if (!EndsWith(k, "-warning") && !EndsWith(k, "-error")) continue;
        formats::AlertTrap a;
        a.source = QXSOURCE_IPP;
        a.severity = formats::SeverityForKeyword(k);
        a.reasons = formats::ReasonBitsForKeyword(k);
        a.text = s.message.empty() ? k : k + ": " + s.message;
        traps.push_back(Trap{formats::kTrapAlert, formats::EncodeAlertTrap(a)});
    }
    for (size_t i = 0; i < s.supplies.size(); ++i) {
        const formats::Supply& supply = s.supplies[i];
        // Low marks are matched to supplies by position; a supply without one gets the default.
        const int16_t low = i < now.lowLevels.size() ? now.lowLevels[i] : kDefaultLowLevel;
        if (!IsLow(supply.level, low)) continue;
        // The same supply (by place and name) was above its mark, or its
        // level was not known.
        const bool sameSupply =
            i < before.supplies.size() && before.supplies[i].name == supply.name;
        // With a mark of 10, a fall from 12 to 9 alerts and a further fall to 7 does not. A supply
        // that is new at this place alerts at once if it is low.
        if (sameSupply && IsLow(before.supplies[i].level, low)) continue;
        formats::AlertTrap a;
        a.source = QXSOURCE_IPP;
        const bool empty = supply.level == 0;
        a.severity = empty ? QXSEVERITY_ERROR : QXSEVERITY_WARNING;
        a.reasons = supply.kind == QXSUPPLY_WASTE ? QXREASON_WASTE_FULL
                    : empty                       ? QXREASON_TONER_EMPTY
                                                  : QXREASON_TONER_LOW;
        a.index = static_cast<uint32_t>(i + 1);
        a.text = supply.name + ": " + std::to_string(supply.level) + "%";
        traps.push_back(Trap{formats::kTrapAlert, formats::EncodeAlertTrap(a)});
    }
    // Must stay the last step, because before refers into m_last and would change during the
    // comparison.
    m_last = now;
    return traps;
}

std::vector<Trap> ChangeDetector::ObserveUnreachable(const std::string& why) {
    std::vector<Trap> traps;
    PrinterReading unreachable;
    unreachable.status.state = QXSTATE_UNREACHABLE;
    unreachable.status.source = QXSOURCE_IPP;
    unreachable.status.message = why;
    // Further failures in a row find the state already unreachable and make no trap.
    if (m_last && m_last->status.state != QXSTATE_UNREACHABLE) {
        traps.push_back(
            StateChange(m_last->status.state, m_last->status.reasons, unreachable.status));
    }
    // Without a baseline nothing is kept, so the first good reading still becomes one silently.
    // Otherwise the kept reading has no keywords or supplies, and warnings or low supplies that
    // outlast the outage alert again.
    if (m_last) m_last = unreachable;
    return traps;
}

}  // namespace zirovu::ipp
