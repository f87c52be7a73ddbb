// Reads what the Windows spooler knows of its printers and ports: a
// printer's level-2 record (OpenPrinter, GetPrinter), every local printer
// (EnumPrinters), and a Standard TCP/IP port's settings, through the port
// monitor's XcvData "GetConfigInfo" on ",XcvPort <port>" where the spooler
// has that monitor, and from the monitor's registry keys otherwise.
//
// Wine has no Standard TCP/IP port monitor: there the registry keys are the
// seam through which the tests give a port its settings (the same values,
// in the layout Windows keeps them).
//
// Thread safety: no state; every function may run on any thread. They block
// on the spooler and the registry, never on the network.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/spooler/SpoolerPorts.h"

namespace zirovu::core::spooler {

// Where the Standard TCP/IP port monitor keeps its ports, under HKLM.
constexpr char kTcpPortsKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports";

struct SpoolerPrinterInfo {
    std::string name;
    std::string portList;  // pPortName: one port, or several separated by commas
    std::string serverName;
    std::string shareName;
    uint32_t attributes = 0;
};

// The printer's record; false when the spooler has no such printer.
bool ReadSpoolerPrinter(const std::string& name, SpoolerPrinterInfo* out);

// Every printer of this machine's spooler (local ones and connections).
std::vector<SpoolerPrinterInfo> EnumSpoolerPrinters();

// The port's Standard TCP/IP settings. Returns false when the port has none
// (it is not such a port); true with the settings otherwise, a missing or
// mistyped value named in settings.problem.
bool ReadTcpPortSettings(const std::string& port, TcpPortSettings* out);

// How the core serves the port: Internet URLs and backend URIs by their
// name, then Standard TCP/IP by its settings, every other kind refused.
PortPlan PlanSpoolerPort(const std::string& port, const SpoolerDefaults& defaults);

}  // namespace zirovu::core::spooler
