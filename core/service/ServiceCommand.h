// The service commands of zirovu-core's command line, for an application's
// installer and for an administrator:
//   install [--auto | --demand] [--config FILE] [--name NAME]
//   uninstall [--name NAME] [--timeout MS]
//   start [--name NAME] [--timeout MS]
//   stop [--name NAME] [--timeout MS]
// and the argument by which the service manager runs the program:
//   service [--name NAME] [--config FILE]
// NAME defaults to kDefaultServiceName, MS to kDefaultTimeoutMs.
//
// Thread safety: reentrant; Run writes to the given streams only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/service/ServiceControl.h"

namespace zirovu::service {

constexpr uint32_t kDefaultTimeoutMs = 30000;

// Exit statuses of Run.
constexpr int kCommandOk = 0;
constexpr int kCommandFailed = 1;
constexpr int kCommandUsage = 2;

struct ServiceCommand {
    enum class Verb { kInstall, kUninstall, kStart, kStop, kService };
    Verb verb = Verb::kInstall;
    InstallOptions install;  // serviceName is the NAME of every verb
    uint32_t timeoutMs = kDefaultTimeoutMs;

    // Returns true iff args[0] is one of the verbs above.
    static bool IsServiceVerb(const std::string& word);

    // Returns true iff args (verb first) are a valid service command; on
    // failure *error says what is wrong.
    static bool Parse(const std::vector<std::string>& args, ServiceCommand* out,
                      std::string* error);

    // Carries out install, uninstall, start or stop (not service: the
    // caller runs ServiceHost with its serve function) and tells what
    // happened on out, or why not on err. Returns kCommandOk or
    // kCommandFailed. Uninstalling what is not installed is not a failure.
    int Run(std::FILE* out, std::FILE* err) const;

    static const char* Usage();
};

}  // namespace zirovu::service
