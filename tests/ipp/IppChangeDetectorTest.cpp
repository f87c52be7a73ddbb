// Which traps a change between two readings makes: none for the baseline or
// an unchanged printer; 101 for state or reason bits; 102 once for each new
// -warning/-error reason and each supply that falls to its low mark; 101 when
// the printer becomes unreachable and again when it returns.
#include <gtest/gtest.h>

#include "core/backends/ipp/IppChangeDetector.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

// Builds a reading with one black toner supply whose low mark is 15. The default level of 50 lies
// above that mark, so tests about states and reasons get no supply alert by accident.
PrinterReading Reading(uint32_t state, std::vector<std::string> keywords, int16_t tonerLevel = 50,
                       std::string message = "") {
    PrinterReading r;
    r.status.state = state;
    r.status.source = QXSOURCE_IPP;
    r.status.message = message;
    for (auto& k : keywords) {
        // Bits and keywords are filled together, as the detector's traps carry the bits while the
        // alert text names the keyword.
        r.status.reasons |= formats::ReasonBitsForKeyword(k);
        r.status.reasonKeywords.push_back(k);
    }
    r.status.supplies.push_back(formats::Supply{QXSUPPLY_TONER, 1, tonerLevel, "Black"});
    // Entry i of lowLevels belongs to entry i of supplies, so both lists grow together.
    r.lowLevels.push_back(15);
    return r;
}

formats::StateTrap AsState(const Trap& t) {
    formats::StateTrap s;
    // EXPECT is used because the ASSERT macros only work in functions that return void. After a
    // failure the caller still gets a trap, though perhaps an unfilled one.
    EXPECT_EQ(formats::kTrapStateChange, t.type);
    EXPECT_TRUE(formats::DecodeStateTrap(t.data.data(), t.data.size(), &s));
    return s;
}

formats::AlertTrap AsAlert(const Trap& t) {
    formats::AlertTrap a;
    EXPECT_EQ(formats::kTrapAlert, t.type);
    EXPECT_TRUE(formats::DecodeAlertTrap(t.data.data(), t.data.size(), &a));
    return a;
}

TEST(IppChangeDetector, BaselineAndUnchangedReadingsMakeNoTrap) {
    ChangeDetector d;
    // The first reading already has an error reason and toner at 5, below the mark of 15, yet
    // gives nothing: a baseline is only remembered, however bad it is.
    EXPECT_TRUE(d.Observe(Reading(QXSTATE_STOPPED, {"media-jam-error"}, 5)).empty());
    EXPECT_TRUE(d.Observe(Reading(QXSTATE_STOPPED, {"media-jam-error"}, 5)).empty());
    // A new message alone is no state change.
    EXPECT_TRUE(d.Observe(Reading(QXSTATE_STOPPED, {"media-jam-error"}, 5, "Jam.")).empty());
}

TEST(IppChangeDetector, StateAndReasonChangesGiveOneStateTrap) {
    ChangeDetector d;
    d.Observe(Reading(QXSTATE_IDLE, {}));
    // State and reasons change in the same reading but share a single trap, which carries the old
    // state, the new state, all reasons and the newly added ones.
    auto traps = d.Observe(Reading(QXSTATE_STOPPED, {"paused"}, 50, "Paused by admin"));
    ASSERT_EQ(1u, traps.size());  // "paused" has no severity suffix: no alert
    const formats::StateTrap expected{QXSTATE_IDLE, QXSTATE_STOPPED, QXREASON_PAUSED,
                                      QXREASON_PAUSED, "Paused by admin"};
    EXPECT_EQ(expected, AsState(traps[0]));

    // Reasons change, state stays: still a state trap, `added` only the new bit.
    traps = d.Observe(Reading(QXSTATE_STOPPED, {"paused", "door-open-report"}));
    ASSERT_EQ(1u, traps.size());
    EXPECT_EQ(QXREASON_DOOR_OPEN, AsState(traps[0]).added);
    EXPECT_EQ(QXREASON_DOOR_OPEN | QXREASON_PAUSED, AsState(traps[0]).reasons);
}

