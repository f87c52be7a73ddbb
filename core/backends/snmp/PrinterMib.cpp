/*
 * Turns the integers, strings and table rows read over SNMP into the published status.
 * StatusFromMib drives it: device and printer status choose the state, error bits and alert rows
 * are looked up in two constant tables and merged by Add, and supply rows go through
 * SupplyFromRow. Add lets reasons and severity only grow and lists a keyword once, so a condition
 * reported by both sources appears once. The order of the steps matters where a later one looks at
 * what earlier ones set.
 */
#include "core/backends/snmp/PrinterMib.h"

#include <algorithm>

#include "include/zIROVUFormats.h"

namespace zirovu::snmp {

namespace oids {
const Oid kPwgDeviceId = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1};
const Oid kHrDeviceDescr = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1};
const Oid kHrDeviceStatus = {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5, 1};
const Oid kHrPrinterStatus = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1, 1};
const Oid kHrPrinterErrorState = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2, 1};
const Oid kPrtAlertSeverity = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 2};
const Oid kPrtAlertCode = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 7};
const Oid kPrtAlertDescription = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, 8};
const Oid kPrtSupplyType = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 5};
const Oid kPrtSupplyDescription = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 6};
const Oid kPrtSupplyMaxCapacity = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8};
const Oid kPrtSupplyLevel = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9};
const Oid kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
}  // namespace oids

namespace {

// The null keyword is what StatusFromMib tests to skip a bit.
constexpr Condition kNone = {0, QXSEVERITY_NONE, nullptr};

// hrPrinterDetectedErrorState, RFC 2790 (bits 0-7) and RFC 3805 (8-15).
constexpr Condition kErrorBits[] = {
    {QXREASON_MEDIA_LOW, QXSEVERITY_WARNING, "media-low-warning"},        // 0 lowPaper
    {QXREASON_MEDIA_NEEDED, QXSEVERITY_ERROR, "media-empty-error"},       // 1 noPaper
    {QXREASON_TONER_LOW, QXSEVERITY_WARNING, "toner-low-warning"},        // 2 lowToner
    {QXREASON_TONER_EMPTY, QXSEVERITY_ERROR, "toner-empty-error"},        // 3 noToner
    {QXREASON_DOOR_OPEN, QXSEVERITY_ERROR, "door-open-error"},            // 4 doorOpen
    {QXREASON_MEDIA_JAM, QXSEVERITY_ERROR, "media-jam-error"},            // 5 jammed
    {QXREASON_OFFLINE, QXSEVERITY_ERROR, "offline-report"},               // 6 offline
    {QXREASON_SERVICE_NEEDED, QXSEVERITY_ERROR, "service-needed-error"},  // 7 serviceRequested
    {QXREASON_INPUT_TRAY_MISSING, QXSEVERITY_ERROR, "input-tray-missing-error"},    // 8
    {QXREASON_OUTPUT_TRAY_MISSING, QXSEVERITY_ERROR, "output-tray-missing-error"},  // 9
    {QXREASON_OTHER, QXSEVERITY_ERROR, "marker-supply-missing-error"},              // 10
    {QXREASON_OUTPUT_FULL, QXSEVERITY_WARNING, "output-area-almost-full-warning"},  // 11
    {QXREASON_OUTPUT_FULL, QXSEVERITY_ERROR, "output-area-full-error"},             // 12 outputFull
    {QXREASON_MEDIA_NEEDED, QXSEVERITY_WARNING, "media-empty-warning"},       // 13 inputTrayEmpty
    {QXREASON_OVERDUE, QXSEVERITY_WARNING, "overdue-prevent-maint-warning"},  // 14
};

// The suffix comes from the row's own level: code 8 gives "media-jam-error" at level 3 and
// "media-jam-warning" at level 4. The keywords in kErrorBits have theirs built in.
struct AlertCode {
    int32_t code;
    uint32_t reasons;
    const char* keyword;  // without the severity suffix
};

// RFC 3805 PrtAlertCodeTC values that have a reason of their own.
constexpr AlertCode kAlertCodes[] = {
    {3, QXREASON_DOOR_OPEN, "cover-open"},
    {5, QXREASON_DOOR_OPEN, "interlock-open"},
    {8, QXREASON_MEDIA_JAM, "media-jam"},
    {9, QXREASON_OTHER, "subunit-missing"},
    {13, QXREASON_OTHER, "subunit-empty"},
    {22, QXREASON_OFFLINE, "offline"},
    {30, QXREASON_SERVICE_NEEDED, "service-needed"},
    {501, QXREASON_DOOR_OPEN, "door-open"},
    {504, QXREASON_SHUTDOWN, "shutdown"},
    {801, QXREASON_INPUT_TRAY_MISSING, "input-tray-missing"},
    {807, QXREASON_MEDIA_LOW, "media-low"},
    {808, QXREASON_MEDIA_NEEDED, "media-empty"},
    {809, QXREASON_MEDIA_NEEDED, "media-needed"},
    {810, QXREASON_MEDIA_NEEDED, "media-needed"},
    {901, QXREASON_OUTPUT_TRAY_MISSING, "output-tray-missing"},
    {902, QXREASON_OUTPUT_FULL, "output-area-almost-full"},
    {903, QXREASON_OUTPUT_FULL, "output-area-full"},
    {1101, QXREASON_TONER_EMPTY, "toner-empty"},
    {1102, QXREASON_TONER_EMPTY, "marker-supply-empty"},
    {1104, QXREASON_TONER_LOW, "toner-low"},
    {1105, QXREASON_TONER_LOW, "marker-supply-low"},
    {1107, QXREASON_WASTE_FULL, "marker-waste-almost-full"},
    {1108, QXREASON_WASTE_FULL, "marker-waste-almost-full"},
    {1109, QXREASON_WASTE_FULL, "marker-waste-full"},
    {1110, QXREASON_WASTE_FULL, "marker-waste-full"},
    {1301, QXREASON_OUTPUT_TRAY_MISSING, "output-tray-missing"},
    {1302, QXREASON_OUTPUT_FULL, "output-area-almost-full"},
    {1303, QXREASON_OUTPUT_FULL, "output-area-full"},
};

const char* SeveritySuffix(uint16_t severity) {
    switch (severity) {
        case QXSEVERITY_ERROR:
            return "-error";
        case QXSEVERITY_WARNING:
            return "-warning";
        default:
            return "-report";
    }
}

// Taking the maximum relies on the QXSEVERITY_ values rising with severity. Keywords keep the
// order in which they were first added.
void Add(formats::PrinterStatus& s, uint32_t reasons, uint16_t severity, const std::string& kw) {
    s.reasons |= reasons;
    s.severity = std::max(s.severity, severity);
    if (!kw.empty() &&
        std::find(s.reasonKeywords.begin(), s.reasonKeywords.end(), kw) == s.reasonKeywords.end())
        s.reasonKeywords.push_back(kw);
}

}  // namespace

