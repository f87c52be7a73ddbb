#include "core/engine/PrinterTable.h"

#include <cstring>

#include "common/CoreContract.h"
#include "core/engine/Hex.h"

namespace zirovu::core {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

bool IsProviderReceiverName(const std::string& name) {
    if (name.empty() || name.size() > contract::kMaxProviderReceiverLength) return false;
    for (char c : name) {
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
    if (n.empty()) return false;
    return EqualsIgnoreCase(n, name) || HasPort(n) || EqualsIgnoreCase(n, ipxName) ||
           EqualsIgnoreCase(n, providerPrinter);
}

PrinterTable::PrinterTable(const BackendFactory* factory, EventsMaker makeEvents, size_t maxAdHoc)
    : m_factory(factory), m_makeEvents(std::move(makeEvents)), m_maxAdHoc(maxAdHoc) {}

PrinterTable::~PrinterTable() {
    Clear();
}

void PrinterTable::StartLocked(const PrinterPtr& p) {
    p->serial = m_nextSerial++;
    p->events = m_makeEvents(p.get());
    p->backend->Start(p->events.get());
}

bool PrinterTable::Add(PrinterNames names, std::unique_ptr<PrinterBackend> backend,
                       std::string* error) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        if (p->adHoc) continue;
        if (EqualsIgnoreCase(p->names.name, names.name)) {
            *error = "a printer named \"" + names.name + "\" exists";
            return false;
        }
        for (const auto& port : names.ports) {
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
                m_printers.erase(it);
                break;
            }
        }
    }
    // Stopped outside the lock: Stop waits for the backend's own work.
    if (removed) removed->backend->Stop();
    return removed;
}

void PrinterTable::Clear() {
    std::vector<PrinterPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        all.swap(m_printers);
    }
    for (auto& p : all) p->backend->Stop();
}

PrinterPtr PrinterTable::ResolvePlain(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& p : m_printers) {
            if (!p->adHoc && p->names.HasPort(name)) return p;
        }
    }
    return ByUri(name);
}

PrinterPtr PrinterTable::ByUri(const std::string& uri) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& p : m_printers) {
            if (!p->adHoc && p->names.HasUri(uri)) return p;
        }
    }
    return AdHoc(uri);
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
        std::string printer = name.substr(afterConverted + 1);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& p : m_printers) {
                if (!p->adHoc && EqualsIgnoreCase(p->names.name, printer)) return p;
            }
        }
        // A spooler printer without an entry whose port is a URI we serve.
        return ByUri(name.substr(colon + 1, count));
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
        if (p->names.provider == receiver &&
            EqualsIgnoreCase(p->names.providerPrinter, providerPrinter))
            return p;
    }
    return nullptr;
}

PrinterPtr PrinterTable::FindNamed(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
        if (p->names.IsNamed(name)) return p;
    }
    return nullptr;
}

std::vector<PrinterPtr> PrinterTable::All() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_printers;
}

bool PrinterTable::IsProvider(const std::string& receiver) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& p : m_printers) {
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
