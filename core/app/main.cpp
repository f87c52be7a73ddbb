// zirovu-core: the core service of zIROVU. Serves the library's clients
// for the printers of its configuration (see CoreConfig.h), as a plain
// executable that the library starts, or by hand.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app/CoreApp.h"
#include "core/app/CoreAppOptions.h"
#include "core/app/CoreConfig.h"
#include "core/engine/ControlChannel.h"

using namespace zirovu::core;

namespace {

// Validates a configuration as the core would load it, backends included.
int Check(const std::string& path) {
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
    std::printf("%s: ok, %u printers\n", path.c_str(),
                static_cast<unsigned>(config.printers.size()));
    return CORE_EXIT_OK;
}

int Status() {
    std::string reply;
    if (!ControlChannel::Send("status", &reply, kCorePipeName)) {
        std::fprintf(stderr, "zirovu-core: no core answers on %s\n", kCorePipeName);
        return CORE_EXIT_CONTROL;
    }
    std::fputs(reply.c_str(), stdout);
    return CORE_EXIT_OK;
}

// Windows service control (install, uninstall, start, stop through the
// service manager, and running under its dispatcher) is its own part and
// hooks in here.
int ServiceCommand(const char* what) {
    std::fprintf(stderr, "zirovu-core: %s: Windows service control is not part of this build\n",
                 what);
    return CORE_EXIT_USAGE;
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
    CoreAppOptions options;
    std::string error;
    if (!CoreAppOptions::Parse(args, &options, &error)) {
        std::fprintf(stderr, "zirovu-core: %s\n%s", error.c_str(), CoreAppOptions::Usage().c_str());
        return CORE_EXIT_USAGE;
    }
    switch (options.command) {
        case CoreAppOptions::Command::Help:
            std::fputs(CoreAppOptions::Usage().c_str(), stdout);
            return CORE_EXIT_OK;
        case CoreAppOptions::Command::Check:
            return Check(options.configPath);
        case CoreAppOptions::Command::Status:
            return Status();
        case CoreAppOptions::Command::Install:
            return ServiceCommand("install");
        case CoreAppOptions::Command::Uninstall:
            return ServiceCommand("uninstall");
        case CoreAppOptions::Command::Start:
            return ServiceCommand("start");
        case CoreAppOptions::Command::Stop:
            return ServiceCommand("stop");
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