Condition ConditionOfErrorBit(unsigned bit) {
    // The table ends at bit 14, so bit 15 and anything higher must not index it.
    if (bit < sizeof kErrorBits / sizeof kErrorBits[0]) return kErrorBits[bit];
    return kNone;
}

uint16_t SeverityOfAlertLevel(int32_t level) {
    switch (level) {
        case 3:  // critical
            return QXSEVERITY_ERROR;
        case 4:  // warning
            return QXSEVERITY_WARNING;
        default:  // other, warningBinaryChangeEvent
            return QXSEVERITY_REPORT;
    }
}

Condition ConditionOfAlert(int32_t code, int32_t level) {
    const uint16_t severity = SeverityOfAlertLevel(level);
    for (const AlertCode& a : kAlertCodes)
        if (a.code == code) return {a.reasons, severity, a.keyword};
    // An unlisted code still counts, with the severity of its row, so an alert is not lost because
    // its code has no entry.
    return {QXREASON_OTHER, severity, "other"};
}

formats::Supply SupplyFromRow(const SupplyRow& row) {
    formats::Supply s;
    switch (row.type) {
        case 3:  // toner
            s.kind = QXSUPPLY_TONER;
            break;
        case 4:  // wasteToner
        case 6:  // wasteInk
        case 8:  // wasteWax
            s.kind = QXSUPPLY_WASTE;
            break;
        case 5:   // ink
        case 10:  // inkCartridge
            s.kind = QXSUPPLY_INK;
            break;
        case 9:  // opc (the drum)
            s.kind = QXSUPPLY_DRUM;
            break;
        case 15:  // fuser
            s.kind = QXSUPPLY_FUSER;
            break;
        default:
            s.kind = QXSUPPLY_OTHER;
            break;
    }
    // Tested before the range check, since -3 is negative and would otherwise end up as unknown.
    if (row.level == -3) {
        s.level = QXLEVEL_SOME_LEFT;
    } else if (row.level >= 0 && row.maxCapacity > 0) {
        // 64 bits, because level * 100 can pass the 32-bit range: 30,000,000 gives 3,000,000,000.
        // 300 of 1200 is 25 percent; a level above the capacity is held at 100. The condition
        // above keeps a zero or negative capacity out of the division.
        const int64_t percent = int64_t{row.level} * 100 / row.maxCapacity;
        s.level = static_cast<int16_t>(std::min<int64_t>(percent, 100));
    } else {
        s.level = QXLEVEL_UNKNOWN;
    }
    std::string lower;
    // Lower case for ASCII letters alone: the result does not depend on the locale, and bytes
    // above 0x7F pass unchanged.
    for (char c : row.description)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    struct Colour {
        const char* word;
        uint8_t colour;
    };
    static const Colour kColours[] = {{"black", 1}, {"cyan", 2}, {"magenta", 3}, {"yellow", 4}};
    // There is no break, so when a description holds several of the words the last one in the
    // table decides: "black and yellow" gives 4.
    for (const Colour& c : kColours)
        if (lower.find(c.word) != std::string::npos) s.color = c.colour;
    // Toner or ink whose description has none of the four words gets 5; the other kinds are left
    // as they are.
    if (s.color == 0 && (s.kind == QXSUPPLY_TONER || s.kind == QXSUPPLY_INK)) s.color = 5;
    s.name = row.description.substr(0, 27);
    return s;
}

