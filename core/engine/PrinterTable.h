// The printers the core serves, keyed by name: the names a client may use
// for each (Windows printer name, port names, IPX name, network name), the
// provider receiver and the provider's name of the printer, and the backend
// that reaches it. Printers may be added and removed while the core serves;
// a request in progress keeps its printer alive through its shared pointer.
//
// A name that is itself a URI reaches the printer whose backend has that
// URI; without such an entry, a URI whose scheme the backend factory knows
// is served as an ad-hoc printer on the provider receiver kDirectProvider,
// one per URI, up to a fixed number of such printers. When they are all
// there, the oldest one that nothing refers to any more (no client's
// channel, no request in progress) is stopped and gives its slot to the new
// URI; only when every one is in use is a new URI refused. Ad-hoc URIs that a
// client names may be refused (SetAdHocUris(false)); a URI that is the port
// of a spooler printer is served even then.
//
// A Windows printer name or a port name that no entry has is looked up in
// the spooler through the PrinterDiscovery, without the table's lock held:
// the spooler printer is then served on kDirectProvider with the backends
// its port calls for. An entry with the same name or port wins.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/BackendFactory.h"
#include "core/backend/PrinterBackend.h"
#include "core/engine/PrinterDiscovery.h"
#include "core/engine/PrinterHealth.h"

namespace zirovu::core {

// The provider receiver of ad-hoc printers.
constexpr char kDirectProvider[] = "ProvDirect";

// Returns true iff `name` can be a provider receiver: 1 to 15 characters,
// no blanks or control characters, not one of the core's own receivers.
bool IsProviderReceiverName(const std::string& name);

// How clients and the control pipe name one printer.
struct PrinterNames {
    std::string name;                // Windows printer name (name type 1), the entry's key
    std::vector<std::string> ports;  // port names (name type 0): "LPT1:", "IP_10.0.0.5"
    std::string ipxName;             // name type 2
    std::string networkName;         // "\\server\share", also name type 0
    std::string provider;            // provider receiver, 1..15 characters
    std::string providerPrinter;     // the provider's name of the printer
    // The URIs of its backends: a client that names the printer by one of
    // them (as a port name, or as a spooler printer's port) reaches this
    // entry, not an ad-hoc printer of its own beside it.
    std::vector<std::string> uris;

    // Returns true iff `n` is one of its names (letter case ignored).
    bool IsNamed(const std::string& n) const;
    // Returns true iff `n` is one of its port or network names.
    bool HasPort(const std::string& n) const;
    // Returns true iff `n` is the URI of one of its backends.
    bool HasUri(const std::string& n) const;
};

// The core's side of one printer's backend events (owned by the printer).
class PrinterEventSink : public BackendEvents {
  public:
    virtual ~PrinterEventSink() = default;
};

// How the core came to serve a printer.
enum class PrinterOrigin {
    kConfiguration,  // an entry of the configuration
    kSpooler,        // a spooler printer without an entry, by its port
    kUri,            // named by a backend URI alone (ad-hoc)
    kPrintServer,    // a printer connection "\\server\share" through its print server
};

// "configuration", "spooler port", "URI".
const char* PrinterOriginName(PrinterOrigin origin);

struct CorePrinter {
    PrinterNames names;
    std::unique_ptr<PrinterBackend> backend;
    std::unique_ptr<PrinterEventSink> events;  // the core's adapter for this printer
    bool adHoc = false;                        // not an entry of the configuration (URI or spooler)
    PrinterOrigin origin = PrinterOrigin::kConfiguration;
    std::string how;      // a spooler printer's port and how it is served
    uint64_t serial = 0;  // tells printers apart that had the same name
    // How its requests have fared (the control pipe's "explain").
    std::unique_ptr<PrinterHealth> health = std::make_unique<PrinterHealth>();
};

using PrinterPtr = std::shared_ptr<CorePrinter>;

class PrinterTable {
  public:
    // Makes the events adapter of a printer (the core's).
    using EventsMaker = std::function<std::unique_ptr<PrinterEventSink>(CorePrinter*)>;

    PrinterTable(const BackendFactory* factory, EventsMaker makeEvents, size_t maxAdHoc = 32);
    ~PrinterTable();

    // Adds a printer and starts its backend. Returns false (with *error)
    // when its name or one of its ports is taken.
    bool Add(PrinterNames names, std::unique_ptr<PrinterBackend> backend, std::string* error);
    // Stops and removes the printer; returns it (null when unknown), so
    // the caller can drop what refers to it.
    PrinterPtr Remove(const std::string& name);
    // Stops and removes exactly this printer; false when it is not served.
    bool Remove(const PrinterPtr& printer);

    // Where spooler printers without an entry are looked up (null: nowhere).
    // Set before the core serves.
    void SetDiscovery(PrinterDiscovery* discovery) { m_discovery = discovery; }
    // Whether a URI a client names that is neither an entry's nor a spooler
    // printer's port is served as an ad-hoc printer (default true).
    void SetAdHocUris(bool allowed) { m_adHocUris = allowed; }
    // The spooler printers served whose spooler printer has gone, or whose
    // ports or port settings have changed (asks the spooler, without the
    // table's lock).
    std::vector<PrinterPtr> StaleSpoolerPrinters();
    // Stops every backend and forgets every printer.
    void Clear();

    // The printer for an external port name ("\\\WITH_UFNAME\<n>:<converted>\<printer>",
    // "\\\IPX_NAME\<name>", or a port or network name); null when none. May
    // create an ad-hoc printer for a URI.
    PrinterPtr Resolve(const std::string& externalName);
    // The printer that a provider receiver serves under a provider printer name.
    PrinterPtr FindByProvider(const std::string& receiver,
                              const std::string& providerPrinter) const;
    // By any of its names (control commands).
    PrinterPtr FindNamed(const std::string& name) const;
    std::vector<PrinterPtr> All() const;
    // Returns true iff a backend kind is registered for the URI's scheme.
    bool KnowsScheme(const std::string& uri) const {
        return m_factory != nullptr && m_factory->HasScheme(uri);
    }
    // Returns true iff some printer has this provider receiver.
    bool IsProvider(const std::string& receiver) const;
    // Distinct provider receivers, in order of first appearance.
    std::vector<std::string> ProviderReceivers() const;

  private:
    PrinterPtr ResolvePlain(const std::string& name);
    // The configured printer one of whose backends has this URI, else an
    // ad-hoc printer for it (or null). `vouched`: the URI is a spooler
    // printer's port, served even when client-named URIs are not.
    PrinterPtr ByUri(const std::string& uri, bool vouched);
    PrinterPtr AdHoc(const std::string& uri);
    // A printer that is not configured and the spooler has (by name or by
    // port): its URI printer, or one made for it; null when not served.
    PrinterPtr FromSpooler(DiscoveredPrinter found, PrinterOrigin origin = PrinterOrigin::kSpooler);
    PrinterPtr FindLocked(const std::function<bool(const CorePrinter&)>& match) const;
    // The entry of the discovered printer's name or one of its ports.
    PrinterPtr EntryForLocked(const DiscoveredPrinter& found) const;
    void StartLocked(const PrinterPtr& p);

    const BackendFactory* m_factory;
    EventsMaker m_makeEvents;
    const size_t m_maxAdHoc;
    PrinterDiscovery* m_discovery = nullptr;
    std::atomic<bool> m_adHocUris{true};
    mutable std::mutex m_lock;
    std::vector<PrinterPtr> m_printers;  // in the order they were added
    uint64_t m_nextSerial = 1;
};

}  // namespace zirovu::core
