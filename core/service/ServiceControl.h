// zirovu-core as a Windows service, seen from the outside: registered with
// the service control manager as a service of its own process, found by the
// library through the values of ServiceRegistration, started and stopped
// through the service manager with bounded waits.
//
// Install and Uninstall need the rights of an administrator (the service
// manager and HKLM). Results are values; *error (when given) says what went
// wrong in a sentence fit for an installer's log.
//
// Thread safety: every function may be called from any thread; the service
// manager serialises the changes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace zirovu::service {

constexpr const char* kDefaultServiceName = "zIROVUCore";
constexpr const char* kDefaultDisplayName = "zIROVU core service";
// The program's first argument when the service manager runs it: the
// command line registered is  "<exe>" service --name <service name>.
constexpr const char* kServiceModeArgument = "service";
// Longest executable path: the library builds "<Path> /NonService /PID n"
// into 259 characters.
constexpr size_t kMaxExecutablePath = 259 - sizeof(" /NonService /PID 4294967295") + 1;
constexpr size_t kMaxServiceName = 80;

enum class StartType { kDemand, kAutomatic };

struct InstallOptions {
    std::string serviceName = kDefaultServiceName;
    std::string displayName = kDefaultDisplayName;
    std::string executablePath;  // empty: this program
    std::string configPath;      // made absolute; empty: no "Config" value
    StartType startType = StartType::kDemand;
};

enum class ControlResult {
    kOk,
    kNotInstalled,     // no service of that name
    kInvalidArgument,  // a name or path that cannot be registered; nothing was changed
    kTimedOut,         // the state change did not happen within the time-out
    kFailed,           // the service manager or the registry refused (see *error)
};

enum class ServiceState {
    kNotInstalled,
    kStopped,
    kStartPending,
    kStopPending,
    kRunning,
    kOther,    // paused or continuing
    kUnknown,  // the service manager could not be asked
};

struct ServiceStatus {
    ServiceState state = ServiceState::kUnknown;
    DWORD processId = 0;        // while it runs
    DWORD win32ExitCode = 0;    // after it stopped: ERROR_SERVICE_SPECIFIC_ERROR, or 0
    DWORD serviceExitCode = 0;  // with ERROR_SERVICE_SPECIFIC_ERROR: the serve function's result
};

struct ServiceConfiguration {
    std::string commandLine;
    std::string displayName;
    DWORD serviceType = 0;
    DWORD startType = 0;
};

class ServiceControl {
  public:
    // Registers the service, or updates the one of that name (its command
    // line, start type and display name; a running service keeps running
    // and uses the new command line at its next start), then writes the
    // registry values. Refuses names with '\\', '/', blanks or quotes, names longer than
    // kMaxServiceName, executables longer than kMaxExecutablePath, and a
    // configuration file that does not exist.
    static ControlResult Install(const InstallOptions& options, std::string* error);

    // Stops the service (within stopTimeoutMs), deletes it, and removes the
    // registry values if they name it (ServiceRegistration::Remove).
    // kNotInstalled when neither the service nor its values existed;
    // kTimedOut when it did not stop in time (it is then deleted as soon
    // as it stops).
    static ControlResult Uninstall(const std::string& name, uint32_t stopTimeoutMs,
                                   std::string* error);

    // Starts the service and waits up to timeoutMs until it reports running.
    // A service that is running already counts as started; one still
    // stopping is first awaited (within the same time-out); one that stops
    // instead of running gives kFailed with its exit code in *error.
    static ControlResult Start(const std::string& name, uint32_t timeoutMs, std::string* error);

    // Asks the service to stop and waits up to timeoutMs until it has
    // stopped. A stopped service counts as stopped; one still starting is
    // first awaited (within the same time-out).
    static ControlResult Stop(const std::string& name, uint32_t timeoutMs, std::string* error);

    static ServiceStatus Query(const std::string& name);

    // Returns true iff the service exists; fills *config.
    static bool QueryConfiguration(const std::string& name, ServiceConfiguration* config);

    // The command line registered for the service: "<exe>" service --name <name>.
    static std::string CommandLine(const std::string& executablePath, const std::string& name);

    // The full path of this program.
    static std::string ThisExecutable();
};

}  // namespace zirovu::service