formats::PrinterStatus StatusFromMib(const MibStatus& mib) {
    formats::PrinterStatus s;
    s.source = QXSOURCE_SNMP;
    switch (mib.printerStatus) {
        case 3:
            s.state = QXSTATE_IDLE;
            break;
        case 4:
        case 5:
            s.state = QXSTATE_PROCESSING;
            break;
        default:
            s.state = QXSTATE_UNKNOWN;
            break;
    }
    // A device that is down is stopped whatever the printer status says.
    if (mib.deviceStatus == 5) s.state = QXSTATE_STOPPED;
    // Fills in a state that the printer status left open and never overrides one: a device that is
    // running (2) or in warning (3) then counts as idle.
    if (s.state == QXSTATE_UNKNOWN && (mib.deviceStatus == 2 || mib.deviceStatus == 3))
        s.state = QXSTATE_IDLE;

    // Bits count from the high end of each byte, hence 0x80 >> i. 0x40 in byte 0 is bit 1,
    // noPaper; 0x08 in byte 1 is 8 + 4 = bit 12, outputFull. A short or empty string just has
    // fewer bits, and bytes after the second are ignored.
    for (size_t byte = 0; byte < mib.errorState.size() && byte < 2; ++byte) {
        const uint8_t b = static_cast<uint8_t>(mib.errorState[byte]);
        for (unsigned i = 0; i < 8; ++i) {
            if (!(b & (0x80u >> i))) continue;
            const Condition c = ConditionOfErrorBit(static_cast<unsigned>(byte * 8 + i));
            if (c.keyword) Add(s, c.reasons, c.severity, c.keyword);
        }
    }
    // Points into mib.alerts, which stays unchanged here. The first row is taken, then gives way
    // once to a critical one: levels 4, 3, 3 select the second row.
    const AlertRow* message = nullptr;
    for (const AlertRow& row : mib.alerts) {
        const Condition c = ConditionOfAlert(row.code, row.severity);
        Add(s, c.reasons, c.severity, std::string(c.keyword) + SeveritySuffix(c.severity));
        if (!message || (row.severity == 3 && message->severity != 3)) message = &row;
    }
    // Has to follow both merges: it stands in when the device reports a warning and neither the
    // error bits nor the alerts gave a reason for it.
    if (mib.deviceStatus == 3 && s.severity < QXSEVERITY_WARNING && s.reasons == 0)
        Add(s, QXREASON_OTHER, QXSEVERITY_WARNING, "other-warning");
    if (message) s.message = message->description;
    for (const SupplyRow& row : mib.supplies) {
        // Rows past the limit are dropped, so the first ones in table order are kept.
        if (s.supplies.size() >= formats::kMaxSupplies) break;
        s.supplies.push_back(SupplyFromRow(row));
    }
    return s;
}

}  // namespace zirovu::snmp
