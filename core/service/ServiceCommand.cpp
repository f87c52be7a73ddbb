#include "core/service/ServiceCommand.h"

#include <cstdlib>

namespace zirovu::service {
namespace {

// Service names are matched without regard to case by the service manager.
bool EqualsIgnoreCaseAscii(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return i == a.size() && b[i] == '\0';
}

struct VerbName {
    const char* word;
    ServiceCommand::Verb verb;
};

// Words are compared exactly, so "Install" is not a verb. A verb added here is accepted by
// IsServiceVerb and Parse at once, but still needs its case in Run and its options in Parse.
constexpr VerbName kVerbs[] = {
    {"install", ServiceCommand::Verb::kInstall},
    {"uninstall", ServiceCommand::Verb::kUninstall},
    {"start", ServiceCommand::Verb::kStart},
    {"stop", ServiceCommand::Verb::kStop},
    {kServiceModeArgument, ServiceCommand::Verb::kService},
};

bool ParseMilliseconds(const std::string& text, uint32_t* ms) {
    // Nine digits give at most 999999999, which fits in 32 bits, so the conversion below cannot
    // overflow. Signs, blanks and units are refused; "0" is accepted.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *ms = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

}  // namespace

const char* ServiceCommand::Usage() {
    return "  install [--auto | --demand] [--config FILE] [--name NAME]\n"
           "      registers the Windows service (default: started on demand) and the\n"
           "      registry values by which zIROVU.dll finds it\n"
           "  uninstall [--name NAME] [--timeout MS]\n"
           "      stops and removes the service and those values\n"
           "  start [--name NAME] [--timeout MS]\n"
           "  stop [--name NAME] [--timeout MS]\n"
           "      through the service manager, waiting up to MS (default 30000) for the change\n"
           "  NAME defaults to zIROVUCore\n";
}

bool ServiceCommand::IsServiceVerb(const std::string& word) {
    for (const VerbName& v : kVerbs) {
        if (word == v.word) return true;
    }
    return false;
}

bool ServiceCommand::Parse(const std::vector<std::string>& args, ServiceCommand* out,
                           std::string* error) {
    ServiceCommand c;
    bool known = false;
    for (const VerbName& v : kVerbs) {
        if (!args.empty() && args[0] == v.word) {
            c.verb = v.verb;
            known = true;
        }
    }
    if (!known) {
        *error = args.empty() ? "no command" : "not a service command: " + args[0];
        return false;
    }
    const bool install = c.verb == Verb::kInstall;
    // The service's own command line may name its configuration too (an
    // administrator's edit); otherwise it comes from the "Config" value.
    const bool configured = install || c.verb == Verb::kService;
    const bool timed =
        c.verb == Verb::kStart || c.verb == Verb::kStop || c.verb == Verb::kUninstall;
    bool startTypeGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (install && (a == "--auto" || a == "--demand")) {
            if (startTypeGiven) {
                *error = "give one of --auto and --demand";
                return false;
            }
            startTypeGiven = true;
            c.install.startType = a == "--auto" ? StartType::kAutomatic : StartType::kDemand;
        } else if (a == "--name" || (configured && a == "--config") ||
                   (timed && a == "--timeout")) {
            if (!hasValue || args[i + 1].empty()) {
                *error = a + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (a == "--name") {
                c.install.serviceName = value;
                // Display names are unique too (error 1078 otherwise): a
                // second instance is shown under its own name.
                c.install.displayName = EqualsIgnoreCaseAscii(value, kDefaultServiceName)
                                            ? std::string(kDefaultDisplayName)
                                            : std::string(kDefaultDisplayName) + " (" + value + ")";
            } else if (a == "--config") {
                c.install.configPath = value;
            } else if (!ParseMilliseconds(value, &c.timeoutMs)) {
                *error = "not a time-out in milliseconds: " + value;
                return false;
            }
        } else {
            *error = "unknown option for " + args[0] + ": " + a;
            return false;
        }
    }
    *out = c;
    return true;
}

int ServiceCommand::Run(std::FILE* out, std::FILE* err) const {
    // The name lives in the install options but applies to each verb that reaches ServiceControl.
    const std::string& name = install.serviceName;
    std::string error;
    // Starts as a failure, so that only a call that reports kOk can lead to kCommandOk at the end.
    ControlResult result = ControlResult::kFailed;
    switch (verb) {
        case Verb::kInstall:
            result = ServiceControl::Install(install, &error);
            if (result == ControlResult::kOk) {
                std::fprintf(
                    out, "Installed the service %s (%s start)\n", name.c_str(),
                    install.startType == StartType::kAutomatic ? "automatic" : "on-demand");
            }
            break;
        case Verb::kUninstall:
            result = ServiceControl::Uninstall(name, timeoutMs, &error);
            // Returns here because the shared end of the function would treat anything but kOk as
            // a failure. An installer can therefore repeat the uninstall without an error status.
            if (result == ControlResult::kNotInstalled) {
                std::fprintf(out, "The service %s was not installed\n", name.c_str());
                return kCommandOk;
            }
            if (result == ControlResult::kOk) {
                std::fprintf(out, "Removed the service %s\n", name.c_str());
            }
            break;
        case Verb::kStart:
            result = ServiceControl::Start(name, timeoutMs, &error);
            if (result == ControlResult::kOk) {
                std::fprintf(out, "The service %s is running\n", name.c_str());
            }
            break;
        case Verb::kStop:
            result = ServiceControl::Stop(name, timeoutMs, &error);
            if (result == ControlResult::kOk) {
                std::fprintf(out, "The service %s is stopped\n", name.c_str());
            }
            break;
        // Refused without calling ServiceControl, and with a status of its own that tells it apart
        // from a failed operation.
        case Verb::kService:
            std::fprintf(err, "zirovu-core: \"service\" is run by the service manager\n");
            return kCommandUsage;
    }
    if (result == ControlResult::kOk) return kCommandOk;
    // Reached by install, start and stop for every result but kOk, and by uninstall for those
    // other than kOk and kNotInstalled. It prints the string that the call was given for its
    // error.
    std::fprintf(err, "zirovu-core: %s\n", error.c_str());
    return kCommandFailed;
}

}  // namespace zirovu::service
