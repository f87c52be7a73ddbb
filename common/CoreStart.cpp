#include "CoreStart.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CMailbox.h"
#include "CoreContract.h"
#include "CRegistryKey.h"
#include "KernelObjects.h"
#include "SvcCheck.h"
#include "TickSource.h"
#include "Trace.h"

QX_TRACE_SOURCE("CoreStart");

namespace zirovu {

namespace {

constexpr const char* kCoreReceiver = contract::kCoreServiceReceiver;
constexpr const char* kActivityMutex = contract::kActivityMutex;
constexpr const char* kLocalSessionEvent = contract::kLocalSessionEvent;
constexpr const char* kBootableMutex = contract::kBootableMutex;

constexpr DWORD kReceiverPollMs = 100;
constexpr DWORD kBootableWaitMs = 1000;
// The command line the core service's executable gets, at most this long.
constexpr size_t kMaxCommandLine = 259;
#ifdef ZIROVU_TEST_SEAMS
constexpr DWORD kInternalErrorPauseMs = 500;
#endif

bool CoreReceiverExists() {
    return ReceiverExists(kCoreReceiver) != 0;
}

// The start timeout in milliseconds; seconds beyond the 32-bit range of
// milliseconds give the longest wait, not a wrapped short one.
uint32_t StartTimeoutMs(uint32_t seconds) {
    // The product is formed in 64 bits. 4,294,967 seconds still fit as 4,294,967,000 ms; 4,294,968
    // seconds would wrap to 704 ms in 32 bits and give UINT32_MAX instead.
    const uint64_t ms = uint64_t{seconds} * 1000;
    return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

const char* ActivityWord(CoreActivity a) {
    switch (a) {
        case CS_ACTIVE:
            return "active";
        case CS_ACTIVE_NOT_LOCALLY:
            return "active-not-locally";
        default:
            return "down";
    }
}

// The program is named separately from the command line, so that a path
// with blanks can never make the system run a shorter path.
bool CreateCoreProcess(const char* path, char* commandLine, DWORD* error) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(path, commandLine, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                          nullptr, nullptr, &startup, &process)) {
        *error = ::GetLastError();
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

#ifdef ZIROVU_TEST_SEAMS
CoreProcessCreator g_coreProcessCreator = nullptr;

// Appends one line to the test launcher's log (ZIROVU_WINE_RUN_LOG, a path
// of the Linux side), where the test run lists every rerun.
void RecordInLaunchersLog(const char* what) {
    char log[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableA("ZIROVU_WINE_RUN_LOG", log, sizeof(log) - 2);
    if (n == 0 || n >= sizeof(log) - 2) return;
    std::string path = log[0] == '/' ? std::string("Z:") + log : std::string(log);
    char program[MAX_PATH] = "?";
    ::GetModuleFileNameA(nullptr, program, sizeof(program));
    const char* base = std::strrchr(program, '\\');
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    char line[512];
    const int length =
        std::snprintf(line, sizeof(line), "%02u:%02u:%02u %s core start: %s\n", now.wHour,
                      now.wMinute, now.wSecond, base != nullptr ? base + 1 : program, what);
    if (length <= 0) return;
    HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
    ::CloseHandle(file);
}
#endif

// Under load Wine now and then fails a process creation with
// ERROR_INTERNAL_ERROR before anything of the program ran, as its launcher
// does for the test programs themselves. Windows has no such transient
// failure of CreateProcess, so the product keeps the start rule (a failed
// creation is a failed start); a test build creates the process once more
// after a pause, as the test launcher does, and logs it where the test run
// lists its reruns.
bool StartCoreProcess(const char* path, char* commandLine) {
    DWORD error = 0;
#ifdef ZIROVU_TEST_SEAMS
    CoreProcessCreator create =
        g_coreProcessCreator != nullptr ? g_coreProcessCreator : &CreateCoreProcess;
    if (create(path, commandLine, &error)) return true;
    if (error != ERROR_INTERNAL_ERROR) return false;
    RecordInLaunchersLog(
        "rerun (CreateProcess failed with ERROR_INTERNAL_ERROR, Wine under load; once more)");
    ::Sleep(kInternalErrorPauseMs);
    if (create(path, commandLine, &error)) return true;
    RecordInLaunchersLog("gave up (CreateProcess failed again)");
    return false;
#else
    return CreateCoreProcess(path, commandLine, &error);
#endif
}

}  // namespace

#ifdef ZIROVU_TEST_SEAMS
void SetCoreProcessCreatorForTesting(CoreProcessCreator creator) {
    g_coreProcessCreator = creator;
}
#endif

// Tests two things under the activity mutex: the receiver shows that a core service runs at all,
// and the local-session event shows that it serves this session. Without a receiver the event is
// not looked at.
CoreActivity GetCoreServicesActivity(bool* busy) {
    if (busy != nullptr) *busy = false;
    QXTRACE("BEGIN GetCoreServicesActivity");
    SharedSecurityAttributes sa;
    CKernelMutex activity;
    std::string name = AddNamePrefix(kActivityMutex, NAME_SHARED, KIND_SYNC);
    if (activity.Create(sa.Get(), false, name.c_str()) == OBJECT_FAILED) {
        QXTRACE("END GetCoreServicesActivity create activityMutex failed!!! = CS_DOWN");
        return CS_DOWN;
    }
    CoreActivity result = CS_DOWN;
    {
        MutexGuard held = activity.Acquire(kActivityMutexWaitMs);
        // An abandoned mutex does not end the check: the guard owns it then, and both tests read
        // the present state of other objects.
        if (held.Outcome() == MutexWait::TimedOut) {
            QXTRACE("END GetCoreServicesActivity activityMutex wait timed out = CS_DOWN");
            if (busy != nullptr) *busy = true;
            return CS_DOWN;
        }
        if (CoreReceiverExists()) {
            std::string eventName = AddNamePrefix(kLocalSessionEvent, NAME_LOCAL, KIND_SYNC);
            CKernelEvent local;
            // Opens the event and never creates it, since a new one would exist without any core
            // service behind it. No event means that this session is not served.
            if (local.Open(false, eventName.c_str()) != OBJECT_OK) {
                result = CS_ACTIVE_NOT_LOCALLY;
            } else {
                result = local.Wait(0) ? CS_ACTIVE : CS_ACTIVE_NOT_LOCALLY;
            }
        }
    }
    QXTRACE("END GetCoreServicesActivity Core is %s", ActivityWord(result));
    return result;
}

// Exe mode is the fallback for an existing key, chosen when "Service" is missing or names no
// installed service. "Path" is not examined here, so a bad one shows only in StartCoreExe.
CoreInstallMode GetCoreInstallMode() {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kServiceKey);
    if (!key.IsOpen()) return CORE_NOT_INSTALLED;
    std::string service = key.ReadString("Service", "");
    if (!service.empty() && IsServiceInstalled(service.c_str())) return CORE_SERVICE_MODE;
    return CORE_EXE_MODE;
}

CoreStartResult StartCoreService(uint32_t startTimeoutSec) {
    bool busy = false;
    switch (GetCoreServicesActivity(&busy)) {
        case CS_ACTIVE:
            return CoreStartResult::Reachable;
        case CS_ACTIVE_NOT_LOCALLY:
            // Without the local event, only exe mode makes the core service unreachable; otherwise
            // its existing receiver is enough.
            return GetCoreInstallMode() == CORE_EXE_MODE ? CoreStartResult::OtherSession
                                                         : CoreStartResult::Reachable;
        default:
            break;
    }
    // Down only because the mutex could not be had: a core service may run
    // all the same, so no second one is started on that guess.
    if (busy) return CoreStartResult::ActivityBusy;
    switch (GetCoreInstallMode()) {
        case CORE_SERVICE_MODE:
            QXTRACE("in StartCoreService Core is service mode");
            return CoreStartResult::ServiceDown;
        case CORE_EXE_MODE:
            QXTRACE("in StartCoreService Core is exe mode");
            // The argument 0 makes this a single wait of at most a second. Only NotBooting leads
            // to a launch; with any other outcome a core service may be on its way, so the code
            // goes straight to waiting for the receiver.
            if (WaitForCoreServiceBootable(0) == BootWait::NotBooting && !StartCoreExe())
                return CoreStartResult::ExeNotStarted;
            return WaitForCoreReceiver(StartTimeoutMs(startTimeoutSec))
                       ? CoreStartResult::Reachable
                       : CoreStartResult::ReceiverLate;
        default:
            QXTRACE("in StartCoreService Core is not correctly installed");
            return CoreStartResult::NotInstalled;
    }
}

bool StartCoreExe() {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kServiceKey);
    if (!key.IsOpen()) return false;
    std::string path = key.ReadString("Path", "");
    char commandLine[kMaxCommandLine + 1];
    int n = snprintf(commandLine, sizeof(commandLine), "%s /NonService /PID %lu", path.c_str(),
                     static_cast<unsigned long>(::GetCurrentProcessId()));
    if (n < 0 || static_cast<size_t>(n) > kMaxCommandLine) return false;
    return StartCoreProcess(path.c_str(), commandLine);
}

bool WaitForCoreReceiver(uint32_t timeoutMs) {
    if (CoreReceiverExists()) return true;
    const uint32_t start = CurrentTick();
    for (;;) {
        // The time is checked before each sleep and the receiver after it, so the last sleep may
        // overrun. With 250 ms the tests come at about 0, 100, 200 and 300 ms.
        if (CurrentTick() - start >= timeoutMs) return false;
        ::Sleep(kReceiverPollMs);
        if (CoreReceiverExists()) return true;
    }
}

// Uses the mutex as a probe: while it stays held by someone else, a boot is taken to be in
// progress.
BootWait WaitForCoreServiceBootable(uint32_t n) {
    SharedSecurityAttributes sa;
    CKernelMutex bootable;
    std::string name = AddNamePrefix(kBootableMutex, NAME_SHARED, KIND_SYNC);
    if (bootable.Create(sa.Get(), false, name.c_str()) == OBJECT_FAILED) {
        QXTRACE("in WaitForCoreServiceBootable Create bootable mutex failed");
        return BootWait::NoMutex;
    }
    for (uint32_t i = 0; i <= n; ++i) {
        MutexGuard held = bootable.Acquire(kBootableWaitMs);
        if (held.IsHeld() || held.Outcome() == MutexWait::Failed) {
            // Given back before the receiver test, so that this probe does not keep the mutex from
            // a core service about to boot.
            held.Release();
            return CoreReceiverExists() ? BootWait::ReceiverExists : BootWait::NotBooting;
        }
        // The receiver may appear while the mutex is still held, which ends the wait early.
        if (CoreReceiverExists()) return BootWait::ReceiverExists;
        if (i == n) break;  // n == UINT32_MAX must not loop for ever
    }
    return BootWait::StillBooting;
}

}  // namespace zirovu
