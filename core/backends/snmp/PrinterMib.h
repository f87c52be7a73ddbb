// PrinterMib: the Host-Resources (RFC 2790) and Printer-MIB (RFC 3805)
// objects a printer's status is read from, and their meaning as the
// published status: hrDeviceStatus and hrPrinterStatus give the state,
// hrPrinterDetectedErrorState's bits and the alert table's rows the reason
// bits, keywords and severity.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backends/snmp/SnmpMessage.h"
#include "core/formats/StatusBlock.h"

namespace zirovu::snmp {

namespace oids {
// PWG Imaging System MIB: ppmPrinterIEEE1284DeviceId of printer 1.
extern const Oid kPwgDeviceId;           // 1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1
extern const Oid kHrDeviceDescr;         // 1.3.6.1.2.1.25.3.2.1.3.1
extern const Oid kHrDeviceStatus;        // 1.3.6.1.2.1.25.3.2.1.5.1
extern const Oid kHrPrinterStatus;       // 1.3.6.1.2.1.25.3.5.1.1.1
extern const Oid kHrPrinterErrorState;   // 1.3.6.1.2.1.25.3.5.1.2.1
extern const Oid kPrtAlertSeverity;      // prtAlertSeverityLevel column, 1.3.6.1.2.1.43.18.1.1.2
extern const Oid kPrtAlertCode;          // prtAlertCode column, .7
extern const Oid kPrtAlertDescription;   // prtAlertDescription column, .8
extern const Oid kPrtSupplyType;         // prtMarkerSuppliesType column, 1.3.6.1.2.1.43.11.1.1.5
extern const Oid kPrtSupplyDescription;  // prtMarkerSuppliesDescription, .6
extern const Oid kPrtSupplyMaxCapacity;  // prtMarkerSuppliesMaxCapacity, .8
extern const Oid kPrtSupplyLevel;        // prtMarkerSuppliesLevel, .9
extern const Oid kSnmpTrapOid;           // snmpTrapOID.0, 1.3.6.1.6.3.1.1.4.1.0
extern const Oid kSysUpTime;             // sysUpTime.0, 1.3.6.1.2.1.1.3.0
}  // namespace oids

// One row of prtAlertTable (its index is the last arc of the row's OIDs).
struct AlertRow {
    uint32_t index = 0;
    int32_t severity = 0;  // prtAlertSeverityLevel: 1 other, 3 critical, 4 warning, 5 binary change
    int32_t code = 0;      // prtAlertCode
    std::string description;
    bool operator==(const AlertRow& o) const {
        return index == o.index && severity == o.severity && code == o.code &&
               description == o.description;
    }
};

// One row of prtMarkerSuppliesTable.
struct SupplyRow {
    uint32_t index = 0;
    int32_t type = 0;  // PrtMarkerSuppliesTypeTC: 3 toner, 4 wasteToner, 5 ink, 9 opc, 15 fuser...
    std::string description;
    int32_t maxCapacity = 0;  // -1 unlimited, -2 unknown
    int32_t level = 0;        // -1 unlimited, -2 unknown, -3 some remains
};

// The published supply record of a row: kind from the type, level in
// percent of the capacity (or QXLEVEL_), colour from the description.
formats::Supply SupplyFromRow(const SupplyRow& row);

// What the printer's objects said; a field a printer lacks stays -1 / empty.
struct MibStatus {
    int32_t deviceStatus = -1;   // hrDeviceStatus: 1 unknown 2 running 3 warning 4 testing 5 down
    int32_t printerStatus = -1;  // hrPrinterStatus: 1 other 2 unknown 3 idle 4 printing 5 warmup
    std::string errorState;      // hrPrinterDetectedErrorState, bit 0 = high bit of byte 0
    std::vector<AlertRow> alerts;
    std::vector<SupplyRow> supplies;
};

// Bits, keyword (with severity suffix) and severity of one condition.
struct Condition {
    uint32_t reasons;
    uint16_t severity;
    const char* keyword;
};

// hrPrinterDetectedErrorState bit `bit` (0 lowPaper ... 15); null keyword
// for bits without a meaning.
Condition ConditionOfErrorBit(unsigned bit);
// A prtAlertCode with a prtAlertSeverityLevel.
Condition ConditionOfAlert(int32_t code, int32_t severityLevel);
// QXSEVERITY_ of a prtAlertSeverityLevel.
uint16_t SeverityOfAlertLevel(int32_t severityLevel);

// The published status (QXSOURCE_SNMP) of what the objects said. The
// message is the first critical alert's description, else the first
// alert's; each supply row becomes a supply record.
formats::PrinterStatus StatusFromMib(const MibStatus& mib);

}  // namespace zirovu::snmp
