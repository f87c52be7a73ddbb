#include "core/app/CoreApp.h"

#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/CRegistryKey.h"
#include "common/Trace.h"
#include "core/backends/ipp/IppBackend.h"
#include "core/backends/snmp/SnmpBackend.h"
#include "core/backends/lpr/LprBackend.h"
#include "core/backends/socket/RawSocketBackend.h"
#include "core/backends/virtual/VirtualBackend.h"
#include "core/engine/PrinterExplanation.h"

QX_TRACE_SOURCE("zirovu-core");

namespace zirovu::core {

namespace {

// Wait time of the serving loop and also the unit in which it adds up idle time.
constexpr DWORD kTickMs = 250;

// A directory of that name does not count, and a path whose attributes cannot be read counts as
// missing.
bool FileExists(const std::string& path) {
    DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

void RegisterBackends(BackendFactory* factory) {
    RegisterVirtualBackend(factory);
    ipp::RegisterIppBackend(*factory);
    snmp::SnmpBackend::Register(*factory);
    sock::RawSocketBackend::Register(*factory);
    lpr::LprBackend::Register(*factory);
}

// The first source that yields a path wins: the option, then the registry, then a file next to the
// executable. Only the last is probed for existence, so a wrong path from the first two is
// returned as it is. An empty result means no configuration file, and Reload then refuses.
std::string ConfigPathFor(const CoreAppOptions& options) {
    if (!options.configPath.empty()) return options.configPath;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kServiceKey);
    std::string fromRegistry = key.IsOpen() ? key.ReadString("Config", "") : std::string();
    if (!fromRegistry.empty()) return fromRegistry;
    char path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    // The separator is kept by the + 1: a module path of C:\app\core.exe gives
    // C:\app\zirovu-core.json.
    std::string beside = (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) +
                         "zirovu-core.json";
    return FileExists(beside) ? beside : std::string();
}

CoreApp::CoreApp(CoreAppOptions options, CoreConfig config, std::string configPath)
    : m_options(std::move(options)),
      m_config(std::move(config)),
      m_configPath(std::move(configPath)) {
    RegisterBackends(&m_factory);
    // Manual reset: once set, the event stays signalled, so no wait on it uses up the request to
    // quit.
    m_quit.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // A grace time from the options wins even when it is 0, which is why a separate flag is
    // tested. With 0, the first idle tick already ends the process.
    m_graceMs = (m_options.haveGrace ? m_options.graceSeconds : m_config.graceSeconds) * 1000;
}

CoreApp::~CoreApp() {
    m_control.Stop();
}

void CoreApp::Log(const std::string& line) {
    QXTRACE("%s", line.c_str());
    if (!m_options.quiet) std::printf("[core] %s\n", line.c_str());
    // Redirected output is buffered in blocks; flushing brings each line out at once.
    std::fflush(stdout);
}

std::string CoreApp::Control(const std::string& command) {
    if (command == "ping") return "ok";
    if (command == "pid") return std::to_string(::GetCurrentProcessId());
    if (command == "quit") {
        if (m_serviceMode) return "error: a service is stopped through the service manager";
        ::SetEvent(m_quit.Get());
        return "ok";
    }
    if (command == "status") {
        std::string out =
            "configuration: " + (m_configPath.empty() ? std::string("none") : m_configPath) +
            (m_serviceMode ? std::string("\nmode: Windows service")
                           : "\ngrace: " + std::to_string(m_graceMs / 1000) + " s") +
            "\n";
        return out + (m_core != nullptr ? m_core->StatusReport() : std::string());
    }
    if (command == "status json") {
        nlohmann::json out = nlohmann::json::parse(
            m_core != nullptr ? m_core->StatusJson() : std::string("{}"), nullptr, false);
        if (!out.is_object()) out = nlohmann::json::object();
        out["configuration"] = m_configPath;
        out["mode"] = m_serviceMode ? "service" : "executable";
        if (!m_serviceMode) out["graceSeconds"] = m_graceMs / 1000;
        return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (command == "reload") return Reload();
    if (command.rfind("explain ", 0) == 0 && m_core != nullptr)
        return ExplainPrinter(m_core->Printers(), command.substr(8));
    return "error: unknown command " + command +
           " (status, status json, reload, explain <name>, ping, pid, quit)";
}

namespace {

// Compares position by position, so the same backends in another order count as a change and
// Reload replaces the printer.
bool SameBackends(const std::vector<CoreBackendEntry>& a, const std::vector<CoreBackendEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].settings.uri != b[i].settings.uri ||
            a[i].settings.options != b[i].settings.options || a[i].deviceId != b[i].deviceId ||
            a[i].status != b[i].status || a[i].channels != b[i].channels ||
            a[i].traps != b[i].traps)
            return false;
    }
    return true;
}

bool SameNames(const PrinterNames& a, const PrinterNames& b) {
    return a.name == b.name && a.ports == b.ports && a.ipxName == b.ipxName &&
           a.networkName == b.networkName && a.provider == b.provider &&
           a.providerPrinter == b.providerPrinter && a.uris == b.uris;
}

// The entry of that printer name in `printers`, or null.
const CorePrinterEntry* EntryNamed(const std::vector<CorePrinterEntry>& printers,
                                   const std::string& name) {
    for (const auto& e : printers) {
        if (e.names.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

// Matches printers by name and touches only those that differ. With A, B and C running and a new
// file holding A unchanged, B changed and D, it reports 1 kept, 2 removed (B, C) and 2 added (B,
// D). Only the printer list is taken over; the grace time, limits and receiver size stay as they
// were at the start.
std::string CoreApp::Reload() {
    if (m_configPath.empty()) return "error: this core was started without a configuration file";
    CoreConfig fresh;
    std::string error;
    if (!CoreConfig::Load(m_configPath, &fresh, &error)) {
        Log("reload refused, the running configuration stays: " + error);
        return "error: " + error + " (the running configuration stays)";
    }
    // Every backend is made before anything changes, so that a refusal
    // leaves the running printers as they are.
    std::vector<std::unique_ptr<PrinterBackend>> backends;
    for (const auto& entry : fresh.printers) {
        // One backend per entry in file order, so that backends[i] belongs to fresh.printers[i] in
        // the adding loop. Those made for unchanged printers are discarded on return.
        backends.push_back(CoreConfig::MakeBackend(entry, m_factory, m_configPath, &error));
        if (!backends.back()) {
            Log("reload refused, the running configuration stays: " + error);
            return "error: " + error + " (the running configuration stays)";
        }
    }
    size_t removed = 0, added = 0, kept = 0;
    // Removal comes first, so that a changed printer's old form is gone before its new form is
    // added under the same name.
    for (const auto& old : m_config.printers) {
        const CorePrinterEntry* now = EntryNamed(fresh.printers, old.names.name);
        if (now == nullptr || !SameNames(now->names, old.names) ||
            !SameBackends(now->backends, old.backends)) {
            m_core->RemovePrinter(old.names.name);
            ++removed;
        }
    }
    std::vector<CorePrinterEntry> serving;
    for (size_t i = 0; i < fresh.printers.size(); ++i) {
        const CorePrinterEntry& entry = fresh.printers[i];
        // This must apply the same test against the same old list as the removal loop, so
        // m_config.printers may be replaced only after both loops.
        const CorePrinterEntry* old = EntryNamed(m_config.printers, entry.names.name);
        if (old != nullptr && SameNames(old->names, entry.names) &&
            SameBackends(old->backends, entry.backends)) {
            serving.push_back(entry);
            ++kept;
            continue;
        }
        if (!m_core->AddPrinter(entry.names, std::move(backends[i]), &error)) {
            Log("reload: printer \"" + entry.names.name + "\" not added: " + error);
            // The printer is left out of the new list, so the next reload sees it as new and tries
            // again.
            continue;
        }
        serving.push_back(entry);
        ++added;
    }
    m_config.printers = std::move(serving);
    const std::string summary = "reloaded " + m_configPath + ": " + std::to_string(kept) +
                                " printers kept, " + std::to_string(removed) + " removed, " +
                                std::to_string(added) + " added";
    Log(summary);
    return summary + "\n";
}

// Until the starting process has connected or exited, it counts as a client, so a slow starter
// does not use up the grace time. That state is latched in m_starterConnected; afterwards only
// live clients count. If the process could not be opened, the handle is invalid and this phase is
// skipped.
bool CoreApp::AnyClientAlive() {
    const auto clients = m_core->Clients().LiveClients();
    if (m_starter.IsValid() && !m_starterConnected) {
        for (const auto& c : clients) {
            if (c.processId == m_options.starterPid) m_starterConnected = true;
        }
        // A process handle becomes signalled when the process exits; the zero time-out makes this
        // a mere poll.
        if (::WaitForSingleObject(m_starter.Get(), 0) == WAIT_OBJECT_0) m_starterConnected = true;
        if (!m_starterConnected) return true;
    }
    return !clients.empty();
}

int CoreApp::Run() {
    return Serve(nullptr);
}

int CoreApp::RunAsService(const ServiceRun& run) {
    return Serve(&run);
}

void CoreApp::ServeUntilTheEnd(CoreService& core, HANDLE stopEvent) {
    HANDLE ends[2] = {m_quit.Get(), stopEvent};
    const DWORD count = stopEvent != nullptr ? 2 : 1;
    DWORD idleMs = 0;
    while (::WaitForMultipleObjects(count, ends, FALSE, kTickMs) == WAIT_TIMEOUT) {
        core.SweepClients();
        // A service stays up until it is stopped, client or no client.
        if (m_serviceMode || AnyClientAlive()) {
            idleMs = 0;
            continue;
        }
        idleMs += kTickMs;
        if (idleMs < m_graceMs) continue;
        // Ends only if no client has come by the time the end holds the
        // activity mutex; otherwise it serves on.
        if (core.EndWhenIdle([this] { return !AnyClientAlive(); })) {
            Log("no client for " + std::to_string(m_graceMs / 1000) + " s: ending");
            return;
        }
        idleMs = 0;
    }
    Log(stopEvent != nullptr && ::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0
            ? "stopped by the service manager"
            : "asked to quit");
}

int CoreApp::Serve(const ServiceRun* service) {
    m_serviceMode = service != nullptr;
    if (m_options.haveStarter && !m_serviceMode)
        m_starter.Set(::OpenProcess(SYNCHRONIZE, FALSE, m_options.starterPid));

    CoreOptions options;
    options.serviceMode = m_serviceMode;
    options.receiverSize = m_config.receiverSize;
    options.limits = m_config.limits;
    options.delivery.maxQueuedBytes = m_config.queuedBytesPerClient;
    options.onPrinterFailing = [this, service](const CorePrinter& printer, BackendResult last) {
        const std::string text =
            "printer \"" + printer.names.name +
            "\" keeps failing: " + std::to_string(PrinterHealth::kFailingStreak) +
            " requests in a row " + BackendResultName(last) + " (" + printer.backend->Describe() +
            ")";
        Log(text);
        if (service != nullptr && service->onPrinterFailing) service->onPrinterFailing(text);
    };
    const bool adHoc = m_config.AdHocPrintersFor(m_serviceMode);
    CoreService core(options, &m_factory, [this](const std::string& line) { Log(line); });
    m_core = &core;
    core.Printers().SetAdHocUris(adHoc);
    if (m_config.spooler.printers) {
        // A print server that no entry of printServers names is the
        // client's choice of a host, as an ad-hoc URI is.
        spooler::SpoolerDefaults defaults = m_config.spooler.defaults;
        defaults.anyPrintServer = adHoc;
        m_spooler = std::make_unique<spooler::SpoolerDiscovery>(
            &m_factory, defaults, [this](const std::string& l) { Log(l); });
        core.Printers().SetDiscovery(m_spooler.get());
    }
    // Booting: the bootable mutex is held and initialise requests are told
    // "not ready yet" until every printer is set up.
    int rc = core.Start(true);
    if (rc != 0) {
        m_core = nullptr;
        return rc == 3 ? CORE_EXIT_OBJECTS : CORE_EXIT_RECEIVERS;
    }
    for (const auto& entry : m_config.printers) {
        std::string error;
        std::unique_ptr<PrinterBackend> backend =
            CoreConfig::MakeBackend(entry, m_factory, m_configPath, &error);
        if (!backend || !core.AddPrinter(entry.names, std::move(backend), &error)) {
            Log("configuration refused: " + error);
            std::fprintf(stderr, "zirovu-core: configuration refused: %s\n", error.c_str());
            core.Stop();
            m_core = nullptr;
            return CORE_EXIT_CONFIG;
        }
    }
    // The provider of spooler printers and ad-hoc URIs.
    if ((adHoc || m_spooler) && !core.EnsureReceiver(kDirectProvider)) {
        core.Stop();
        m_core = nullptr;
        return CORE_EXIT_RECEIVERS;
    }
    if (m_options.bootDelayMs > 0) ::WaitForSingleObject(m_quit.Get(), m_options.bootDelayMs);
    core.EndBoot();
    if (m_spooler) {
        m_spoolerWatch.Start(m_config.spooler.checkIntervalMs, [this, &core] {
            for (const auto& p : core.Printers().StaleSpoolerPrinters()) {
                Log("spooler printer \"" + p->names.name + "\" has gone or its port changed");
                core.RemovePrinter(p);
            }
        });
    }
    if (!m_control.Start([this](const std::string& c) { return Control(c); }, kCorePipeName))
        Log("no control pipe (another zirovu-core has it)");
    if (m_serviceMode) {
        Log("serving " + std::to_string(m_config.printers.size()) +
            " printers as a Windows service, until it is stopped");
        if (service->onServing) service->onServing();
    } else {
        Log("serving " + std::to_string(m_config.printers.size()) + " printers" +
            (m_options.haveStarter ? ", started by process " + std::to_string(m_options.starterPid)
                                   : std::string()) +
            "; ends " + std::to_string(m_graceMs / 1000) + " s after the last client");
    }
    ServeUntilTheEnd(core, m_serviceMode ? service->stopEvent : nullptr);
    m_spoolerWatch.Stop();
    m_control.Stop();
    core.Stop();
    m_core = nullptr;
    Log("ended");
    return CORE_EXIT_OK;
}

}  // namespace zirovu::core
