// zirovu-core's configuration: one JSON file, whose place only an
// administrator decides (the "Config" value under
// HKLM\SOFTWARE\VARNO\zIROVU\vQXSvc, or --config).
//
//   {
//     "graceSeconds": 60,          // end this long after the last client process has gone
//     "receiverSize": 65536,       // capacity of the core's own mailboxes
//     "adHocPrinters": true,       // serve a URI a backend knows that no entry has
//                                  // (default: true as an executable, false as a service)
//     "spooler": {                 // the spooler's printers that no entry has
//       "printers": true,          // serve them by their ports
//       "checkInterval": 5000,     // ms: a printer removed or changed is noticed within it
//       "pjl": false,              // a RAW port's socket asks PJL status
//       "snmpPort": 161,           // UDP port of the printers' SNMP agents
//       "snmpTrapPort": 162, "snmpTrapAddress": "0.0.0.0",
//       "printServers": {          // printer connections "\\server\share": the
//         "srv": "http://srv/printers/{share}/.printer" } },  // server's IPP endpoint
//     "limits": { "clients": 256, "channelsPerClient": 64,
//                 "trapRegistrationsPerClient": 64, "queuedBytesPerClient": 1048576 },
//     "printers": [ {
//       "name": "Office Laser",               // Windows printer name
//       "ports": ["LPT1:", "IP_10.0.0.5"],    // port names (name type 0)
//       "networkName": "\\\\server\\laser",   // also name type 0
//       "ipxName": "LASER",                   // name type 2
//       "provider": "ProvOffice",             // provider receiver, 1..15 characters
//       "providerPrinter": "office",          // default: the name
//       "backends": [                         // one, or several routed by "for"
//         { "uri": "ipp://10.0.0.5/ipp/print", "for": ["deviceId", "status", "traps"] },
//         { "uri": "socket://10.0.0.5:9100", "for": ["channels"], "connectTimeout": 5000 } ]
//     } ]
//   }
//
// A client may also name a printer by one of its backends' URIs (as a port
// name, or as the port of a spooler printer): that reaches the entry.
//
// Every other member of a backend object is one of its options (strings as
// they are, numbers and booleans as their JSON text, objects and arrays as
// their JSON text). A file that does not parse, or breaks one of these
// rules, is refused with "<file>:<line>: <fault>": so is a member that the
// core does not know (a misspelt "grceSeconds"), an option that the backend
// does not read or whose value is of the wrong kind (MakeBackend), and a
// port name that two printers claim.
//
// Platform-free. Thread safety: plain data; the functions are reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/backend/BackendFactory.h"
#include "core/backend/BackendSettings.h"
#include "core/engine/ClientLimits.h"
#include "core/engine/PrinterTable.h"
#include "core/spooler/SpoolerPorts.h"

namespace zirovu::core {

struct CoreBackendEntry {
    BackendSettings settings;
    // What the part serves in a composite (all when "for" is absent).
    bool deviceId = true, status = true, channels = true, traps = true;
};

struct CorePrinterEntry {
    PrinterNames names;
    std::vector<CoreBackendEntry> backends;
    size_t line = 0;  // where the entry starts in the file
};

struct SpoolerConfig {
    bool printers = true;
    uint32_t checkIntervalMs = 5000;
    spooler::SpoolerDefaults defaults;
};

struct CoreConfig {
    uint32_t graceSeconds = 60;
    int32_t receiverSize = 65536;
    bool adHocPrinters = true;
    bool adHocPrintersSet = false;  // the file says; otherwise the mode decides
    SpoolerConfig spooler;
    ClientLimits limits;
    uint32_t queuedBytesPerClient = 1 << 20;
    std::vector<CorePrinterEntry> printers;

    // Returns true iff `text` is a valid configuration; else *error is
    // "<source>:<line>: <fault>".
    static bool Parse(const std::string& text, const std::string& source, CoreConfig* out,
                      std::string* error);
    static bool Load(const std::string& path, CoreConfig* out, std::string* error);

    // Whether URIs that clients name are served as ad-hoc printers: as the
    // file says, else in executable mode only (a service runs as
    // LocalSystem and must not connect where any local user chooses).
    bool AdHocPrintersFor(bool serviceMode) const {
        return adHocPrintersSet ? adHocPrinters : !serviceMode;
    }

    // The backend of one entry (a composite when it has several), made
    // through the factory. Null with "<source>:<line>: <why>" in *error.
    static std::unique_ptr<PrinterBackend> MakeBackend(const CorePrinterEntry& entry,
                                                       const BackendFactory& factory,
                                                       const std::string& source,
                                                       std::string* error);
};

}  // namespace zirovu::core
