// Whether the core service runs and where, starting its executable, and the
// waits for its receiver and for a boot in progress. Every call opens and
// closes its own handles and keeps no state.
//
// Thread safety: any thread, any number at once; the activity mutex
// serialises the activity checks of all processes on the machine.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zirovu {

enum CoreActivity : int32_t {
    CS_ACTIVE = 0,              // its receiver exists and it serves this session
    CS_ACTIVE_NOT_LOCALLY = 1,  // its receiver exists, but this session shows no sign of it
    CS_DOWN = 2,                // no receiver, or the activity mutex cannot be made
};

enum CoreInstallMode : int32_t {
    CORE_NOT_INSTALLED = 0,  // no "vQXSvc" key
    CORE_SERVICE_MODE = 1,   // "Service" names an installed Win32 service
    CORE_EXE_MODE = 2,       // a plain executable at "Path"
};

// How long the activity check waits for the activity mutex. The core
// service holds it only for a moment; anyone may open it, so a holder that
// keeps it must not hold up the check (and with it VQXInitialize) for ever.
constexpr uint32_t kActivityMutexWaitMs = 3000;

// The activity of the core service. When the activity mutex stays held
// beyond kActivityMutexWaitMs the core service counts as down (traced) and
// *busy, when given, is set; otherwise *busy is cleared.
CoreActivity GetCoreServicesActivity(bool* busy = nullptr);
CoreInstallMode GetCoreInstallMode();

// The outcome of StartCoreService. The values are the numbers that the
// initialisation traces ("StartCoreService=%d").
enum class CoreStartResult : int32_t {
    Reachable = 0,
    ReceiverLate = -2,   // started, but its receiver did not appear in time
    OtherSession = -3,   // active only in another session (exe mode)
    ServiceDown = -4,    // down, and a Windows service
    ExeNotStarted = -5,  // the executable cannot be started
    NotInstalled = -6,
    // The activity mutex stayed held beyond its bound: nothing is known,
    // nothing is started, and the try is to be repeated.
    ActivityBusy = -7,
};

// Makes the core service reachable if it can; startTimeoutSec bounds the
// wait for the receiver of an executable it started.
CoreStartResult StartCoreService(uint32_t startTimeoutSec);

// Starts "<Path> /NonService /PID <pid>". Returns true iff the process was
// created.
bool StartCoreExe();

#ifdef ZIROVU_TEST_SEAMS
// Test builds: the creation of the core's process, replaceable by a test.
// Returns true iff the process was created; on failure *error is the system
// error code. nullptr puts back the real CreateProcessA.
using CoreProcessCreator = bool (*)(const char* path, char* commandLine, DWORD* error);
void SetCoreProcessCreatorForTesting(CoreProcessCreator creator);
#endif

// Returns true iff the receiver "CoreService" exists within timeoutMs
// (polled every 100 ms; 0 is a single test).
bool WaitForCoreReceiver(uint32_t timeoutMs);

// The outcome of WaitForCoreServiceBootable, with the numbers that the
// initialisation traces ("WaitForCoreServiceBootable=%d").
enum class BootWait : int32_t {
    ReceiverExists = 2,
    NotBooting = 1,     // nothing is booting, and no receiver
    NoMutex = -1,       // the bootable mutex cannot be made
    StillBooting = -2,  // it stayed held for n + 1 one-second waits
};

BootWait WaitForCoreServiceBootable(uint32_t n);

}  // namespace zirovu
