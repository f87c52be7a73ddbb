#include "core/spooler/SpoolerDiscovery.h"

#include <windows.h>

#include "core/backends/composite/CompositeBackend.h"
#include "core/engine/Hex.h"

namespace zirovu::core::spooler {

namespace {

const char* BackendKindOfScheme(const std::string& scheme) {
    if (scheme == "lpd") return "LPR";
    if (scheme == "ipps") return "IPP over TLS";
    return "this";
}

// A printer whose server is another computer: a printer connection.
bool IsConnection(const SpoolerPrinterInfo& info) {
    if (info.serverName.size() < 3 || info.serverName.compare(0, 2, "\\\\") != 0) return false;
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof computer;
    if (!::GetComputerNameA(computer, &size)) return true;
    return !EqualsIgnoreCase(info.serverName.substr(2), computer);
}

}  // namespace

SpoolerDiscovery::SpoolerDiscovery(const BackendFactory* factory, SpoolerDefaults defaults,
                                   LogSink log)
    : m_factory(factory), m_defaults(std::move(defaults)), m_log(std::move(log)) {}

std::unique_ptr<PrinterBackend> SpoolerDiscovery::Make(const PortPlan& plan,
                                                       std::string* error) const {
    if (m_factory == nullptr) return nullptr;
    std::vector<CompositeBackend::Part> parts;
    for (const auto& b : plan.backends) {
        if (!m_factory->HasScheme(b.settings.uri)) {
            const std::string scheme = BackendFactory::SchemeOf(b.settings.uri);
            *error = std::string("no ") + BackendKindOfScheme(scheme) + " backend (" + scheme +
                     "://) in this build for " + b.settings.uri;
            return nullptr;
        }
        std::string why;
        std::unique_ptr<PrinterBackend> backend = m_factory->Create(b.settings, &why);
        if (!backend) {
            *error = b.settings.uri + ": " + why;
            return nullptr;
        }
        CompositeBackend::Part part;
        part.backend = std::move(backend);
        part.deviceId = b.deviceId;
        part.status = b.status;
        part.channels = b.channels;
        part.traps = b.traps;
        parts.push_back(std::move(part));
    }
    if (parts.empty()) {
        *error = "no backend planned";
        return nullptr;
    }
    if (parts.size() == 1) return std::move(parts[0].backend);
    return std::make_unique<CompositeBackend>(std::move(parts));
}

void SpoolerDiscovery::Fill(const SpoolerPrinterInfo& info, bool makeBackend,
                            DiscoveredPrinter* out) {
    out->name = info.name;
    out->ports = SplitPortList(info.portList);
    if (IsConnection(info)) {
        // A shared printer of another computer: through its print server.
        const std::string connection = info.serverName + "\\" + info.shareName;
        PortPlan plan = PlanPrinterConnection(connection, m_defaults);
        out->how = plan.how;
        out->error = plan.error;
        if (out->error.empty() && makeBackend) {
            std::string why;
            out->backend = Make(plan, &why);
            if (!out->backend) out->error = why;
        }
    } else if (out->ports.empty()) {
        out->error = "the spooler names no port";
    } else {
        // A pool of ports prints through the first one served.
        PortPlan chosen;
        for (const auto& port : out->ports) {
            PortPlan plan = PlanSpoolerPort(port, m_defaults);
            if (plan.error.empty()) {
                chosen = std::move(plan);
                if (chosen.kind == PortKind::kBackendUri) out->portUri = port;
                break;
            }
            if (chosen.error.empty() && chosen.how.empty()) chosen = std::move(plan);
        }
        out->how = chosen.how;
        out->error = chosen.error;
        if (out->error.empty() && out->portUri.empty() && makeBackend) {
            std::string why;
            out->backend = Make(chosen, &why);
            if (!out->backend) out->error = why;
        }
    }
    if (!out->error.empty() && m_log)
        m_log("spooler printer \"" + info.name + "\" is not served: " + out->error);
}

bool SpoolerDiscovery::ByPrinterName(const std::string& name, bool makeBackend,
                                     DiscoveredPrinter* out) {
    SpoolerPrinterInfo info;
    if (!ReadSpoolerPrinter(name, &info)) return false;
    Fill(info, makeBackend, out);
    return true;
}

bool SpoolerDiscovery::ByPortName(const std::string& port, bool makeBackend,
                                  DiscoveredPrinter* out) {
    if (port.empty()) return false;
    for (const auto& info : EnumSpoolerPrinters()) {
        for (const auto& p : SplitPortList(info.portList)) {
            if (EqualsIgnoreCase(p, port)) {
                Fill(info, makeBackend, out);
                return true;
            }
        }
    }
    return false;
}

bool SpoolerDiscovery::ByConnection(const std::string& name, DiscoveredPrinter* out) {
    if (KindOfPortName(name) != PortKind::kConnection) return false;
    const PortPlan plan = PlanPrinterConnection(name, m_defaults);
    out->name = name;
    out->ports = {name};
    out->how = plan.how;
    out->error = plan.error;
    if (out->error.empty()) {
        std::string why;
        out->backend = Make(plan, &why);
        if (!out->backend) out->error = why;
    }
    if (!out->error.empty() && m_log)
        m_log("printer connection " + name + " is not served: " + out->error);
    return true;
}

std::vector<DiscoveredPrinter> SpoolerDiscovery::ListAll() {
    std::vector<DiscoveredPrinter> all;
    for (const auto& info : EnumSpoolerPrinters()) {
        all.emplace_back();
        Fill(info, false, &all.back());
    }
    return all;
}

}  // namespace zirovu::core::spooler
