#include "core/service/ServiceControl.h"

#include <vector>

#include "common/UniqueHandle.h"
#include "core/service/EventLog.h"
#include "core/service/ServiceRegistration.h"
#include "core/service/SystemError.h"

namespace zirovu::service {
namespace {

// The clock is looked at only between sleeps, so a wait can overrun its time-out by about one
// interval: 120 ms ends near 150.
constexpr DWORD kPollMs = 50;
constexpr const char* kDescription =
    "Bidirectional communication with printers for applications that use zIROVU.dll.";

// Lets callers pass a null error when they want only the result; the text is then dropped.
void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// Turns a Win32 error into both the message and the result. The code is a parameter, not read
// here, because building the text could overwrite the thread's last error.
ControlResult Fail(std::string* error, const std::string& what, DWORD code) {
    SetError(error, what + ": " + SystemErrorText(code));
    // A missing service gets its own result, so that Start and Stop can tell "not installed" from
    // a refusal.
    return code == ERROR_SERVICE_DOES_NOT_EXIST ? ControlResult::kNotInstalled
                                                : ControlResult::kFailed;
}

// Returns an invalid handle on failure, with *error already filled; callers only have to test
// IsValid and return kFailed.
UniqueServiceHandle OpenManager(DWORD access, std::string* error) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, access));
    if (!manager.IsValid()) {
        DWORD code = ::GetLastError();
        SetError(error, "cannot open the service manager: " + SystemErrorText(code) +
                            (code == ERROR_ACCESS_DENIED ? "; run as administrator" : ""));
    }
    return manager;
}

// Keeps CommandLine unambiguous, since the name is put there without quotes, and keeps out the
// slashes that the service manager forbids in names.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxServiceName) return false;
    // The cast matters where char is signed: a byte such as 0xE9 would be -23 there, below 0x20,
    // and an accented letter would be refused as a control character.
    for (char c : name) {
        // No blank or quote either: the name is a word of the service's command line.
        if (c == '\\' || c == '/' || c == ' ' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

// The service manager starts the program with another working directory, so a relative path must
// be resolved now. If the path cannot be resolved or does not fit the buffer, it comes back
// unchanged and the caller's own checks decide.
std::string FullPath(const std::string& path) {
    char buffer[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // On success n leaves out the terminating null; when the buffer is too small it is the size
    // needed, hence the test for n >= sizeof buffer.
    if (n == 0 || n >= sizeof buffer) return path;
    return std::string(buffer, n);
}

// A directory of that name does not count, and neither does a path whose attributes cannot be
// read.
bool IsFile(const std::string& path) {
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// On false the reason is still in GetLastError, which the callers read straight afterwards.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    DWORD needed = 0;
    return ::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status),
                                  sizeof *status, &needed) != FALSE;
}

// Maps only what the manager reports for an existing service; kNotInstalled and kUnknown are
// decided in Query before this is reached.
ServiceState StateOf(DWORD current) {
    switch (current) {
        case SERVICE_STOPPED:
            return ServiceState::kStopped;
        case SERVICE_START_PENDING:
            return ServiceState::kStartPending;
        case SERVICE_STOP_PENDING:
            return ServiceState::kStopPending;
        case SERVICE_RUNNING:
            return ServiceState::kRunning;
        default:
            return ServiceState::kOther;
    }
}

// Polls until `done` holds for the service's state or the time runs out.
// Returns false iff the status could not be read; *status holds the last
// one read.
template <typename Done>
bool WaitUntil(SC_HANDLE service, DWORD timeoutMs, SERVICE_STATUS_PROCESS* status, Done done) {
    // Tick counts wrap to 0 after about 49.7 days, but the unsigned difference stays right: from
    // 0xFFFFFFF0 to 0x10 is 0x20, or 32 ms.
    const DWORD start = ::GetTickCount();
    for (;;) {
        // The status is read before the clock, so even a time-out of 0 gives one fresh reading.
        if (!QueryStatus(service, status)) return false;
        if (done(status->dwCurrentState)) return true;
        // Running out of time also returns true. Callers must therefore look at
        // status->dwCurrentState to learn whether the awaited state was reached.
        if (::GetTickCount() - start >= timeoutMs) return true;
        ::Sleep(kPollMs);
    }
}

// Holds for every settled state, not just RUNNING, so that a service that dies while starting ends
// the wait at once instead of using up the time-out.
bool NotStarting(DWORD state) {
    return state != SERVICE_START_PENDING;
}

bool NotStopping(DWORD state) {
    return state != SERVICE_STOP_PENDING;
}

bool Stopped(DWORD state) {
    return state == SERVICE_STOPPED;
}

// A service-specific code has no system text, so it is given as a number: a serve function that
// returned 3 shows as "exit code 3". Other codes are Win32 errors and get their message.
std::string ExitCodeText(const SERVICE_STATUS_PROCESS& status) {
    if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        return "exit code " + std::to_string(status.dwServiceSpecificExitCode);
    }
    return SystemErrorText(status.dwWin32ExitCode);
}

