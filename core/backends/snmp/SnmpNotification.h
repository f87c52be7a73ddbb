// SnmpNotification: a received v1 Trap-PDU, SNMPv2-Trap or InformRequest as
// the published alert trap data (type 102), and the Response that
// acknowledges an inform.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include "core/backends/snmp/SnmpMessage.h"
#include "core/formats/TrapData.h"

namespace zirovu::snmp {

// True iff the message is a notification (v1 trap, v2 trap or inform).
bool IsNotification(const Message& message);

// The notification's OID: snmpTrapOID.0 of a v2 notification; for a v1 trap
// the OID that RFC 3584 gives it (enterprise.0.specific for
// enterpriseSpecific, snmpTraps.<generic+1> otherwise). Empty when a v2
// notification lacks snmpTrapOID.0.
Oid NotificationOid(const Message& message);

// The alert a notification carries (QXSOURCE_SNMP): severity, code and
// index from Printer-MIB alert objects among its variables (prtAlertSeverityLevel,
// prtAlertCode, prtAlertDescription, instance = the alert's index); reason
// bits from the code. The text is the notification's OID, then each
// variable as "oid=value", separated by spaces.
formats::AlertTrap AlertFromNotification(const Message& message);

// The Response to an InformRequest: same version, community, request id and
// variables, no error.
Message InformResponse(const Message& inform);

}  // namespace zirovu::snmp
