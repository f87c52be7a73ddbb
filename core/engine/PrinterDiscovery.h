// Printers the core serves without a configuration entry because the
// Windows spooler has them: the printer table asks a PrinterDiscovery when
// a client names a printer or port that no entry has, and the discovery
// answers with the printer's names and the backend its port calls for. The
// table makes no spooler calls itself, and holds no lock while it asks.
//
// Thread safety: the methods may be called from any thread at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

struct DiscoveredPrinter {
    std::string name;                // the spooler's printer name
    std::vector<std::string> ports;  // its ports
    // The port is itself a backend URI: the printer is served as that URI
    // (the entry with that URI, or the URI's own printer), not made here.
    std::string portUri;
    // How it is served, one line ("Standard TCP/IP: RAW socket://..."); the
    // table compares it to notice a changed port.
    std::string how;
    std::unique_ptr<PrinterBackend> backend;  // when asked for and served
    std::string error;                        // not served, and why (traced)
};

class PrinterDiscovery {
  public:
    virtual ~PrinterDiscovery() = default;
    // The spooler printer of that Windows name. Returns false when the
    // spooler has none; otherwise fills *out (error set when its port is not
    // served; the backend made only with makeBackend).
    virtual bool ByPrinterName(const std::string& name, bool makeBackend,
                               DiscoveredPrinter* out) = 0;
    // The spooler printer one of whose ports is `port`, as ByPrinterName.
    virtual bool ByPortName(const std::string& port, bool makeBackend, DiscoveredPrinter* out) = 0;
    // A printer connection "\\server\share" through its print server.
    // Returns false when the name is not of that form.
    virtual bool ByConnection(const std::string& name, DiscoveredPrinter* out) = 0;
};

}  // namespace zirovu::core
