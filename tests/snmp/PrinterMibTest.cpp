// What the Host-Resources and Printer-MIB objects mean as the published
// status, and what a notification means as alert trap data.
#include <gtest/gtest.h>

#include "core/backends/snmp/PrinterMib.h"
#include "core/backends/snmp/SnmpNotification.h"
#include "include/zIROVUFormats.h"

namespace zirovu::snmp {
namespace {

struct StateCase {
    int32_t device, printer;
    uint32_t state;
};

TEST(PrinterMib, StateFromDeviceAndPrinterStatus) {
    // A device status of 5 wins over the printer status, so 5 with an idle printer (3) is still
    // stopped. If the printer status is 2, the device status decides: 3 gives idle, 1 gives
    // unknown. A pair of -1 also gives unknown.
    const StateCase cases[] = {
        {2, 3, QXSTATE_IDLE},    {2, 4, QXSTATE_PROCESSING}, {2, 5, QXSTATE_PROCESSING},
        {5, 3, QXSTATE_STOPPED}, {5, 1, QXSTATE_STOPPED},    {3, 2, QXSTATE_IDLE},
        {1, 2, QXSTATE_UNKNOWN}, {-1, -1, QXSTATE_UNKNOWN},
    };
    for (const StateCase& c : cases) {
        MibStatus mib;
        mib.deviceStatus = c.device;
        mib.printerStatus = c.printer;
        EXPECT_EQ(StatusFromMib(mib).state, c.state) << c.device << "/" << c.printer;
    }
}

TEST(PrinterMib, ErrorStateBitsCountFromTheHighBitOfTheFirstByte) {
    MibStatus mib;
    mib.deviceStatus = 5;
    mib.printerStatus = 1;
    // Bit numbers run on across the bytes: 0x04 is the sixth bit from the left of byte 0, hence 5,
    // and 0x80 is the first bit of byte 1, hence 8.
    mib.errorState = std::string("\x04\x80", 2);  // bit 5 jammed, bit 8 inputTrayMissing
    formats::PrinterStatus s = StatusFromMib(mib);
    EXPECT_EQ(s.reasons, QXREASON_MEDIA_JAM | QXREASON_INPUT_TRAY_MISSING);
    EXPECT_EQ(s.severity, QXSEVERITY_ERROR);
    EXPECT_EQ(s.reasonKeywords,
              (std::vector<std::string>{"media-jam-error", "input-tray-missing-error"}));
    EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_SNMP));

    // The device status is still 5, yet the severity drops to warning, so it follows the reasons
    // and not the device state.
    mib.errorState = std::string("\x20", 1);  // bit 2 lowToner only
    s = StatusFromMib(mib);
    EXPECT_EQ(s.reasons, QXREASON_TONER_LOW);
    EXPECT_EQ(s.severity, QXSEVERITY_WARNING);
    // The explicit length is needed because the text starts with a zero byte, at which a plain C
    // string would end and leave errorState empty.
    mib.errorState = std::string("\x00\x01\xff", 3);  // bit 15 has no meaning; byte 2 is ignored
    EXPECT_EQ(StatusFromMib(mib).reasons, 0u);
    // 0x02 in byte 1 is the seventh bit from the left: 8 + 6 = 14.
    mib.errorState = std::string("\x00\x02", 2);  // bit 14 overduePreventMaint
    EXPECT_EQ(StatusFromMib(mib).reasons, QXREASON_OVERDUE);
}

TEST(PrinterMib, AlertRowsAddReasonsSeverityAndTheMessage) {
    MibStatus mib;
    mib.deviceStatus = 3;
    mib.printerStatus = 3;
    // The second number is the alert's severity and the third its code: 4 becomes warning, 3 error
    // and 1 report. A code without a mapping, here 4242, counts as "other" and is not dropped.
    mib.alerts = {{2, 4, 1104, "Toner low"}, {1, 3, 8, "Paper jam in tray 2"}, {3, 1, 4242, "?"}};
    const formats::PrinterStatus s = StatusFromMib(mib);
    EXPECT_EQ(s.reasons, QXREASON_TONER_LOW | QXREASON_MEDIA_JAM | QXREASON_OTHER);
    // The overall severity is the worst of the rows, while the keywords keep the order of the
    // rows, each with the suffix of its own severity.
    EXPECT_EQ(s.severity, QXSEVERITY_ERROR);
    EXPECT_EQ(s.message, "Paper jam in tray 2");  // the critical one, though listed second
    EXPECT_EQ(s.reasonKeywords,
              (std::vector<std::string>{"toner-low-warning", "media-jam-error", "other-report"}));
}

struct SupplyCase {
    SupplyRow row;
    formats::Supply expected;
};

