#include "core/engine/PrinterTable.h"

#include <cstring>

#include "common/CoreContract.h"
#include "core/engine/Hex.h"

namespace zirovu::core {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsUri(const std::string& name) {
    return !BackendFactory::SchemeOf(name).empty();
}

}  // namespace

const char* PrinterOriginName(PrinterOrigin origin) {
    switch (origin) {
        case PrinterOrigin::kConfiguration:
            return "configuration";
        case PrinterOrigin::kSpooler:
            return "spooler port";
        case PrinterOrigin::kUri:
            return "URI";
        case PrinterOrigin::kPrintServer:
            return "print server";
    }
    return "configuration";
}

bool IsProviderReceiverName(const std::string& name) {
    if (name.empty() || name.size() > contract::kMaxProviderReceiverLength) return false;
    for (char c : name) {
        // The cast keeps bytes from 0x80 up from counting as negative, and so as control
        // characters, where char is signed.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    return name != contract::kCoreServiceReceiver && name != contract::kResolverReceiver &&
           name != contract::kTrapModuleReceiver;
}

bool PrinterNames::HasPort(const std::string& n) const {
    if (n.empty()) return false;
    for (const auto& p : ports) {
        if (EqualsIgnoreCase(p, n)) return true;
    }
    return !networkName.empty() && EqualsIgnoreCase(networkName, n);
}

bool PrinterNames::HasUri(const std::string& n) const {
    if (n.empty()) return false;
    for (const auto& u : uris) {
        if (EqualsIgnoreCase(u, n)) return true;
    }
    return false;
}

bool PrinterNames::IsNamed(const std::string& n) const {
    // Without this an empty name would match a printer that has no IPX name.
    if (n.empty()) return false;
    return EqualsIgnoreCase(n, name) || HasPort(n) || EqualsIgnoreCase(n, ipxName) ||
           EqualsIgnoreCase(n, providerPrinter);
}

PrinterTable::PrinterTable(const BackendFactory* factory, EventsMaker makeEvents, size_t maxAdHoc)
    : m_factory(factory), m_makeEvents(std::move(makeEvents)), m_maxAdHoc(maxAdHoc) {}

PrinterTable::~PrinterTable() {
    Clear();
}

// Needs m_lock for the serial counter. The events adapter exists before Start because the backend
// is handed it there. Neither the events maker nor Start may call back into the table on this
// thread, as that would lock m_lock twice.
void PrinterTable::StartLocked(const PrinterPtr& p) {
    p->serial = m_nextSerial++;
    p->events = m_makeEvents(p.get());
    p->backend->Start(p->events.get());
}

bool PrinterTable::Add(PrinterNames names, std::unique_ptr<PrinterBackend> backend,
                       std::string* error) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        // Ad-hoc printers are passed over, so one made earlier for a URI does not keep out a
        // configured printer with the same name or port.
        if (p->adHoc) continue;
        if (EqualsIgnoreCase(p->names.name, names.name)) {
            *error = "a printer named \"" + names.name + "\" exists";
            return false;
        }
        for (const auto& port : names.ports) {
            // HasPort also covers the other printer's network name, so a port equal to that is
            // taken too.
            if (p->names.HasPort(port)) {
                *error = "port " + port + " is served already by \"" + p->names.name + "\"";
                return false;
            }
        }
    }
    auto printer = std::make_shared<CorePrinter>();
    printer->names = std::move(names);
    printer->backend = std::move(backend);
    StartLocked(printer);
    m_printers.push_back(printer);
    return true;
}

PrinterPtr PrinterTable::Remove(const std::string& name) {
    PrinterPtr removed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_printers.begin(); it != m_printers.end(); ++it) {
            if (EqualsIgnoreCase((*it)->names.name, name)) {
                removed = *it;
                // Off the list before it is stopped, so no new lookup finds a printer whose
                // backend is stopping.
                m_printers.erase(it);
                break;
            }
        }
    }
    // Stopped outside the lock: Stop waits for the backend's own work.
    if (removed) removed->backend->Stop();
    return removed;
}

bool PrinterTable::Remove(const PrinterPtr& printer) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_printers.begin(); it != m_printers.end(); ++it) {
            if (*it == printer) {
                m_printers.erase(it);
                found = true;
                break;
            }
        }
    }
    if (found) printer->backend->Stop();
    return found;
}

void PrinterTable::Clear() {
    std::vector<PrinterPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        all.swap(m_printers);
    }
    for (auto& p : all) p->backend->Stop();
}

PrinterPtr PrinterTable::FindLocked(const std::function<bool(const CorePrinter&)>& match) const {
    for (const auto& p : m_printers) {
        if (match(*p)) return p;
    }
    return nullptr;
}

