#include "core/service/ServiceHost.h"

#include <mutex>
#include <utility>

#include "common/CoreContract.h"
#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"
#include "common/Trace.h"

QX_TRACE_SOURCE("ServiceHost");

namespace zirovu::service {
namespace {

// Wait hints tell the service manager how long a pending state may last before the next report.
// They limit nothing here.
constexpr DWORD kStartWaitHintMs = 10000;
constexpr DWORD kStopWaitHintMs = 30000;

// What the callbacks of the service manager share; one per process, alive
// for the whole of Run.
struct HostState {
    std::string name;
    ServiceHost::ServeFunction serve;
    HostOptions options;
    int serveResult = 0;
    // Tells a serve function that returned 0 from one that was never called, since serveResult is
    // 0 in both cases.
    bool served = false;

    std::mutex lock;  // guards status and handle (the handler runs on another thread)
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status = {};
    ScopedHandle stopEvent;
};

// ServiceMain receives no context pointer, so it finds its state here. Set only while Run is
// blocked in the dispatcher.
HostState* g_state = nullptr;

// Takes s.lock itself, so a caller must have released it: std::mutex cannot be locked twice by one
// thread.
void Report(HostState& s, DWORD state, DWORD win32Exit = NO_ERROR, DWORD specificExit = 0) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.status.dwCurrentState = state;
    // Stop and shutdown are accepted only while RUNNING; during a pending state the service
    // manager turns a stop request away itself.
    s.status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.status.dwWin32ExitCode = win32Exit;
    s.status.dwServiceSpecificExitCode = specificExit;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    // Each further pending report must raise the check point to show progress, and a settled state
    // resets it: START_PENDING gives 1, RUNNING 0, then STOP_PENDING 1.
    s.status.dwCheckPoint = pending ? s.status.dwCheckPoint + 1 : 0;
    s.status.dwWaitHint = state == SERVICE_START_PENDING
                              ? kStartWaitHintMs
                              : (state == SERVICE_STOP_PENDING ? kStopWaitHintMs : 0);
    if (s.handle != nullptr && !::SetServiceStatus(s.handle, &s.status)) {
        QXTRACE("SetServiceStatus(%lu) error=%lu", state, ::GetLastError());
    }
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void* context) {
    HostState& s = *static_cast<HostState*>(context);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            QXTRACE("control %lu: stopping %s", control, s.name.c_str());
            bool running;
            {
                // The lock covers only the read and is released before Report takes it again.
                std::lock_guard<std::mutex> guard(s.lock);
                running = s.status.dwCurrentState == SERVICE_RUNNING;
            }
            // STOP_PENDING is reported only from RUNNING, while the event is set in any case, so a
            // serve function that looks at it later still sees the stop.
            if (running) Report(s, SERVICE_STOP_PENDING);
            ::SetEvent(s.stopEvent.Get());
            return NO_ERROR;
        }
        // The service manager already holds the last status reported, so nothing needs to be sent
        // again.
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// The event by which the library tells that the core runs as a service.
ScopedHandle RaiseServiceModeEvent() {
    const std::string name = ServiceModeEventName();
    SharedSecurityAttributes security;
    ScopedHandle event(::CreateEventA(security.Get(), TRUE, TRUE, name.c_str()));
    if (!event.IsValid()) {
        QXTRACE("create %s error=%lu", name.c_str(), ::GetLastError());
    } else {
        ::SetEvent(event.Get());  // also when another holder made it unsignalled
    }
    return event;
}

void WINAPI ServiceMain(DWORD, char**) {
    HostState& s = *g_state;
    // Made before the handler can be called, so that no stop is lost.
    s.stopEvent.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // Saved at once because the registration below may change the last error; it cannot be
    // reported until there is a status handle.
    const DWORD eventError = s.stopEvent.IsValid() ? NO_ERROR : ::GetLastError();
    s.handle = ::RegisterServiceCtrlHandlerExA(s.name.c_str(), ControlHandler, &s);
    // Without a handle no status can be sent. served stays false, and Run turns that into
    // ERROR_SERVICE_NO_THREAD.
    if (s.handle == nullptr) {
        QXTRACE("RegisterServiceCtrlHandlerEx(%s) error=%lu", s.name.c_str(), ::GetLastError());
        return;
    }
    if (eventError != NO_ERROR) {
        Report(s, SERVICE_STOPPED, eventError);
        return;
    }
    Report(s, SERVICE_START_PENDING);
    int result;
    {
        ScopedHandle serviceMode;
        if (s.options.announceServiceMode) serviceMode = RaiseServiceModeEvent();
        // Otherwise the service stays START_PENDING until the serve function calls ReportRunning.
        if (!s.options.serveReportsRunning) {
            Report(s, SERVICE_RUNNING);
            QXTRACE("%s running", s.name.c_str());
        }
        result = s.serve(s.stopEvent.Get());
        QXTRACE("%s: serve returned %d", s.name.c_str(), result);
        // The event goes before STOPPED is reported: whoever sees the
        // service stopped no longer sees service mode.
    }
    // Stored before STOPPED is reported, since that report lets the dispatcher return and Run then
    // reads both on the other thread.
    s.serveResult = result;
    s.served = true;
    if (result == 0) {
        Report(s, SERVICE_STOPPED);
    } else {
        // The service-specific code is unsigned, so a result of -1 appears as 4294967295.
        Report(s, SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(result));
    }
}

}  // namespace

void ServiceHost::ReportRunning() {
    HostState* s = g_state;
    if (s == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // Makes a repeated call harmless and keeps a late one from turning STOP_PENDING back into
        // RUNNING.
        if (s->status.dwCurrentState != SERVICE_START_PENDING) return;
    }
    Report(*s, SERVICE_RUNNING);
    QXTRACE("%s running", s->name.c_str());
}

HostResult ServiceHost::Run(const std::string& name, ServeFunction serve,
                            const HostOptions& options) {
    HostResult result;
    // Refuses a second Run while one is in progress; the outcome keeps its default, kFailed.
    if (g_state != nullptr) {
        result.systemError = ERROR_SERVICE_ALREADY_RUNNING;
        return result;
    }
    HostState state;
    state.name = name;
    state.serve = std::move(serve);
    state.options = options;
    g_state = &state;
    // The table must end with an empty entry. It points into state.name, which stays alive because
    // the dispatcher blocks until the service has stopped.
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(state.name.c_str()), ServiceMain},
                                    {nullptr, nullptr}};
    const BOOL ok = ::StartServiceCtrlDispatcherA(table);
    const DWORD error = ok ? NO_ERROR : ::GetLastError();
    // Cleared before state goes out of scope, so a later ReportRunning finds null instead of a
    // dead object.
    g_state = nullptr;
    if (!ok) {
        result.outcome = error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                             ? HostOutcome::kNotAService
                             : HostOutcome::kFailed;
        result.systemError = error;
        return result;
    }
    // The dispatcher succeeded but ServiceMain gave up early, for lack of either the stop event or
    // the control handler.
    if (!state.served) {
        result.systemError = ERROR_SERVICE_NO_THREAD;
        return result;
    }
    result.outcome = HostOutcome::kServed;
    result.serveResult = state.serveResult;
    return result;
}

}  // namespace zirovu::service
