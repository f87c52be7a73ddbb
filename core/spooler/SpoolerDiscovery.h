// The spooler's printers as the core serves them without a configuration
// entry: looks a printer up in the spooler (by its Windows name, or by one
// of its ports), plans its port (SpoolerPorts) and makes the backends
// through the factory, several as one composite. A port that is not served
// (USB, WSD, local, malformed Standard TCP/IP settings, a backend this
// build lacks) gives an error that names the port's kind and the reason,
// written to the log sink (the core's trace).
//
// Thread safety: no state beyond what construction fixes; every method may
// run on any thread at once. The calls block on the spooler and the registry.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/backend/BackendFactory.h"
#include "core/engine/PrinterDiscovery.h"
#include "core/spooler/SpoolerPorts.h"
#include "core/spooler/SpoolerReader.h"

namespace zirovu::core::spooler {

class SpoolerDiscovery : public PrinterDiscovery {
  public:
    using LogSink = std::function<void(const std::string& line)>;

    // factory may be null (plans only: qxcli printers).
    SpoolerDiscovery(const BackendFactory* factory, SpoolerDefaults defaults, LogSink log);

    bool ByPrinterName(const std::string& name, bool makeBackend, DiscoveredPrinter* out) override;
    bool ByPortName(const std::string& port, bool makeBackend, DiscoveredPrinter* out) override;
    bool ByConnection(const std::string& name, DiscoveredPrinter* out) override;

    // Every spooler printer with how it would be served (or why not).
    std::vector<DiscoveredPrinter> ListAll();

  private:
    void Fill(const SpoolerPrinterInfo& info, bool makeBackend, DiscoveredPrinter* out);
    std::unique_ptr<PrinterBackend> Make(const PortPlan& plan, std::string* error) const;

    const BackendFactory* m_factory;
    SpoolerDefaults m_defaults;
    LogSink m_log;
};

}  // namespace zirovu::core::spooler
