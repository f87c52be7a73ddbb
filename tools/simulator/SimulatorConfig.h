// The virtual printers and answers of the simulator, read from a JSON file.
//
//   {
//     "initializeResult": 0,        // result of every MSG_INITIALIZE answer
//     "unknownPrinterResult": -1,   // negative result for names no printer has
//     "printers": [ {
//       "name": "VARNO LaserPro 5200",   // Windows printer name (name type 1)
//       "port": "LPT1:",                 // port name (name type 0)
//       "ipxName": "LASER5200",          // optional, name type 2
//       "provider": "ProvParallel",      // provider receiver, 1..15 characters
//       "providerPrinter": "LPT1:",      // the provider's name of the printer (default: port)
//       ...                              // what it does: VirtualPrinterConfig.h
//     } ]
//   }
//
// Thread safety: plain data; Parse and Load are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backends/virtual/VirtualPrinterConfig.h"
#include "core/engine/PrinterTable.h"

namespace zirovu::sim {

using namespace zirovu::core;

// One virtual printer: its names and what it does.
struct PrinterConfig : VirtualPrinterConfig {
    std::string name;
    std::string port;
    std::string ipxName;
    std::string provider;
    std::string providerPrinter;

    core::PrinterNames Names() const;
};

struct SimulatorConfig {
    int32_t initializeResult = 0;
    int32_t unknownPrinterResult = -1;
    std::vector<PrinterConfig> printers;

    // Returns true iff `json` is a valid configuration; on failure *error
    // says what is wrong and *out is unspecified.
    static bool Parse(const std::string& json, SimulatorConfig* out, std::string* error);
    // Reads and parses a file.
    static bool Load(const std::string& path, SimulatorConfig* out, std::string* error);

    // The distinct provider receiver names, in order of first appearance.
    std::vector<std::string> ProviderReceivers() const;
};

}  // namespace zirovu::sim
