#include "core/app/CoreAppOptions.h"

#include "common/CoreContract.h"
#include "core/engine/Hex.h"

namespace zirovu::core {

namespace {

// An empty argument is no option: the size test guards a[0], and comparing an empty string with
// "--" finds a mismatch. A single dash does not count either.
bool IsOption(const std::string& a) {
    return (!a.empty() && a[0] == '/') || a.compare(0, 2, "--") == 0;
}

bool IsHelp(const std::string& a) {
    return a == "--help" || a == "-h" || a == "/?" || a == "-?";
}

// The library starts "<path> /NonService /PID <n>" with the path unquoted:
// words before the first option are the rest of a path with blanks only on
// such a command line. Anywhere else a word there is a mistyped command.
bool IsTheLibrarysStartLine(const std::vector<std::string>& args, size_t firstOption) {
    return firstOption < args.size() &&
           (EqualsIgnoreCase(args[firstOption], contract::kNonServiceSwitch) ||
            EqualsIgnoreCase(args[firstOption], contract::kPidSwitch));
}

}  // namespace

bool CoreAppOptions::Parse(const std::vector<std::string>& args, CoreAppOptions* out,
                           std::string* error) {
    size_t i = 0;
    if (!args.empty() && !IsOption(args[0])) {
        const std::string& c = args[0];
        Command cmd = Command::Serve;
        if (c == "check")
            cmd = Command::Check;
        else if (c == "status")
            cmd = Command::Status;
        else if (c == "reload")
            cmd = Command::Reload;
        else if (c == "help" || IsHelp(c))
            cmd = Command::Help;
        if (cmd != Command::Serve) {
            out->command = cmd;
            i = 1;
            if (cmd == Command::Check) {
                if (args.size() < 2) {
                    *error = "check needs the configuration file";
                    return false;
                }
                out->configPath = args[1];
                i = 2;
            }
        } else {
            size_t firstOption = 0;
            while (firstOption < args.size() && !IsOption(args[firstOption])) ++firstOption;
            if (!IsTheLibrarysStartLine(args, firstOption)) {
                *error = "unknown command " + c;
                return false;
            }
            i = firstOption;  // the rest of an unquoted program path
        }
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (EqualsIgnoreCase(a, contract::kNonServiceSwitch)) {
            continue;
        } else if (EqualsIgnoreCase(a, contract::kPidSwitch)) {
            if (!value(&v) || !ParseUint32(v, &out->starterPid)) {
                if (error->empty()) *error = "/PID needs a process id";
                return false;
            }
            out->haveStarter = true;
        } else if (a == "--config") {
            if (!value(&out->configPath)) return false;
        } else if (a == "--grace") {
            if (!value(&v) || !ParseUint32(v, &out->graceSeconds)) {
                if (error->empty()) *error = "--grace needs whole seconds";
                return false;
            }
            out->haveGrace = true;
        } else if (a == "--boot-delay") {
            if (!value(&v) || !ParseUint32(v, &out->bootDelayMs)) {
                if (error->empty()) *error = "--boot-delay needs milliseconds";
                return false;
            }
        } else if (a == "--quiet") {
            out->quiet = true;
        } else if (a == "--verbose") {
            out->verbose = true;
        } else if (IsHelp(a)) {
            out->command = Command::Help;
        } else if (a == "--json" && out->command == Command::Status) {
            out->json = true;
        } else if (a == "--version") {
            out->command = Command::Version;
        } else {
            *error = "unknown argument " + a;
            return false;
        }
    }
    return true;
}

std::string CoreAppOptions::Usage() {
    return "usage:\n"
           "  zirovu-core [/NonService] [/PID <n>] [--config FILE] [--grace SECONDS]\n"
           "              [--boot-delay MS] [--quiet|--verbose]   serve the clients\n"
           "  zirovu-core check FILE                       validate a configuration\n"
           "  zirovu-core status [--json]                  clients, printers, backends\n"
           "  zirovu-core reload                           read the configuration again\n"
           "  zirovu-core --version                        the version\n"
           "  zirovu-core --help                           this text\n";
}

}  // namespace zirovu::core
