// The ports of the Windows spooler's printers, and the backends the core
// makes for each kind: a Standard TCP/IP port gives the raw-socket backend
// (RAW) or the LPR backend (LPR) on its host and port, and the SNMP backend
// with its community and device index when SNMP is enabled; an Internet
// port's http:// or https:// URL gives the IPP backend (ipp or ipps); a
// port that is itself a backend URI is served as that URI. USB, WSD and
// the local ports (LPT, COM, FILE:) are not reachable from the core: their
// plan is a refusal that names the kind.
//
// Platform-free (built natively for its tests). Thread safety: pure
// functions on values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/backend/BackendSettings.h"

namespace zirovu::core::spooler {

enum class PortKind {
    kStandardTcpIp,  // the Standard TCP/IP port monitor's port ("IP_10.0.0.5")
    kInternet,       // an http:// or https:// URL of a printer or queue
    kBackendUri,     // ipp://, socket://, snmp://, lpd://: served as the URI itself
    kUsb,            // "USB001"
    kWsd,            // "WSD-<guid>"
    kLocal,          // "LPT1:", "COM1:", "FILE:", "NUL:", a file path
    kConnection,     // "\\server\share": a printer of a print server
    kOther,          // anything else without Standard TCP/IP settings
};

// "Standard TCP/IP", "Internet (IPP)", "backend URI", "USB", "WSD", "local", "other".
const char* PortKindName(PortKind kind);

// The kind that a port's name alone tells; kOther for a name that may be a
// Standard TCP/IP port (only its settings tell).
PortKind KindOfPortName(const std::string& port);

// The spooler's port list "IP_1,IP_2" (the ports of one printer) split, blanks trimmed.
std::vector<std::string> SplitPortList(const std::string& list);

// The Standard TCP/IP port monitor's settings of one port, as Windows keeps
// them; `problem` names the first value that was missing or of the wrong
// registry type (the reader fills it, the plan refuses such settings).
struct TcpPortSettings {
    std::string hostName;   // HostName
    std::string ipAddress;  // IPAddress, used when HostName is empty
    uint32_t protocol = 0;  // Protocol: 1 RAW, 2 LPR
    uint32_t portNumber = 0;
    std::string queue;  // LPR queue
    bool snmpEnabled = false;
    std::string community;
    uint32_t snmpIndex = 1;
    std::string problem;
};

constexpr uint32_t kProtocolRaw = 1;
constexpr uint32_t kProtocolLpr = 2;

// What the core-wide "spooler" settings add to every backend it makes for
// a spooler printer.
struct SpoolerDefaults {
    bool pjl = false;         // a RAW port's socket backend asks PJL status
    uint32_t snmpPort = 161;  // where the printers' SNMP agents answer
    uint32_t snmpTrapPort = 162;
    std::string snmpTrapAddress = "0.0.0.0";
    // Print servers' IPP endpoints for printer connections, by server name
    // (letter case ignored): a URL in which "{share}" stands for the share.
    std::map<std::string, std::string> printServers;
    // Whether a server without an entry there is asked at its default
    // endpoint, ipp://<server>:631/printers/<share> (the core's ad-hoc rule).
    bool anyPrintServer = true;
};

struct PlannedBackend {
    BackendSettings settings;
    bool deviceId = true, status = true, channels = true, traps = true;
};

// How one port is served: its backends, or an error naming why not.
struct PortPlan {
    PortKind kind = PortKind::kOther;
    std::string how;  // one line: "Standard TCP/IP: RAW socket://10.0.0.5:9100, SNMP ..."
    std::vector<PlannedBackend> backends;
    std::string error;  // empty when served
};

// The plan of a Standard TCP/IP port. Settings with a problem, an empty
// host, port 0 or an unknown protocol are refused with the reason.
PortPlan PlanTcpPort(const std::string& port, const TcpPortSettings& settings,
                     const SpoolerDefaults& defaults);

// The plan of an Internet port: http:// as ipp://, https:// as ipps://, the
// host, port and path unchanged. A URL without a host is refused.
PortPlan PlanInternetPort(const std::string& url);

// The plan of a printer connection "\\server\share": the IPP backend on
// the print server's endpoint for the share (CUPS publishes
// ipp://server:631/printers/<share>; a Windows print server's is set in
// printServers, e.g. "http://server/printers/{share}/.printer").
PortPlan PlanPrinterConnection(const std::string& name, const SpoolerDefaults& defaults);

// The plan of a port of a kind that is not served (USB, WSD, local, other).
PortPlan PlanUnreachablePort(const std::string& port, PortKind kind);

}  // namespace zirovu::core::spooler