PrinterPtr PrinterTable::ResolvePlain(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        PrinterPtr p = FindLocked([&](const CorePrinter& c) {
            return c.origin == PrinterOrigin::kConfiguration && c.names.HasPort(name);
        });
        if (!p)
            p = FindLocked([&](const CorePrinter& c) {
                return (c.origin == PrinterOrigin::kSpooler ||
                        c.origin == PrinterOrigin::kPrintServer) &&
                       c.names.HasPort(name);
            });
        if (p) return p;
    }
    if (m_discovery != nullptr) {
        DiscoveredPrinter connection;
        if (m_discovery->ByConnection(name, &connection))
            return FromSpooler(std::move(connection), PrinterOrigin::kPrintServer);
    }
    if (IsUri(name)) {
        // A URI that no entry has is the client's choice of a network peer,
        // unless a spooler printer (the administrator's) prints to it.
        bool vouched = false;
        if (!m_adHocUris && m_discovery != nullptr) {
            DiscoveredPrinter found;
            vouched = m_discovery->ByPortName(name, false, &found) && found.portUri == name;
        }
        return ByUri(name, vouched);
    }
    if (m_discovery == nullptr) return nullptr;
    DiscoveredPrinter found;
    if (!m_discovery->ByPortName(name, true, &found)) return nullptr;
    return FromSpooler(std::move(found));
}

PrinterPtr PrinterTable::ByUri(const std::string& uri, bool vouched) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& p : m_printers) {
            if (!p->adHoc && p->names.HasUri(uri)) return p;
        }
    }
    if (!vouched && !m_adHocUris) return nullptr;
    return AdHoc(uri);
}

PrinterPtr PrinterTable::EntryForLocked(const DiscoveredPrinter& found) const {
    return FindLocked([&](const CorePrinter& c) {
        if (c.origin != PrinterOrigin::kConfiguration) return false;
        if (EqualsIgnoreCase(c.names.name, found.name)) return true;
        for (const auto& port : found.ports) {
            if (c.names.HasPort(port)) return true;
        }
        return false;
    });
}

PrinterPtr PrinterTable::FromSpooler(DiscoveredPrinter found, PrinterOrigin origin) {
    {
        // An entry of its name or one of its ports wins, served or not.
        std::lock_guard<std::mutex> lock(m_lock);
        if (PrinterPtr entry = EntryForLocked(found)) return entry;
    }
    if (!found.error.empty()) return nullptr;
    if (!found.portUri.empty()) return ByUri(found.portUri, true);
    if (!found.backend) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    // An entry may have come meanwhile (reload), or another request made
    // the same spooler printer first: the backend made here is dropped.
    PrinterPtr p = EntryForLocked(found);
    if (!p)
        p = FindLocked([&](const CorePrinter& c) {
            return c.origin == origin && EqualsIgnoreCase(c.names.name, found.name);
        });
    if (p) return p;
    auto printer = std::make_shared<CorePrinter>();
    printer->adHoc = true;
    printer->origin = origin;
    printer->how = found.how;
    printer->names.name = found.name;
    printer->names.ports = found.ports;
    printer->names.provider = kDirectProvider;
    printer->names.providerPrinter = found.name;
    printer->backend = std::move(found.backend);
    StartLocked(printer);
    m_printers.push_back(printer);
    return printer;
}

std::vector<PrinterPtr> PrinterTable::StaleSpoolerPrinters() {
    std::vector<PrinterPtr> served, stale;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& p : m_printers) {
            if (p->origin == PrinterOrigin::kSpooler) served.push_back(p);
        }
    }
    if (m_discovery == nullptr) return stale;
    for (const auto& p : served) {
        DiscoveredPrinter now;
        const bool there = m_discovery->ByPrinterName(p->names.name, false, &now);
        if (!there || !now.error.empty() || !now.portUri.empty() || now.ports != p->names.ports ||
            now.how != p->how)
            stale.push_back(p);
    }
    return stale;
}

