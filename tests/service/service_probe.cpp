// A stand-in for zirovu-core in the tests of the service pieces: its command
// line is zirovu-core's (install, uninstall, start, stop; "service" when the
// service manager runs it), its serve loop a trivial one that shows from
// outside that it runs.
//
// The serve loop finds its configuration file as zirovu-core does, through
// the "Config" registry value, and reads one line from it:
//   event=<name> [stop-delay=<ms>] [service-mode]
//                 creates the manual-reset event <name>, signalled, until
//                 the service is stopped; lingers <ms> more (so that the
//                 stop takes time); then returns 0. Only with service-mode
//                 does the host raise the service-mode event as zirovu-core
//                 does: it changes the names of every other test's shared
//                 memory in the prefix, so only the test that looks at it
//                 asks for it.
//   exit=<n>      returns n at once
// Anything else (or no file) returns 99.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ScopedHandle.h"
#include "core/service/ServiceCommand.h"
#include "core/service/ServiceHost.h"
#include "core/service/ServiceRegistration.h"

namespace {

using namespace zirovu::service;

std::string FirstLine(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    char line[512] = {0};
    if (std::fgets(line, sizeof line, f) == nullptr) line[0] = 0;
    std::fclose(f);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int Serve(HANDLE stopEvent) {
    const std::string line = FirstLine(ServiceRegistration::Read().config);
    if (line.compare(0, 5, "exit=") == 0) return std::atoi(line.c_str() + 5);
    if (line.compare(0, 6, "event=") != 0) return 99;
    std::string name = line.substr(6);
    const size_t mode = name.find(" service-mode");
    if (mode != std::string::npos) name.erase(mode, 13);
    DWORD stopDelayMs = 0;
    const size_t delay = name.find(" stop-delay=");
    if (delay != std::string::npos) {
        stopDelayMs = static_cast<DWORD>(std::atoi(name.c_str() + delay + 12));
        name.erase(delay);
    }
    zirovu::ScopedHandle running(::CreateEventA(nullptr, TRUE, TRUE, name.c_str()));
    if (!running.IsValid()) return 98;
    ::WaitForSingleObject(stopEvent, INFINITE);
    ::Sleep(stopDelayMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ServiceCommand command;
    std::string error;
    if (!ServiceCommand::Parse(args, &command, &error)) {
        std::fprintf(stderr, "service_probe: %s\n%s", error.c_str(), ServiceCommand::Usage());
        return kCommandUsage;
    }
    if (command.verb != ServiceCommand::Verb::kService) return command.Run(stdout, stderr);

    HostOptions options;
    options.announceServiceMode =
        FirstLine(ServiceRegistration::Read().config).find(" service-mode") != std::string::npos;
    HostResult result = ServiceHost::Run(command.install.serviceName, Serve, options);
    switch (result.outcome) {
        case HostOutcome::kServed:
            return result.serveResult;
        case HostOutcome::kNotAService:
            std::fprintf(stderr, "service_probe: not started by the service manager (error %lu)\n",
                         result.systemError);
            return 3;
        default:
            std::fprintf(stderr, "service_probe: the service manager refused (error %lu)\n",
                         result.systemError);
            return 4;
    }
}
