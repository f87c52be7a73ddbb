/*
 * Turns a decoded notification into the alert that gets published, and builds the reply to an
 * inform. AlertFromNotification begins its text with the result of NotificationOid, then goes
 * through the variables once, picking out alert level, code and index while it appends the
 * variables to the text. The v1 and v2 forms differ only in how the OID is found.
 */
#include "core/backends/snmp/SnmpNotification.h"

#include "core/backends/snmp/PrinterMib.h"
#include "include/zIROVUFormats.h"

namespace zirovu::snmp {

bool IsNotification(const Message& m) {
    return m.pdu.type == PduType::kTrapV1 || m.pdu.type == PduType::kTrapV2 ||
           m.pdu.type == PduType::kInformRequest;
}

Oid NotificationOid(const Message& m) {
    if (m.pdu.type == PduType::kTrapV1) {
        // Enterprise E with specific trap 12 gives E.0.12.
        if (m.pdu.genericTrap == 6) {
            Oid oid = m.pdu.enterprise;
            oid.push_back(0);
            oid.push_back(static_cast<uint32_t>(m.pdu.specificTrap));
            return oid;
        }
        // Generic traps count from 0 and the arcs under snmpTraps from 1: linkDown, generic 2,
        // becomes 1.3.6.1.6.3.1.1.5.3.
        return Oid{1, 3, 6, 1, 6, 3, 1, 1, 5, static_cast<uint32_t>(m.pdu.genericTrap + 1)};
    }
    for (const VarBind& vb : m.pdu.varBinds)
        if (vb.oid == oids::kSnmpTrapOid && vb.value.type == ValueType::kObjectId)
            return vb.value.oid;
    return Oid();
}

formats::AlertTrap AlertFromNotification(const Message& m) {
    formats::AlertTrap alert;
    alert.source = QXSOURCE_SNMP;
    int32_t level = 0;
    bool haveCode = false;
    std::string text = OidText(NotificationOid(m));
    for (const VarBind& vb : m.pdu.varBinds) {
        // sysUpTime.0 and snmpTrapOID.0 of a v2 notification are its header.
        if (vb.oid == oids::kSysUpTime || vb.oid == oids::kSnmpTrapOid) continue;
        // At least one arc must follow the column, since the last arc is taken as the index: an
        // instance ending in .1.5 gives 5.
        const bool column = vb.oid.size() > oids::kPrtAlertCode.size();
        if (column && vb.value.type == ValueType::kInteger &&
            OidStartsWith(vb.oid, oids::kPrtAlertSeverity)) {
            level = static_cast<int32_t>(vb.value.integer);
            alert.index = vb.oid.back();
        } else if (column && vb.value.type == ValueType::kInteger &&
                   OidStartsWith(vb.oid, oids::kPrtAlertCode)) {
            alert.code = static_cast<int32_t>(vb.value.integer);
            alert.index = vb.oid.back();
            haveCode = true;
        }
        // Only the text stops at the limit; level and code are still read from later variables.
        // The last variable added may overrun, hence the cut below.
        if (text.size() < formats::kMaxTrapText) {
            if (!text.empty()) text += ' ';
            text += OidText(vb.oid) + "=" + vb.value.Text();
        }
    }
    alert.severity = SeverityOfAlertLevel(level);
    if (haveCode) {
        alert.reasons = ConditionOfAlert(alert.code, level).reasons;
    } else {
        alert.reasons = QXREASON_OTHER;
    }
    alert.text = text.size() > formats::kMaxTrapText ? text.substr(0, formats::kMaxTrapText) : text;
    return alert;
}

Message InformResponse(const Message& inform) {
    Message r;
    r.version = inform.version;
    r.community = inform.community;
    r.pdu.type = PduType::kResponse;
    r.pdu.requestId = inform.pdu.requestId;
    r.pdu.varBinds = inform.pdu.varBinds;
    return r;
}

}  // namespace zirovu::snmp
