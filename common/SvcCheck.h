// The namespace of named kernel objects shared with the core service, and
// the questions asked of the service control manager.
//
// Thread safety: every function may be called from any thread. The sessions
// flag is computed once without a lock; two threads racing on it compute the
// same value.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "UniqueHandle.h"

namespace zirovu {

// Name modes of GetNamePrefix.
enum NameMode : int32_t {
    NAME_PLAIN = 0,   // no prefix
    NAME_SHARED = 1,  // an object shared across sessions
    NAME_LOCAL = 2,   // an object of the caller's own session (any other value)
};

// Object kinds of GetNamePrefix.
enum ObjectKind : int32_t {
    KIND_SYNC = 1,    // mutex or event
    KIND_MEMORY = 2,  // file mapping
};

// Returns true iff the system has terminal sessions (KERNEL32.DLL exports
// ProcessIdToSessionId and it succeeds for this process). Cached.
bool IsSessionSupported();

// "Event_ToCheckServiceMode", with Global\ in front on systems with sessions
// (and, in a test build, the test case's namespace after it): the event that
// a core service running as a Windows service keeps signalled.
std::string ServiceModeEventName();

// Returns true iff the core service runs as a Windows service and says so by
// keeping the event of ServiceModeEventName signalled. Asked anew each time.
bool IsServiceMode();

// "Global\", "Local\" or "" for a name of the given mode and kind.
const char* GetNamePrefix(int32_t mode, int32_t kind);

// The prefix for (mode, kind) followed by name.
std::string AddNamePrefix(const char* name, int32_t mode, int32_t kind);

// Returns true iff a Win32 service of exactly this name (case-sensitive)
// is installed.
bool IsServiceInstalled(const char* name);

// 1: the service starts automatically; 0: any other start type; -1: the
// service manager or the service cannot be opened or its configuration read.
int32_t IsServiceAutoStart(const char* name);

// Security attributes for the named objects shared with the core service:
// full access for the local system account and every authenticated user,
// nobody else. Get() is null when the descriptor could not be built; objects
// are then created with default security.
class SharedSecurityAttributes {
  public:
    SharedSecurityAttributes();
    SharedSecurityAttributes(const SharedSecurityAttributes&) = delete;
    SharedSecurityAttributes& operator=(const SharedSecurityAttributes&) = delete;

    SECURITY_ATTRIBUTES* Get() { return m_descriptor.IsValid() ? &m_attributes : nullptr; }

  private:
    SECURITY_ATTRIBUTES m_attributes{};
    UniqueLocalBlock m_descriptor;
};

// Test seam: replaces the lookup of ProcessIdToSessionId, so that a system
// without sessions can be imitated (Wine always has them). Pass nullptr to
// restore the real lookup. Resets the cached flag.
using SessionIdFunction = BOOL(WINAPI*)(DWORD, DWORD*);
void SetSessionIdFunctionForTesting(bool present, SessionIdFunction fn);

}  // namespace zirovu