// Gives the rest of a budget that several waits share. With a time-out of 500 ms, 300 ms elapsed
// leave 200, and 600 ms leave 0; without the comparison the unsigned subtraction would wrap to a
// huge wait.
DWORD Remaining(DWORD start, DWORD timeoutMs) {
    DWORD elapsed = ::GetTickCount() - start;
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

}  // namespace

// The quotes keep a path with blanks in one piece, as in "C:\My Apps\core.exe" service --name
// zIROVUCore. Nothing is escaped here, so Install has to refuse quotes in either part beforehand.
std::string ServiceControl::CommandLine(const std::string& executablePath,
                                        const std::string& name) {
    return "\"" + executablePath + "\" " + kServiceModeArgument + " --name " + name;
}

std::string ServiceControl::ThisExecutable() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut and n equals the buffer size, so only n below the size
        // proves it complete. The buffer otherwise doubles, from 260 to 520 and so on.
        DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

ControlResult ServiceControl::Install(const InstallOptions& options, std::string* error) {
    if (!ValidName(options.serviceName)) {
        SetError(error, "not a service name: \"" + options.serviceName +
                            "\" (1 to 80 characters, no \\, /, blank or quote)");
        return ControlResult::kInvalidArgument;
    }
    const std::string exe =
        options.executablePath.empty() ? ThisExecutable() : FullPath(options.executablePath);
    if (exe.empty() || exe.size() > kMaxExecutablePath || exe.find('"') != std::string::npos) {
        SetError(error, "the program's path must be 1 to " + std::to_string(kMaxExecutablePath) +
                            " characters without quotes: " + exe);
        return ControlResult::kInvalidArgument;
    }
    std::string config;
    if (!options.configPath.empty()) {
        config = FullPath(options.configPath);
        if (!IsFile(config)) {
            SetError(error, "no configuration file " + config);
            return ControlResult::kInvalidArgument;
        }
        if (config.size() > kMaxValueLength) {
            SetError(error, "the configuration file's path is longer than " +
                                std::to_string(kMaxValueLength) + " characters: " + config);
            return ControlResult::kInvalidArgument;
        }
    }
    const std::string display =
        options.displayName.empty() ? options.serviceName : options.displayName;
    const DWORD startType =
        options.startType == StartType::kAutomatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
    const std::string commandLine = CommandLine(exe, options.serviceName);

    UniqueServiceHandle manager =
        OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK, error);
    if (!manager.IsValid()) return ControlResult::kFailed;
    UniqueServiceHandle service(
        ::CreateServiceA(manager.Get(), options.serviceName.c_str(), display.c_str(),
                         SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS,
                         SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                         commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.IsValid()) {
        DWORD code = ::GetLastError();
        if (code != ERROR_SERVICE_EXISTS) {
            return Fail(error, "cannot register the service " + options.serviceName, code);
        }
        // Installed before: the same service gets this installation's settings.
        service = UniqueServiceHandle(::OpenServiceA(manager.Get(), options.serviceName.c_str(),
                                                     SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG));
        if (!service.IsValid() ||
            !::ChangeServiceConfigA(service.Get(), SERVICE_WIN32_OWN_PROCESS, startType,
                                    SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr, display.c_str())) {
            return Fail(error, "cannot update the service " + options.serviceName,
                        ::GetLastError());
        }
    }
    SERVICE_DESCRIPTIONA description = {const_cast<char*>(kDescription)};
    ::ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &description);

    std::string registryError;
    if (!ServiceRegistration::Write(options.serviceName, exe, config, &registryError) ||
        !RegisterServiceEventSource(options.serviceName, exe, &registryError)) {
        SetError(error, registryError);
        return ControlResult::kFailed;
    }
    return ControlResult::kOk;
}

