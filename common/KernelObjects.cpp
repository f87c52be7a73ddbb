/*
 * Creates, opens, waits for and closes the Windows mutexes and events behind the wrapper classes.
 * Each create or open stores both the handle and a status, and Acquire turns the result of a wait
 * into a guard that knows whether there is something to release.
 */
#include "KernelObjects.h"

namespace zirovu {

namespace {

// Relies on the last-error code left by the create call, which is why callers clear it beforehand
// and call this directly afterwards, before m_handle.Set can disturb it.
ObjectStatus StatusOfCreate(HANDLE h) {
    if (h == nullptr) return OBJECT_FAILED;
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? OBJECT_EXISTED : OBJECT_OK;
}

}  // namespace

ObjectStatus CKernelMutex::Create(SECURITY_ATTRIBUTES* sa, bool initiallyOwned, const char* name) {
    ::SetLastError(ERROR_SUCCESS);
    HANDLE h = ::CreateMutexA(sa, initiallyOwned ? TRUE : FALSE, name);
    m_status = StatusOfCreate(h);
    m_handle.Set(h);
    return m_status;
}

ObjectStatus CKernelMutex::Open(const char* name) {
    HANDLE h = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    m_status = h != nullptr ? OBJECT_OK : OBJECT_FAILED;
    m_handle.Set(h);
    return m_status;
}

MutexGuard CKernelMutex::Acquire(DWORD timeoutMs) {
    switch (::WaitForSingleObject(m_handle.Get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return MutexGuard(m_handle.Get(), MutexWait::Acquired);
        case WAIT_ABANDONED:
            // Ownership has passed to this thread here too, so the guard gets the handle and will
            // release it.
            return MutexGuard(m_handle.Get(), MutexWait::Abandoned);
        case WAIT_TIMEOUT:
            // The null handle keeps the guard from releasing a mutex this thread does not own.
            return MutexGuard(nullptr, MutexWait::TimedOut);
        default:
            return MutexGuard(nullptr, MutexWait::Failed);
    }
}

void CKernelMutex::Close() {
    m_handle.Close();
    m_status = OBJECT_FAILED;
}

ObjectStatus CKernelEvent::Create(SECURITY_ATTRIBUTES* sa, bool manualReset,
                                  bool initiallySignalled, const char* name) {
    ::SetLastError(ERROR_SUCCESS);
    HANDLE h =
        ::CreateEventA(sa, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name);
    m_status = StatusOfCreate(h);
    m_handle.Set(h);
    return m_status;
}

ObjectStatus CKernelEvent::Open(bool inheritable, const char* name) {
    HANDLE h = ::OpenEventA(EVENT_ALL_ACCESS, inheritable ? TRUE : FALSE, name);
    m_status = h != nullptr ? OBJECT_OK : OBJECT_FAILED;
    m_handle.Set(h);
    return m_status;
}

bool CKernelEvent::Wait(DWORD timeoutMs) {
    return ::WaitForSingleObject(m_handle.Get(), timeoutMs) != WAIT_TIMEOUT;
}

void CKernelEvent::Close() {
    m_handle.Close();
    m_status = OBJECT_FAILED;
}

}  // namespace zirovu
