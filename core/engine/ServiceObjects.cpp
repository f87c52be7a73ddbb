#include "core/engine/ServiceObjects.h"

#include "common/CoreContract.h"

namespace zirovu::core {

bool ServiceObjects::CreateLocks() {
    std::string activity = AddNamePrefix(contract::kActivityMutex, NAME_SHARED, KIND_SYNC);
    bool ok = m_activity.Create(m_security.Get(), false, activity.c_str()) != OBJECT_FAILED;
    std::string bootable = AddNamePrefix(contract::kBootableMutex, NAME_SHARED, KIND_SYNC);
    return m_bootable.Create(m_security.Get(), false, bootable.c_str()) != OBJECT_FAILED && ok;
}

bool ServiceObjects::Create(bool serviceMode, LocalSession localSession) {
    bool ok = m_activity.Handle() != nullptr || CreateLocks();
    if (serviceMode) {
        const std::string name = ServiceModeEventName();
        ok =
            m_serviceMode.Create(m_security.Get(), true, true, name.c_str()) != OBJECT_FAILED && ok;
        // An event that existed before keeps its state; service mode means signalled.
        if (ok) m_serviceMode.Set();
    }
    if (localSession != LocalSession::Absent) {
        std::string local = AddNamePrefix(contract::kLocalSessionEvent, NAME_LOCAL, KIND_SYNC);
        bool signalled = localSession == LocalSession::Signalled;
        const ObjectStatus made =
            m_localSession.Create(m_security.Get(), true, signalled, local.c_str());
        ok = made != OBJECT_FAILED && ok;
        if (made == OBJECT_OK) SetLocalSessionSignalled(signalled);
    }
    return ok;
}

bool ServiceObjects::BeginBoot() {
    // Waits without limit while another owner holds the mutex; storing the guard in a member keeps
    // ownership after this call returns.
    m_boot = m_bootable.Acquire(INFINITE);
    return m_boot.IsHeld();
}

void ServiceObjects::EndBoot() {
    m_boot.Release();
}

void ServiceObjects::SetLocalSessionSignalled(bool signalled) {
    if (m_localSession.Handle() == nullptr) return;
    if (signalled)
        m_localSession.Set();
    else
        m_localSession.Reset();
}

}  // namespace zirovu::core
