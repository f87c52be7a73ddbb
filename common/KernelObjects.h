// RAII wrappers of the kernel objects and locks the whole library uses:
// named or unnamed mutexes and events, critical sections and a scoped lock.
//
// Thread safety: CCriticalSection, CKernelMutex and CKernelEvent may be used
// from any number of threads once created (Create/Open/Close themselves are
// not synchronised: call them before sharing the object). CScopedLock and
// the mutex guard belong to the one thread that made them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ScopedHandle.h"

namespace zirovu {

// Outcome of creating or opening a named kernel object.
enum ObjectStatus : int32_t {
    OBJECT_OK = 0,       // created new, or opened
    OBJECT_EXISTED = 1,  // a create found an existing object; the handle refers to it
    OBJECT_FAILED = 2,   // no handle
};

// A recursive Windows critical section, initialised on construction and
// deleted on destruction.
class CCriticalSection {
  public:
    CCriticalSection() { ::InitializeCriticalSection(&m_cs); }
    ~CCriticalSection() { ::DeleteCriticalSection(&m_cs); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { ::EnterCriticalSection(&m_cs); }
    void Leave() { ::LeaveCriticalSection(&m_cs); }
    // For SleepConditionVariableCS, which the caller enters once, not
    // recursively.
    CRITICAL_SECTION* Native() { return &m_cs; }

  private:
    CRITICAL_SECTION m_cs;
};

// Holds a CCriticalSection for a scope. Lock and Unlock may be called in
// between; the destructor leaves the section if it is still held.
class CScopedLock {
  public:
    explicit CScopedLock(CCriticalSection* cs, bool lockNow = true) : m_cs(cs) {
        if (lockNow) Lock();
    }
    explicit CScopedLock(CCriticalSection& cs, bool lockNow = true) : CScopedLock(&cs, lockNow) {}
    ~CScopedLock() { Unlock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

    void Lock() {
        if (!m_locked) {
            m_cs->Enter();
            m_locked = true;
        }
    }
    void Unlock() {
        if (m_locked) {
            m_locked = false;
            m_cs->Leave();
        }
    }
    bool IsLocked() const { return m_locked; }

  private:
    CCriticalSection* m_cs;
    bool m_locked = false;
};

// Result of waiting for a mutex.
enum class MutexWait {
    Acquired,   // the caller owns the mutex
    Abandoned,  // the caller owns it, but its previous owner died holding it:
                // whatever it guards may be half-written
    TimedOut,
    Failed,
};

class CKernelMutex;

// Releases an acquired mutex when it goes out of scope. Move-only.
class MutexGuard {
  public:
    MutexGuard() = default;
    MutexGuard(HANDLE mutex, MutexWait outcome) : m_mutex(mutex), m_outcome(outcome) {}
    ~MutexGuard() { Release(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    MutexGuard(MutexGuard&& o) noexcept : m_mutex(o.m_mutex), m_outcome(o.m_outcome) {
        o.m_mutex = nullptr;
    }
    MutexGuard& operator=(MutexGuard&& o) noexcept {
        if (this != &o) {
            Release();
            m_mutex = o.m_mutex;
            m_outcome = o.m_outcome;
            o.m_mutex = nullptr;
        }
        return *this;
    }

    // Returns true iff the mutex is held (acquired or taken over abandoned).
    bool IsHeld() const { return m_mutex != nullptr; }
    // Returns true iff the previous owner died while holding the mutex.
    bool WasAbandoned() const { return m_outcome == MutexWait::Abandoned; }
    MutexWait Outcome() const { return m_outcome; }
    void Release() {
        if (m_mutex != nullptr) ::ReleaseMutex(m_mutex);
        m_mutex = nullptr;
    }

  private:
    HANDLE m_mutex = nullptr;
    MutexWait m_outcome = MutexWait::Failed;
};

// A Windows mutex, usually named and shared with other processes.
class CKernelMutex {
  public:
    CKernelMutex() = default;
    CKernelMutex(const CKernelMutex&) = delete;
    CKernelMutex& operator=(const CKernelMutex&) = delete;

    // Creates (or, if it exists, opens) the mutex. sa may be null.
    ObjectStatus Create(SECURITY_ATTRIBUTES* sa, bool initiallyOwned, const char* name);
    // Opens an existing mutex with full access, not inheritable.
    ObjectStatus Open(const char* name);
    // Waits for the mutex and returns the guard that releases it: the one
    // way to take it. WAIT_ABANDONED counts as acquired (the guard says so);
    // a time-out or a failed wait gives a guard that holds nothing.
    MutexGuard Acquire(DWORD timeoutMs = INFINITE);
    void Close();

    HANDLE Handle() const { return m_handle.Get(); }
    ObjectStatus Status() const { return m_status; }

  private:
    ScopedHandle m_handle;
    ObjectStatus m_status = OBJECT_FAILED;
};

// A Windows event, named or unnamed, manual or automatic reset.
class CKernelEvent {
  public:
    CKernelEvent() = default;
    CKernelEvent(const CKernelEvent&) = delete;
    CKernelEvent& operator=(const CKernelEvent&) = delete;

    ObjectStatus Create(SECURITY_ATTRIBUTES* sa, bool manualReset, bool initiallySignalled,
                        const char* name);
    // Opens an existing event with full access.
    ObjectStatus Open(bool inheritable, const char* name);
    void Set() { ::SetEvent(m_handle.Get()); }
    void Reset() { ::ResetEvent(m_handle.Get()); }
    void Pulse() { ::PulseEvent(m_handle.Get()); }
    // Returns false only when the time ran out.
    bool Wait(DWORD timeoutMs);
    void Close();

    HANDLE Handle() const { return m_handle.Get(); }
    ObjectStatus Status() const { return m_status; }

  private:
    ScopedHandle m_handle;
    ObjectStatus m_status = OBJECT_FAILED;
};

}  // namespace zirovu
