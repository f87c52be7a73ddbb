// zirovu-core: the core service of zIROVU. Serves the library's clients
// for the printers of its configuration (see CoreConfig.h), as a plain
// executable that the library starts, or by hand, or as a Windows service
// (installed, started, stopped and removed by its own service commands).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Trace.h"
#include "core/app/CoreApp.h"
#include "core/app/CoreAppOptions.h"
#include "core/app/CoreConfig.h"
#include "core/app/ServiceServe.h"
#include "core/engine/ControlChannel.h"
#include "core/service/ServiceCommand.h"
#include "core/service/ServiceControl.h"
#include "core/service/ServiceHost.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("zirovu-core");

using namespace zirovu::core;
namespace service = zirovu::service;

namespace {

// Validates a configuration as the core would load it, backends included.
int Check(const std::string& path, bool quiet = false) {
    CoreConfig config;
    std::string error;
    if (!CoreConfig::Load(path, &config, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return CORE_EXIT_CONFIG;
    }
    BackendFactory factory;
    RegisterBackends(&factory);
    for (const auto& entry : config.printers) {
        if (!CoreConfig::MakeBackend(entry, factory, path, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return CORE_EXIT_CONFIG;
        }
    }
    if (!quiet)
        std::printf("%s: ok, %u printers\n", path.c_str(),
                    static_cast<unsigned>(config.printers.size()));
    return CORE_EXIT_OK;
}

// Sends one command to the running core and prints its reply; a reply
// that starts with "error:" is the core's refusal.
int AskTheRunningCore(const char* command) {
    std::string reply;
    if (!ControlChannel::Send(command, &reply, kCorePipeName)) {
        std::fprintf(stderr, "zirovu-core: no core answers on %s\n", kCorePipeName);
        return CORE_EXIT_CONTROL;
    }
    const bool refused = reply.compare(0, 6, "error:") == 0;
    std::fputs(reply.c_str(), refused ? stderr : stdout);
    if (!reply.empty() && reply.back() != '\n') std::fputc('\n', refused ? stderr : stdout);
    return refused ? CORE_EXIT_CONFIG : CORE_EXIT_OK;
}

std::string Usage() {
    std::string usage =
        CoreAppOptions::Usage() + "  zirovu-core <command>, as a Windows service:\n";
    const std::string commands = service::ServiceCommand::Usage();
    size_t begin = 0;
    while (begin < commands.size()) {
        const size_t end = commands.find('\n', begin);
        const size_t next = end == std::string::npos ? commands.size() : end + 1;
        usage += "    " + commands.substr(begin, next - begin);
        begin = next;
    }
    return usage;
}

// What the service-specific exit code of a stopped service means.
const char* ExitMeaning(DWORD code) {
    switch (code) {
        case CORE_EXIT_CONFIG:
            return "its configuration was refused (zirovu-core check FILE names the fault)";
        case CORE_EXIT_OBJECTS:
            return "its named objects could not be created";
        case CORE_EXIT_RECEIVERS:
            return "its receivers could not be created (is another core service running?)";
        default:
            return nullptr;
    }
}

int RunService(const service::ServiceCommand& command) {
    service::HostOptions host;
    host.serveReportsRunning = true;
    const std::string configPath = command.install.configPath;
    service::WindowsEventLog events(command.install.serviceName);
    const service::HostResult result = service::ServiceHost::Run(
        command.install.serviceName,
        [&](HANDLE stopEvent) {
            return ServeAsService(
                configPath, stopEvent, [] { service::ServiceHost::ReportRunning(); }, events);
        },
        host);
    switch (result.outcome) {
        case service::HostOutcome::kServed:
            return result.serveResult;
        case service::HostOutcome::kNotAService:
            std::fprintf(stderr,
                         "zirovu-core: \"service\" is how the service manager runs zirovu-core; "
                         "use zirovu-core start (not started by the service manager, error %lu)\n",
                         result.systemError);
            return CORE_EXIT_USAGE;
        default:
            std::fprintf(stderr, "zirovu-core: the service manager refused (error %lu)\n",
                         result.systemError);
            return CORE_EXIT_SERVICE;
    }
}

// install, uninstall, start, stop, service.
int ServiceCommand(const std::vector<std::string>& args) {
    service::ServiceCommand command;
    std::string error;
    if (!service::ServiceCommand::Parse(args, &command, &error)) {
        std::fprintf(stderr, "zirovu-core: %s\n%s", error.c_str(), Usage().c_str());
        return CORE_EXIT_USAGE;
    }
    if (command.verb == service::ServiceCommand::Verb::kService) return RunService(command);
    // A service registered with a configuration that the core refuses would
    // only fail at its start: install checks it first, as check does.
    if (command.verb == service::ServiceCommand::Verb::kInstall &&
        !command.install.configPath.empty()) {
        const int checked = Check(command.install.configPath, /*quiet=*/true);
        if (checked != CORE_EXIT_OK) return checked;
    }
    if (command.Run(stdout, stderr) == service::kCommandOk) return CORE_EXIT_OK;
    if (command.verb == service::ServiceCommand::Verb::kStart) {
        const service::ServiceStatus status =
            service::ServiceControl::Query(command.install.serviceName);
        const char* meaning = status.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                                  ? ExitMeaning(status.serviceExitCode)
                                  : nullptr;
        if (meaning != nullptr) std::fprintf(stderr, "zirovu-core: %s\n", meaning);
    }
    return CORE_EXIT_SERVICE;
}

// A core that the library started must not keep the starter's standard
// handles (a pipe its starter's caller reads to the end, a console): it
// outlives that process, and it writes its lines to the trace.
void LetGoOfTheStartersHandles() {
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD w : which) {
        HANDLE h = ::GetStdHandle(w);
        if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        ::SetStdHandle(w, nullptr);
    }
    ::FreeConsole();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && service::ServiceCommand::IsServiceVerb(args[0])) {
        return ServiceCommand(args);
    }
    CoreAppOptions options;
    std::string error;
    if (!CoreAppOptions::Parse(args, &options, &error)) {
        std::fprintf(stderr, "zirovu-core: %s\n%s", error.c_str(), Usage().c_str());
        return CORE_EXIT_USAGE;
    }
    switch (options.command) {
        case CoreAppOptions::Command::Help:
            std::fputs(Usage().c_str(), stdout);
            return CORE_EXIT_OK;
        case CoreAppOptions::Command::Version:
            std::printf("zirovu-core %s\n", ZIROVU_VERSION_STRING);
            return CORE_EXIT_OK;
        case CoreAppOptions::Command::Check:
            return Check(options.configPath);
        case CoreAppOptions::Command::Status:
            return AskTheRunningCore(options.json ? "status json" : "status");
        case CoreAppOptions::Command::Reload:
            return AskTheRunningCore("reload");
        case CoreAppOptions::Command::Serve:
            break;
    }
    if (options.haveStarter && !options.verbose) {
        options.quiet = true;
        LetGoOfTheStartersHandles();
    }
    const std::string path = ConfigPathFor(options);
    CoreConfig config;
    if (!path.empty() && !CoreConfig::Load(path, &config, &error)) {
        std::fprintf(stderr, "zirovu-core: configuration refused: %s\n", error.c_str());
        return CORE_EXIT_CONFIG;
    }
    CoreApp app(options, std::move(config), path);
    return app.Run();
}
