// zirovu-core run by the service manager: the dispatcher, ServiceMain and
// the control handler around the core's serve loop.
//
// Run() connects the calling thread (the program's main thread) to the
// service manager and blocks until the service has stopped. On the
// service's own thread it reports START_PENDING, raises the service-mode
// event the library looks for ("Event_ToCheckServiceMode", Global\ on
// systems with sessions, signalled; see HostOptions), reports RUNNING and
// calls the serve function with a manual-reset event that is set on STOP
// or SHUTDOWN (the service then reports STOP_PENDING). A serve function
// that boots first may instead report RUNNING itself once it serves
// (HostOptions::serveReportsRunning, ReportRunning): a start then waits for
// the boot, and a serve function that gives up while booting is seen as a
// start that failed, not as a service that ran and stopped. When the serve
// function returns, the service-mode event goes and the service reports
// STOPPED: exit code 0 for a result of 0, otherwise
// ERROR_SERVICE_SPECIFIC_ERROR with the result as the service-specific code.
//
// The service-mode event exists before the serve function builds any name,
// so shared memory it creates gets the Global\ prefix as the library's does.
//
// Thread safety: one Run per process (the service manager's callbacks carry
// no context); the serve function runs on the service's thread, the control
// handler on the calling thread. ReportRunning from the serve function's
// thread (or any thread while Run is in progress).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zirovu::service {

enum class HostOutcome {
    kServed,       // ran as a service until it stopped
    kNotAService,  // the program was not started by the service manager
    kFailed,       // the service manager refused (see systemError)
};

struct HostOptions {
    // Raise "Event_ToCheckServiceMode" while serving. zirovu-core always
    // does; off only for a host that must leave the namespace of every
    // other process alone (the event switches the prefix of all shared
    // memory names on the machine).
    bool announceServiceMode = true;
    // The serve function calls ReportRunning once it serves; until then the
    // service stays START_PENDING (and cannot be stopped).
    bool serveReportsRunning = false;
};

struct HostResult {
    HostOutcome outcome = HostOutcome::kFailed;
    int serveResult = 0;    // with kServed: what the serve function returned
    DWORD systemError = 0;  // with kFailed and kNotAService
};

class ServiceHost {
  public:
    using ServeFunction = std::function<int(HANDLE stopEvent)>;

    // Blocks until the service has stopped. `name` is the service name the
    // service manager knows (the one installed).
    static HostResult Run(const std::string& name, ServeFunction serve,
                          const HostOptions& options = HostOptions());

    // From the serve function: reports RUNNING (when the service is still
    // START_PENDING; otherwise, and outside Run, it does nothing).
    static void ReportRunning();
};

}  // namespace zirovu::service
