// zirovu-core's command line:
//
//   zirovu-core [/NonService] [/PID <n>] [--config FILE] [--grace SECONDS]
//               [--boot-delay MS] [--quiet|--verbose] serve (what the library starts;
//                                                    with /PID it writes only to the trace)
//   zirovu-core check FILE                            validate a configuration
//   zirovu-core status [--json]                       clients, printers, backends
//   zirovu-core reload                                read the configuration again
//   zirovu-core --version | --help (-h)
//
// The service commands (install, uninstall, start, stop, and "service", by
// which the service manager runs it) are ServiceCommand's; main hands them
// over before these options are parsed.
//
// The library starts "<Path> /NonService /PID <n>" with the path unquoted,
// so words before the first option are the rest of a path with blanks.
//
// Thread safety: plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::core {

struct CoreAppOptions {
    enum class Command { Serve, Check, Status, Reload, Help, Version };
    Command command = Command::Serve;
    std::string configPath;    // --config, or the file of check
    bool haveStarter = false;  // /PID
    uint32_t starterPid = 0;
    bool haveGrace = false;
    uint32_t graceSeconds = 0;
    uint32_t bootDelayMs = 0;
    bool quiet = false;
    bool verbose = false;  // console lines also when started with /PID
    bool json = false;     // status --json

    // Returns true iff every argument is understood; *error names the first
    // that is not.
    static bool Parse(const std::vector<std::string>& args, CoreAppOptions* out,
                      std::string* error);
    static std::string Usage();
};

}  // namespace zirovu::core
