// printers: the Windows spooler's printers, each with what zirovu-core
// would serve for it: the configuration entry that takes it (same name or
// port), else the backends its port calls for, else why it is not served.
// It reads the spooler and the port monitor's settings as the core does
// (the core's own code), and the core's configuration file for the entries
// and the spooler settings; it needs neither the library nor a running core.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "Commands.h"
#include "Session.h"
#include "common/CRegistryKey.h"
#include "core/app/CoreConfig.h"
#include "core/engine/Hex.h"
#include "core/spooler/SpoolerDiscovery.h"

namespace qxcli {

namespace {

using zirovu::core::CoreConfig;
using zirovu::core::CorePrinterEntry;
using zirovu::core::DiscoveredPrinter;

// The entry that takes the spooler printer, or null.
const CorePrinterEntry* EntryFor(const CoreConfig& config, const DiscoveredPrinter& p) {
    for (const auto& e : config.printers) {
        if (zirovu::core::EqualsIgnoreCase(e.names.name, p.name)) return &e;
        for (const auto& port : p.ports) {
            if (e.names.HasPort(port) || e.names.HasUri(port)) return &e;
        }
    }
    return nullptr;
}

}  // namespace

int RunPrinters(const Context& ctx) {
    std::string path = ctx.args.Value("--config");
    if (path.empty()) {
        zirovu::CRegistryKey key(HKEY_LOCAL_MACHINE, zirovu::kServiceKey);
        if (key.IsOpen()) path = key.ReadString("Config", "");
    }
    CoreConfig config;
    if (!path.empty()) {
        std::string error;
        if (!CoreConfig::Load(path, &config, &error)) {
            std::fprintf(stderr, "qxcli: the core's configuration: %s\n", error.c_str());
            return kExitFailed;
        }
    }
    zirovu::core::spooler::SpoolerDiscovery spooler(nullptr, config.spooler.defaults, nullptr);
    const auto printers = spooler.ListAll();
    nlohmann::json list = nlohmann::json::array();
    if (!JsonOutput()) {
        std::printf("Spooler printers (%u), as zirovu-core would serve them%s\n",
                    static_cast<unsigned>(printers.size()),
                    path.empty() ? " (no configuration)" : (" with " + path).c_str());
    }
    for (const auto& p : printers) {
        bool served = true;
        std::string how;
        if (const CorePrinterEntry* e = EntryFor(config, p)) {
            how = "configuration entry \"" + e->names.name + "\"";
        } else if (!config.spooler.printers) {
            served = false;
            how = "spooler printers are turned off (spooler.printers)";
        } else if (!p.error.empty()) {
            served = false;
            how = p.error;
        } else if (!p.portUri.empty()) {
            how = "its port, the URI " + p.portUri;
        } else {
            how = p.how;
        }
        if (JsonOutput()) {
            list.push_back(
                {{"name", p.name}, {"ports", p.ports}, {"served", served}, {"how", how}});
            continue;
        }
        std::string ports;
        for (const auto& port : p.ports) ports += (ports.empty() ? "" : ", ") + port;
        std::printf("  %s\n    port:    %s\n", p.name.c_str(), ports.c_str());
        std::printf("    %s %s\n", served ? "served: " : "not served:", how.c_str());
    }
    if (JsonOutput()) {
        const nlohmann::json out = {{"configuration", path}, {"printers", list}};
        std::printf("%s\n",
                    out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return kExitOk;
}

}  // namespace qxcli