PrinterPtr PrinterTable::AdHoc(const std::string& uri) {
    if (m_factory == nullptr || !m_factory->HasScheme(uri)) return nullptr;
    PrinterPtr givenBack;
    PrinterPtr printer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t count = 0;
        auto unused = m_printers.end();
        for (auto it = m_printers.begin(); it != m_printers.end(); ++it) {
            const PrinterPtr& p = *it;
            if (!p->adHoc) continue;
            ++count;
            if (p->names.providerPrinter == uri) return p;
            // Held by the table alone: no client's channel, no request in
            // progress and no queued work refers to it, and none can get it
            // but through the table, whose lock is held here.
            if (unused == m_printers.end() && p.use_count() == 1) unused = it;
        }
        if (count >= m_maxAdHoc) {
            // Full: the oldest slot that nobody uses is given back.
            if (unused == m_printers.end()) return nullptr;
            givenBack = *unused;
            m_printers.erase(unused);
        }
        BackendSettings settings;
        settings.uri = uri;
        std::string error;
        std::unique_ptr<PrinterBackend> backend = m_factory->Create(settings, &error);
        if (backend) {
            printer = std::make_shared<CorePrinter>();
            printer->adHoc = true;
            printer->origin = PrinterOrigin::kUri;
            printer->names.name = uri;
            printer->names.ports = {uri};
            printer->names.provider = kDirectProvider;
            printer->names.providerPrinter = uri;
            printer->backend = std::move(backend);
            StartLocked(printer);
            m_printers.push_back(printer);
        }
    }
    // Stopped outside the lock: Stop waits for the backend's own work.
    if (givenBack) givenBack->backend->Stop();
    return printer;
}

PrinterPtr PrinterTable::Resolve(const std::string& name) {
    if (StartsWith(name, contract::kWithUfNamePrefix)) {
        // <count>:<converted name of count characters>\<Windows printer name>
        size_t pos = std::strlen(contract::kWithUfNamePrefix);
        size_t colon = name.find(':', pos);
        if (colon == std::string::npos || colon == pos) return nullptr;
        uint32_t count = 0;
        if (!ParseUint32(name.substr(pos, colon - pos), &count)) return nullptr;
        size_t afterConverted = colon + 1 + count;
        if (count > name.size() || afterConverted >= name.size() || name[afterConverted] != '\\')
            return nullptr;
        const std::string printer = name.substr(afterConverted + 1);
        const std::string converted = name.substr(colon + 1, count);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The entry of that name, else the spooler printer served
            // already. The client's converted name is its own view of the
            // printer's port: an entry of that port wins once the core's
            // spooler says the printer is on it (FromSpooler).
            PrinterPtr p = FindLocked([&](const CorePrinter& c) {
                return c.origin == PrinterOrigin::kConfiguration &&
                       EqualsIgnoreCase(c.names.name, printer);
            });
            if (!p)
                p = FindLocked([&](const CorePrinter& c) {
                    return c.origin == PrinterOrigin::kSpooler &&
                           EqualsIgnoreCase(c.names.name, printer);
                });
            if (p) return p;
        }
        // The core reads the printer's port from the spooler itself: the
        // client's converted name says only what its own spooler view holds.
        if (m_discovery != nullptr) {
            DiscoveredPrinter found;
            if (m_discovery->ByPrinterName(printer, true, &found))
                return FromSpooler(std::move(found));
        }
        // A printer the core's spooler does not know: its port, when that is
        // a URI, is the client's choice.
        return IsUri(converted) ? ByUri(converted, false) : nullptr;
    }
    if (StartsWith(name, contract::kIpxNamePrefix)) {
        std::string ipx = name.substr(std::strlen(contract::kIpxNamePrefix));
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& p : m_printers) {
            if (!p->names.ipxName.empty() && EqualsIgnoreCase(p->names.ipxName, ipx)) return p;
        }
        return nullptr;
    }
    return ResolvePlain(name);
}

PrinterPtr PrinterTable::FindByProvider(const std::string& receiver,
                                        const std::string& providerPrinter) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        // The receiver must match exactly, the printer name only apart from letter case. Ad-hoc
        // printers are found here as well.
        if (p->names.provider == receiver &&
            EqualsIgnoreCase(p->names.providerPrinter, providerPrinter))
            return p;
    }
    return nullptr;
}

PrinterPtr PrinterTable::FindNamed(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        // The printer added first wins when several answer to the name.
        if (p->names.IsNamed(name)) return p;
    }
    return nullptr;
}

std::vector<PrinterPtr> PrinterTable::All() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // A copy, so callers can walk it without the lock while its pointers keep removed printers
    // alive.
    return m_printers;
}

bool PrinterTable::IsProvider(const std::string& receiver) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        // An ad-hoc printer makes kDirectProvider count as a provider from the moment it is in the
        // list.
        if (p->names.provider == receiver) return true;
    }
    return false;
}

std::vector<std::string> PrinterTable::ProviderReceivers() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> names;
    for (const auto& p : m_printers) {
        bool known = false;
        for (const auto& n : names) known = known || n == p->names.provider;
        if (!known) names.push_back(p->names.provider);
    }
    return names;
}

}  // namespace zirovu::core