TEST(IppChangeDetector, NewWarningsAndErrorsGiveAlertsOnce) {
    ChangeDetector d;
    d.Observe(Reading(QXSTATE_IDLE, {"media-low-report"}));
    // Two reasons are new, so one state trap comes first, followed by one alert for each new
    // keyword in the order of the list. "media-low-report" was in the baseline and adds nothing.
    auto traps = d.Observe(Reading(QXSTATE_IDLE,
                                   {"media-low-report", "toner-low-warning", "cover-open-error"},
                                   50, "Close the cover"));
    ASSERT_EQ(3u, traps.size());
    EXPECT_EQ(formats::kTrapStateChange, traps[0].type);
    // The alert text is the keyword, a colon and the printer's message.
    const formats::AlertTrap toner{QXSOURCE_IPP,
                                   QXSEVERITY_WARNING,
                                   QXREASON_TONER_LOW,
                                   0,
                                   0,
                                   "toner-low-warning: Close the cover"};
    EXPECT_EQ(toner, AsAlert(traps[1]));
    EXPECT_EQ(static_cast<uint32_t>(QXSEVERITY_ERROR), AsAlert(traps[2]).severity);
    // "cover-open" shares its reason bit with "door-open".
    EXPECT_EQ(QXREASON_DOOR_OPEN, AsAlert(traps[2]).reasons);
    // Still there: nothing new.
    EXPECT_TRUE(d.Observe(Reading(QXSTATE_IDLE,
                                  {"media-low-report", "toner-low-warning", "cover-open-error"}, 50,
                                  "Close the cover"))
                    .empty());
}

TEST(IppChangeDetector, SupplyFallingToItsLowMarkGivesOneAlert) {
    // The steps share one detector, so each is judged against the levels before it and their order
    // matters. 16 to 15 reaches the mark and alerts, 9 is still low and stays quiet, and 80 arms
    // the alert again. The unknown level gives no alert, and the 0 after it is reported as empty,
    // not as low.
    struct Step {
        int16_t level;
        size_t alerts;
        uint32_t reasons;
    } steps[] = {
        {50, 0, 0},  // baseline
        {16, 0, 0},
        {15, 1, QXREASON_TONER_LOW},  // at the mark (15)
        {9, 0, 0},                    // still low
        {80, 0, 0},                   // refilled
        {QXLEVEL_UNKNOWN, 0, 0},
        {0, 1, QXREASON_TONER_EMPTY},  // from unknown to empty
    };
    ChangeDetector d;
    for (const Step& s : steps) {
        auto traps = d.Observe(Reading(QXSTATE_IDLE, {}, s.level));
        // ASSERT also guards traps[0] below. The count covers all traps, so a level change must
        // not bring a state trap along with the alert.
        ASSERT_EQ(s.alerts, traps.size()) << s.level;
        if (s.alerts == 0) continue;
        const formats::AlertTrap a = AsAlert(traps[0]);
        EXPECT_EQ(s.reasons, a.reasons);
        // The index is the supply's own number as set in Reading, not its position in the list,
        // which would be 0.
        EXPECT_EQ(1u, a.index);
        EXPECT_EQ("Black: " + std::to_string(s.level) + "%", a.text);
    }
}

TEST(IppChangeDetector, UnreachableAndBackAreStateChanges) {
    ChangeDetector d;
    EXPECT_TRUE(d.ObserveUnreachable("refused").empty());  // no baseline yet
    d.Observe(Reading(QXSTATE_IDLE, {}));
    auto traps = d.ObserveUnreachable("refused");
    ASSERT_EQ(1u, traps.size());
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_UNREACHABLE), AsState(traps[0]).state);
    // Staying unreachable is no change, so a printer that is switched off gives one trap and not
    // one for each poll.
    EXPECT_TRUE(d.ObserveUnreachable("refused").empty());
    // This reading equals the baseline and still gives a trap, because the state it is compared
    // with is now unreachable.
    traps = d.Observe(Reading(QXSTATE_IDLE, {}));
    ASSERT_EQ(1u, traps.size());
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_UNREACHABLE), AsState(traps[0]).previousState);
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_IDLE), AsState(traps[0]).state);
}

}  // namespace
}  // namespace zirovu::ipp
