// libFuzzer target of the SNMP codec: any datagram is decoded; what decodes
// must encode to bytes that decode to the same message and encode to the
// same bytes again; a notification must give alert trap data that its own
// decoder accepts, and an inform a Response that round-trips. A violation
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/backends/snmp/PrinterMib.h"
#include "core/backends/snmp/SnmpMessage.h"
#include "core/backends/snmp/SnmpNotification.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"

namespace {

void Require(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zirovu::snmp;
    Message m;
    if (DecodeMessage(data, size, &m) != DecodeError::kNone) return 0;
    const std::vector<uint8_t> once = EncodeMessage(m);
    Message again;
    Require(DecodeMessage(once.data(), once.size(), &again) == DecodeError::kNone);
    Require(again == m);
    Require(EncodeMessage(again) == once);
    for (const VarBind& vb : m.pdu.varBinds) (void)vb.value.Text();
    if (IsNotification(m)) {
        const std::vector<uint8_t> trap =
            zirovu::formats::EncodeAlertTrap(AlertFromNotification(m));
        zirovu::formats::AlertTrap back;
        Require(zirovu::formats::DecodeAlertTrap(trap.data(), trap.size(), &back));
        if (m.pdu.type == PduType::kInformRequest) {
            const std::vector<uint8_t> r = EncodeMessage(InformResponse(m));
            Message response;
            Require(DecodeMessage(r.data(), r.size(), &response) == DecodeError::kNone);
            Require(response.pdu.requestId == m.pdu.requestId);
        }
    }
    // A response read as the printer's status objects.
    MibStatus mib;
    for (const VarBind& vb : m.pdu.varBinds) {
        if (vb.value.type == ValueType::kOctetString) {
            mib.errorState = vb.value.bytes;
            mib.supplies.push_back({vb.oid.back(), static_cast<int32_t>(vb.value.bytes.size()),
                                    vb.value.bytes, static_cast<int32_t>(vb.oid.size()) - 10,
                                    static_cast<int32_t>(vb.oid.front()) - 3});
        }
        if (vb.value.type == ValueType::kInteger) {
            mib.alerts.push_back({vb.oid.back(), static_cast<int32_t>(vb.value.integer),
                                  static_cast<int32_t>(vb.value.integer), vb.value.Text()});
        }
    }
    const std::vector<uint8_t> block = zirovu::formats::EncodeStatus(StatusFromMib(mib));
    zirovu::formats::PrinterStatus decoded;
    Require(zirovu::formats::DecodeStatus(block.data(), block.size(), &decoded));
    return 0;
}