TEST(PrinterMib, SupplyRowsBecomeSupplyRecords) {
    // The level is a percentage of the capacity: 2400 of 12000 gives 20. A capacity of 0 gives
    // unknown, as there is nothing to divide by. Negative levels are codes and not amounts: -3
    // means some is left, -1 and -2 are unknown. The name is cut to 27 characters, as the last row
    // shows.
    const SupplyCase cases[] = {
        {{1, 3, "Black Toner Cartridge", 12000, 2400},
         {QXSUPPLY_TONER, 1, 20, "Black Toner Cartridge"}},
        {{2, 5, "Cyan Ink", 100, 150}, {QXSUPPLY_INK, 2, 100, "Cyan Ink"}},  // over full: 100
        {{3, 10, "Photo ink", 0, 5}, {QXSUPPLY_INK, 5, QXLEVEL_UNKNOWN, "Photo ink"}},
        {{4, 9, "Imaging Drum", -2, -3}, {QXSUPPLY_DRUM, 0, QXLEVEL_SOME_LEFT, "Imaging Drum"}},
        {{5, 4, "Waste toner box", 100, -2},
         {QXSUPPLY_WASTE, 0, QXLEVEL_UNKNOWN, "Waste toner box"}},
        {{6, 15, "Fuser", -1, -1}, {QXSUPPLY_FUSER, 0, QXLEVEL_UNKNOWN, "Fuser"}},
        {{7, 1, std::string(40, 'm'), 10, 5}, {QXSUPPLY_OTHER, 0, 50, std::string(27, 'm')}},
    };
    for (const SupplyCase& c : cases) EXPECT_EQ(SupplyFromRow(c.row), c.expected) << c.row.index;
    MibStatus mib;
    // A row converts the same way inside a whole status as it does alone, and the order is kept.
    mib.supplies = {cases[0].row, cases[3].row};
    EXPECT_EQ(StatusFromMib(mib).supplies,
              (std::vector<formats::Supply>{cases[0].expected, cases[3].expected}));
}

Message V2Trap(std::vector<VarBind> extra) {
    Message m;
    m.pdu.type = PduType::kTrapV2;
    // SNMPv2 notifications begin with these two bindings in this order, so a test's own bindings
    // go behind them.
    m.pdu.varBinds = {{oids::kSysUpTime, Value::Unsigned(ValueType::kTimeTicks, 5)},
                      {oids::kSnmpTrapOid, Value::ObjectId(ParseOid("1.3.6.1.2.1.43.18.2.0.1"))}};
    for (auto& vb : extra) m.pdu.varBinds.push_back(vb);
    return m;
}

TEST(SnmpNotification, PrinterAlertTrapGivesSeverityCodeIndexAndText) {
    // The last number of each OID, 7, is the alert's row and becomes the index. The number before
    // it is the column: 2 for severity, 7 for the code, 8 for the description.
    const Message m =
        V2Trap({{ParseOid("1.3.6.1.2.1.43.18.1.1.2.1.7"), Value::Integer(3)},
                {ParseOid("1.3.6.1.2.1.43.18.1.1.7.1.7"), Value::Integer(501)},
                {ParseOid("1.3.6.1.2.1.43.18.1.1.8.1.7"), Value::Octets("Door open")}});
    const formats::AlertTrap a = AlertFromNotification(m);
    EXPECT_EQ(a.source, static_cast<uint32_t>(QXSOURCE_SNMP));
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_ERROR));
    EXPECT_EQ(a.code, 501);
    EXPECT_EQ(a.index, 7u);
    EXPECT_EQ(a.reasons, QXREASON_DOOR_OPEN);
    // The text is the trap OID followed by "oid=value" for each further binding. The uptime is
    // left out, and the trap OID appears only once, as the first word.
    EXPECT_EQ(
        a.text,
        "1.3.6.1.2.1.43.18.2.0.1 1.3.6.1.2.1.43.18.1.1.2.1.7=3 1.3.6.1.2.1.43.18.1.1.7.1.7=501 "
        "1.3.6.1.2.1.43.18.1.1.8.1.7=Door open");
}

TEST(SnmpNotification, V1TrapOidFollowsTheGenericAndEnterpriseRule) {
    Message m;
    m.version = kVersion1;
    m.pdu.type = PduType::kTrapV1;
    m.pdu.enterprise = ParseOid("1.3.6.1.4.1.8072.2.3");
    // Generic trap 6 means enterprise specific: the OID is the enterprise, then 0, then the
    // specific number, which gives the ending 2.3.0.17.
    m.pdu.genericTrap = 6;
    m.pdu.specificTrap = 17;
    EXPECT_EQ(OidText(NotificationOid(m)), "1.3.6.1.4.1.8072.2.3.0.17");
    // For the other generic traps the last number is the generic value plus one, so 0 ends in 1.
    // The enterprise and specific number are still set but no longer count.
    m.pdu.genericTrap = 0;  // coldStart
    EXPECT_EQ(OidText(NotificationOid(m)), "1.3.6.1.6.3.1.1.5.1");
    // There are no alert bindings to read, so reason and severity fall back to "other" and
    // "report", and the text is the OID alone.
    const formats::AlertTrap a = AlertFromNotification(m);
    EXPECT_EQ(a.reasons, QXREASON_OTHER);
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_REPORT));
    EXPECT_EQ(a.text, "1.3.6.1.6.3.1.1.5.1");
}

TEST(SnmpNotification, LongTextsAreCutAndInformsAnsweredWithTheirRequestId) {
    Message m = V2Trap({{ParseOid("1.3.6.1.4.1.1.1"), Value::Octets(std::string(3000, 'x'))}});
    // An inform carries the same bindings as a trap and is read the same way, but its sender waits
    // for a response and matches it by request id.
    m.pdu.type = PduType::kInformRequest;
    m.pdu.requestId = 4711;
    EXPECT_EQ(AlertFromNotification(m).text.size(), formats::kMaxTrapText);
    const Message r = InformResponse(m);
    EXPECT_EQ(r.pdu.type, PduType::kResponse);
    EXPECT_EQ(r.pdu.requestId, 4711);
    EXPECT_EQ(r.pdu.errorStatus, 0);
    // The bindings go back unchanged, in full length; only the alert text is cut.
    EXPECT_EQ(r.pdu.varBinds, m.pdu.varBinds);
    EXPECT_TRUE(IsNotification(m));
    // A response must not count as a notification itself, or it could be answered in turn.
    EXPECT_FALSE(IsNotification(r));
}

}  // namespace
}  // namespace zirovu::snmp
