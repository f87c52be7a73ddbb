// The named kernel objects by which the library learns whether the core
// service runs, where, and whether it is still booting:
//   activity mutex   "VarnoBidirectionalService_ActivityMutex" (shared, held briefly)
//   local session    "VarnoBidirectionalService_LocalSessionEvent" (this session,
//                    manual reset, signalled; absent or unsignalled on request)
//   bootable mutex   "VarnoBidirectionalService_BootableMutex" (shared, held while booting)
//   service mode     "Event_ToCheckServiceMode" (Global\ with sessions, signalled,
//                    only when running as a Windows service)
//
// Thread safety: create and boot from one thread (the bootable mutex is
// owned by the thread that created it); ActivityLock from any thread.
#pragma once

#include <windows.h>

#include <string>

#include "common/KernelObjects.h"
#include "common/SvcCheck.h"

namespace zirovu::core {

enum class LocalSession { Signalled, Unsignalled, Absent };

class ServiceObjects {
  public:
    // The activity and bootable mutexes, which every core and library only
    // waits for. Returns true iff both exist (created or opened).
    bool CreateLocks();
    // The events, after CreateLocks. The service-mode event must exist
    // before any name with a shared-memory prefix is built, so it is created
    // first. A local-session event that exists already is another core's and
    // keeps its state. Returns true iff every object asked for was created
    // (an object another process holds counts).
    bool Create(bool serviceMode, LocalSession localSession);

    // Holds the bootable mutex: a boot is in progress. Returns true iff held.
    bool BeginBoot();
    // Releases it again (on the thread that called BeginBoot).
    void EndBoot();

    // The activity mutex, to hold while the receivers come into existence.
    MutexGuard ActivityLock() { return m_activity.Acquire(); }

    void SetLocalSessionSignalled(bool signalled);

  private:
    SharedSecurityAttributes m_security;
    CKernelEvent m_serviceMode;
    CKernelMutex m_activity;
    CKernelEvent m_localSession;
    CKernelMutex m_bootable;
    MutexGuard m_boot;  // held from BeginBoot to EndBoot
};

}  // namespace zirovu::core