ControlResult ServiceControl::Uninstall(const std::string& name, uint32_t stopTimeoutMs,
                                        std::string* error) {
    if (!ValidName(name)) {
        SetError(error, "not a service name: \"" + name + "\"");
        return ControlResult::kInvalidArgument;
    }
    ControlResult result = ControlResult::kOk;
    bool serviceExisted = false;
    {
        UniqueServiceHandle manager = OpenManager(SC_MANAGER_CONNECT, error);
        if (!manager.IsValid()) return ControlResult::kFailed;
        UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(),
                                                   DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
        if (service.IsValid()) {
            serviceExisted = true;
            std::string stopError;
            ControlResult stopped = Stop(name, stopTimeoutMs, &stopError);
            if (stopped != ControlResult::kOk) {
                result = stopped == ControlResult::kTimedOut ? ControlResult::kTimedOut
                                                             : ControlResult::kFailed;
                SetError(error, stopError + "; the service goes when it has stopped");
            }
            if (!::DeleteService(service.Get()) &&
                ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
                return Fail(error, "cannot remove the service " + name, ::GetLastError());
            }
        } else if (::GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            return Fail(error, "cannot open the service " + name, ::GetLastError());
        }
    }
    bool valuesRemoved = false;
    std::string registryError;
    if (serviceExisted) RemoveServiceEventSource(name);
    if (!ServiceRegistration::Remove(name, &valuesRemoved, &registryError)) {
        SetError(error, registryError);
        return ControlResult::kFailed;
    }
    if (!serviceExisted && !valuesRemoved) {
        SetError(error, "the service " + name + " is not installed");
        return ControlResult::kNotInstalled;
    }
    return result;
}

ControlResult ServiceControl::Start(const std::string& name, uint32_t timeoutMs,
                                    std::string* error) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_CONNECT, error);
    if (!manager.IsValid()) return ControlResult::kFailed;
    UniqueServiceHandle service(
        ::OpenServiceA(manager.Get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service.IsValid()) return Fail(error, "cannot open the service " + name, ::GetLastError());
    // Both waits below are measured from here: if 1200 of 5000 ms go on an old instance stopping,
    // 3800 are left for the start.
    const DWORD start = ::GetTickCount();
    SERVICE_STATUS_PROCESS status = {};
    // A service still stopping cannot be started yet: its process is
    // about to go.
    if (!WaitUntil(service.Get(), timeoutMs, &status, NotStopping)) {
        return Fail(error, "cannot read the state of " + name, ::GetLastError());
    }
    // WaitUntil returns true on a time-out too, so a state that is still pending is the sign that
    // time ran out.
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        SetError(error, "the service " + name + " did not finish stopping within " +
                            std::to_string(timeoutMs) + " ms");
        return ControlResult::kTimedOut;
    }
    // "Already running" is also the answer while another caller's start is under way; the wait
    // below then covers that start.
    if (!::StartServiceA(service.Get(), 0, nullptr) &&
        ::GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        return Fail(error, "cannot start the service " + name, ::GetLastError());
    }
    if (!WaitUntil(service.Get(), Remaining(start, timeoutMs), &status, NotStarting)) {
        return Fail(error, "cannot read the state of " + name, ::GetLastError());
    }
    switch (status.dwCurrentState) {
        case SERVICE_RUNNING:
            return ControlResult::kOk;
        case SERVICE_START_PENDING:
            SetError(error, "the service " + name + " did not report running within " +
                                std::to_string(timeoutMs) + " ms");
            return ControlResult::kTimedOut;
        // Here the service left START_PENDING without reaching RUNNING, and the exit code from the
        // last status says why.
        default:
            SetError(error,
                     "the service " + name + " stopped while starting: " + ExitCodeText(status));
            return ControlResult::kFailed;
    }
}

