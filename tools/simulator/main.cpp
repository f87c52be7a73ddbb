// zirovu-sim: a stand-in for the core service, with virtual printers, fault
// injection and a control pipe, for tests and for trying the library by hand.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/engine/ControlChannel.h"
#include "ControlCommands.h"
#include "CoreServiceSimulator.h"
#include "SimLog.h"
#include "SimulatorConfig.h"
#include "SimulatorOptions.h"

using namespace zirovu::sim;

namespace {

std::string Environment(const char* name) {
    char buffer[32768];
    // The call returns the length without the terminator on success, 0 on failure, and the
    // required size when the buffer is too small. Unset, empty and oversized variables therefore
    // all give an empty string.
    DWORD n = ::GetEnvironmentVariableA(name, buffer, sizeof(buffer));
    return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}

bool FileExists(const std::string& path) {
    DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The sample printers: next to the program (the build tree), or where the
// package keeps them (bin\<arch>\zirovu-sim.exe, share\zIROVU\); "" when
// neither is there.
std::string SampleConfigPath() {
    char path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    for (const char* place : {"", "..\\..\\share\\zIROVU\\"}) {
        const std::string candidate = dir + place + "sample-printers.json";
        if (FileExists(candidate)) return candidate;
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A simulator that the library starts gets its set-up from the
    // environment of the process that made the library start it.
    for (const auto& a : SplitArguments(Environment("ZIROVU_SIM_ARGS"))) args.push_back(a);
    SimulatorOptions options;
    std::string error;
    if (!SimulatorOptions::Parse(args, &options, &error)) {
        std::fprintf(stderr, "zirovu-sim: %s\n%s", error.c_str(),
                     SimulatorOptions::Usage().c_str());
        return SIM_EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(SimulatorOptions::Usage().c_str(), stdout);
        return SIM_EXIT_OK;
    }
    if (options.haveControlCommand) {
        std::string reply;
        if (!ControlChannel::Send(options.controlCommand, &reply)) {
            std::fprintf(stderr, "zirovu-sim: no simulator answers on %s\n", kControlPipeName);
            return SIM_EXIT_CONTROL;
        }
        std::fputs(reply.c_str(), stdout);
        if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
        return reply.compare(0, 6, "error:") == 0 ? SIM_EXIT_USAGE : SIM_EXIT_OK;
    }

    SimLog log;
    log.SetQuiet(options.quiet);
    if (options.logPath.empty()) options.logPath = Environment("ZIROVU_SIM_LOG");
    if (!options.logPath.empty() && !log.OpenFile(options.logPath))
        std::fprintf(stderr, "zirovu-sim: cannot open the log %s\n", options.logPath.c_str());

    if (options.configPath.empty()) options.configPath = Environment("ZIROVU_SIM_CONFIG");
    if (options.configPath.empty()) options.configPath = SampleConfigPath();
    SimulatorConfig config;
    if (!options.configPath.empty()) {
        if (!SimulatorConfig::Load(options.configPath, &config, &error)) {
            log.Line("configuration " + options.configPath + ": " + error);
            std::fprintf(stderr, "zirovu-sim: %s: %s\n", options.configPath.c_str(), error.c_str());
            return SIM_EXIT_CONFIG;
        }
        log.Line("configuration " + options.configPath + ": " +
                 std::to_string(config.printers.size()) + " printers");
    } else {
        log.Line("no configuration: no printers");
    }

    CoreServiceSimulator simulator(options, config, log);
    ControlCommands commands(simulator);
    simulator.SetControlHandler([&commands](const std::string& c) { return commands.Execute(c); });
    return simulator.Run();
}
