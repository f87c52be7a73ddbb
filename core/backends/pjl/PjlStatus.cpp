/*
 * Turns a parsed PJL message into the published printer status in two steps. ReadPjlStatus checks
 * the category and pulls out CODE, ONLINE and DISPLAY; StatusFromPjl then maps the code through
 * MeaningOfPjlCode and lays the offline flag over the result. The lookup tries a table of exact
 * codes first and falls back to the code's thousands, so an exception for one code belongs in the
 * table and a new class in the switch.
 */
#include "core/backends/pjl/PjlStatus.h"

#include "include/zIROVUFormats.h"

namespace zirovu::pjl {
namespace {

bool ParseCode(const std::string& text, int32_t* code) {
    // At most six digits keep v at or below 999999, well inside int32_t; a sign or a blank fails
    // the digit test.
    if (text.empty() || text.size() > 6) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *code = v;
    return true;
}

// One row gives one code its own meaning, ahead of its class: 40022 is a media jam here, where
// class 40 would give only other-error.
struct Exact {
    int32_t code;
    PjlCodeMeaning meaning;
};

// Codes with a meaning of their own; the others go by their class below.
constexpr Exact kExact[] = {
    {10000, {QXSTATE_IDLE, 0, QXSEVERITY_NONE, "none"}},  // power save
    {10001, {QXSTATE_IDLE, 0, QXSEVERITY_NONE, "none"}},  // ready, online
    {10002, {QXSTATE_STOPPED, QXREASON_OFFLINE, QXSEVERITY_WARNING, "offline-report"}},
    {10003, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // warming up
    {10004, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // self test
    {10005, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // reset
    {10006, {QXSTATE_IDLE, QXREASON_TONER_LOW, QXSEVERITY_WARNING, "toner-low-warning"}},
    {10007, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // cancelling a job
    {10023, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // printing
    {10024, {QXSTATE_PROCESSING, 0, QXSEVERITY_NONE, "none"}},  // waiting
    {40010, {QXSTATE_STOPPED, QXREASON_TONER_EMPTY, QXSEVERITY_ERROR, "toner-empty-error"}},
    {40019, {QXSTATE_STOPPED, QXREASON_OUTPUT_FULL, QXSEVERITY_ERROR, "output-area-full-error"}},
    {40021, {QXSTATE_STOPPED, QXREASON_DOOR_OPEN, QXSEVERITY_ERROR, "door-open-error"}},
    {40022, {QXSTATE_STOPPED, QXREASON_MEDIA_JAM, QXSEVERITY_ERROR, "media-jam-error"}},
    {40038, {QXSTATE_STOPPED, QXREASON_TONER_LOW, QXSEVERITY_ERROR, "toner-low-error"}},
    {40079, {QXSTATE_STOPPED, QXREASON_OFFLINE, QXSEVERITY_ERROR, "offline-report"}},
};

}  // namespace

bool ReadPjlStatus(const PjlMessage& message, PjlStatus* out) {
    if (message.category != "INFO STATUS" && message.category != "USTATUS DEVICE") return false;
    PjlStatus s;
    if (const std::string* code = message.Field("CODE")) {
        // A malformed CODE rejects the whole message, even when ONLINE is valid; *out then keeps
        // its old value.
        if (!ParseCode(*code, &s.code)) return false;
        s.hasCode = true;
    }
    if (const std::string* online = message.Field("ONLINE")) {
        if (*online == "TRUE" || *online == "true")
            s.online = true;
        else if (*online == "FALSE" || *online == "false")
            s.online = false;
        else
            return false;
        s.hasOnline = true;
    }
    // DISPLAY alone is not enough: without a code or an online flag there is no state to derive.
    if (!s.hasCode && !s.hasOnline) return false;
    if (const std::string* display = message.Field("DISPLAY")) s.display = *display;
    *out = std::move(s);
    return true;
}

PjlCodeMeaning MeaningOfPjlCode(int32_t code) {
    for (const Exact& e : kExact)
        if (e.code == code) return e.meaning;
    // Integer division: 41213 gives 41, hence media-empty-error. A code without five digits falls
    // outside the listed classes, as 999 gives 0 and 123456 gives 123, and takes the default.
    const int32_t cls = code / 1000;  // the first two digits
    switch (cls) {
        case 10:  // informational
            return {QXSTATE_IDLE, 0, QXSEVERITY_NONE, "none"};
        case 11:  // a tray is empty, printing goes on from another
            return {QXSTATE_IDLE, QXREASON_MEDIA_NEEDED, QXSEVERITY_REPORT, "media-needed-report"};
        case 12:  // a tray is open or missing
            return {QXSTATE_IDLE, QXREASON_INPUT_TRAY_MISSING, QXSEVERITY_WARNING,
                    "input-tray-missing-warning"};
        case 15:  // an output bin is full
            return {QXSTATE_IDLE, QXREASON_OUTPUT_FULL, QXSEVERITY_WARNING,
                    "output-area-full-warning"};
        case 30:  // auto-continuable conditions
        case 35:  // potential operator intervention
            return {QXSTATE_IDLE, QXREASON_OTHER, QXSEVERITY_WARNING, "other-warning"};
        case 41:  // paper out in a tray
            return {QXSTATE_STOPPED, QXREASON_MEDIA_NEEDED, QXSEVERITY_ERROR, "media-empty-error"};
        case 42:  // paper jam
        case 44:
            return {QXSTATE_STOPPED, QXREASON_MEDIA_JAM, QXSEVERITY_ERROR, "media-jam-error"};
        // Reached only by codes without a table row, such as 40099; 40021 has already returned
        // door-open-error.
        case 40:
        case 43:  // operator intervention, paper handling options
            return {QXSTATE_STOPPED, QXREASON_OTHER, QXSEVERITY_ERROR, "other-error"};
        case 50:  // hardware errors
        case 51:
        case 52:
        case 53:
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 59:
            return {QXSTATE_STOPPED, QXREASON_SERVICE_NEEDED, QXSEVERITY_ERROR,
                    "service-needed-error"};
        default:
            return {QXSTATE_UNKNOWN, QXREASON_OTHER, QXSEVERITY_REPORT, "other-report"};
    }
}

formats::PrinterStatus StatusFromPjl(const PjlStatus& status) {
    formats::PrinterStatus out;
    out.source = QXSOURCE_PJL;
    out.message = status.display;
    // A message with only ONLINE has no code to map, so it starts out idle with no reasons.
    PjlCodeMeaning meaning{QXSTATE_IDLE, 0, QXSEVERITY_NONE, "none"};
    if (status.hasCode) meaning = MeaningOfPjlCode(status.code);
    out.state = meaning.state;
    out.reasons = meaning.reasons;
    out.severity = meaning.severity;
    if (meaning.reasons != 0) out.reasonKeywords.push_back(meaning.keyword);
    if (status.hasOnline && !status.online) {
        // Codes 10002 and 40079 already bring the offline bit and its keyword, so this test avoids
        // listing it twice.
        if (!(out.reasons & QXREASON_OFFLINE)) out.reasonKeywords.push_back("offline-report");
        out.reasons |= QXREASON_OFFLINE;
        out.state = QXSTATE_STOPPED;
        // Severity is raised, never lowered: the ready code 10001 with ONLINE=FALSE ends as
        // stopped with offline-report, while a higher severity from the code stays.
        if (out.severity < QXSEVERITY_REPORT) out.severity = QXSEVERITY_REPORT;
    }
    return out;
}

}  // namespace zirovu::pjl