ControlResult ServiceControl::Stop(const std::string& name, uint32_t timeoutMs,
                                   std::string* error) {
    // Taken before the manager is opened, so the final wait gets only what is left of the
    // time-out.
    const DWORD start = ::GetTickCount();
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_CONNECT, error);
    if (!manager.IsValid()) return ControlResult::kFailed;
    UniqueServiceHandle service(
        ::OpenServiceA(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service.IsValid()) return Fail(error, "cannot open the service " + name, ::GetLastError());
    SERVICE_STATUS_PROCESS status = {};
    // A service still starting cannot take the stop yet.
    if (!WaitUntil(service.Get(), timeoutMs, &status, NotStarting)) {
        return Fail(error, "cannot read the state of " + name, ::GetLastError());
    }
    if (status.dwCurrentState == SERVICE_STOPPED) return ControlResult::kOk;
    // When a stop is already under way, a second request would be refused, so the code goes
    // straight to the wait.
    if (status.dwCurrentState != SERVICE_STOP_PENDING) {
        SERVICE_STATUS plain = {};
        if (!::ControlService(service.Get(), SERVICE_CONTROL_STOP, &plain)) {
            DWORD code = ::GetLastError();
            // The service may stop by itself between the status read and the request; that is the
            // outcome wanted, and the wait below confirms it.
            if (code != ERROR_SERVICE_NOT_ACTIVE) {
                return Fail(error, "cannot stop the service " + name, code);
            }
        }
    }
    if (!WaitUntil(service.Get(), Remaining(start, timeoutMs), &status, Stopped)) {
        return Fail(error, "cannot read the state of " + name, ::GetLastError());
    }
    if (status.dwCurrentState == SERVICE_STOPPED) return ControlResult::kOk;
    SetError(error,
             "the service " + name + " did not stop within " + std::to_string(timeoutMs) + " ms");
    return ControlResult::kTimedOut;
}

ServiceStatus ServiceControl::Query(const std::string& name) {
    // Starts as kUnknown and is returned that way by each early exit except the one for a service
    // that does not exist.
    ServiceStatus result;
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsValid()) return result;
    UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS));
    if (!service.IsValid()) {
        if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
            result.state = ServiceState::kNotInstalled;
        }
        return result;
    }
    SERVICE_STATUS_PROCESS status = {};
    // The handle has only query rights, so asking for the state needs no administrator.
    if (!QueryStatus(service.Get(), &status)) return result;
    result.state = StateOf(status.dwCurrentState);
    result.processId = status.dwProcessId;
    result.win32ExitCode = status.dwWin32ExitCode;
    result.serviceExitCode = status.dwServiceSpecificExitCode;
    return result;
}

bool ServiceControl::QueryConfiguration(const std::string& name, ServiceConfiguration* config) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsValid()) return false;
    UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service.IsValid()) return false;
    // The first call has no buffer and is meant to fail; it only reports the size, which covers
    // the structure and the strings stored behind it. A size of 0 means the call failed for
    // another reason.
    DWORD needed = 0;
    ::QueryServiceConfigA(service.Get(), nullptr, 0, &needed);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!::QueryServiceConfigA(service.Get(), q, needed, &needed)) return false;
    // The pointers lead into buffer, which ends with this function, so the texts are copied into
    // *config. *config is untouched on all the false returns.
    config->commandLine = q->lpBinaryPathName != nullptr ? q->lpBinaryPathName : "";
    config->displayName = q->lpDisplayName != nullptr ? q->lpDisplayName : "";
    config->serviceType = q->dwServiceType;
    config->startType = q->dwStartType;
    return true;
}

}  // namespace zirovu::service
