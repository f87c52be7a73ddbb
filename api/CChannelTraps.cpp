// The trap side of CChannel: the trap map (registrations, windows, stored
// notifications with their count and age limits) and the trap-port records
// kept for a VQXGetTrapPort whose buffer was too small.
//
// Every trap-map operation runs under m_csTrap, every record operation under
// m_csTrapPort; neither is held while another channel lock is taken.
#include <cstring>
#include <new>
#include <utility>

#include "CChannel.h"
#include "SizeProtocol.h"
#include "TickSource.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("CChannel");

namespace zirovu {

// --- Trap map ---

int32_t CChannel::RegisterTrapType(uint32_t type) {
    CScopedLock lock(m_csTrap);
    // A second registration keeps the window and the stored notifications.
    m_TrapMap.emplace(type, TrapEntry());
    return 0;
}

int32_t CChannel::SetTrapWindow(uint32_t type, HWND window) {
    CScopedLock lock(m_csTrap);
    auto found = m_TrapMap.find(type);
    if (found == m_TrapMap.end()) return QXER_TRAP_NOT_REGISTERED;
    TrapEntry& entry = found->second;
    // Notifications already announced to a window are that window's; a new
    // window (or the same one again) starts afresh. Those stored while no
    // window was set are kept for the first window.
    if (entry.window != nullptr) entry.notifications.clear();
    entry.window = window;
    QXTRACE("Window handle is updated to list for trap type %d.", static_cast<int>(type));
    return 0;
}

HWND CChannel::GetTrapWindow(uint32_t type, int32_t* error) {
    CScopedLock lock(m_csTrap);
    auto found = m_TrapMap.find(type);
    if (found == m_TrapMap.end()) {
        if (error != nullptr) *error = QXER_TRAP_NOT_REGISTERED;
        return nullptr;
    }
    if (error != nullptr) *error = 0;
    return found->second.window;
}

int32_t CChannel::AddTrapNotification(uint32_t type, const uint8_t* data, int32_t length) {
    CScopedLock lock(m_csTrap);
    ExpireTrapNotifications(type);
    auto found = m_TrapMap.find(type);
    if (found == m_TrapMap.end()) {
        lock.Unlock();
        QXTRACE("Cannot find trap type registered.");
        return 1;
    }
    // A negative data length (or one without data) is the core service's
    // word that a trap happened without data: it is stored as an empty
    // notification, so that the window message that follows still leads to
    // something VQXGetTrapData hands out, and nothing is ever copied for it.
    int32_t stored = (data != nullptr && length > 0) ? length : 0;
    TrapNotification notification{CurrentTick(), stored, nullptr};
    if (stored > 0) {
        notification.pData.reset(new (std::nothrow) uint8_t[stored]);
        if (!notification.pData) {
            lock.Unlock();
            QXTRACE("in CChannel::AddTrapNotification no memory for %d bytes", stored);
            return 1;
        }
        std::memcpy(notification.pData.get(), data, static_cast<size_t>(stored));
    }
    found->second.notifications.push_back(std::move(notification));
    lock.Unlock();
    QXTRACE("CChannel - Trap Notification added to list.");
    return 0;
}

void CChannel::ExpireTrapNotifications(uint32_t type) {
    CScopedLock lock(m_csTrap);  // re-entered: the caller holds it
    auto found = m_TrapMap.find(type);
    if (found == m_TrapMap.end()) return;
    auto& list = found->second.notifications;
    const uint32_t now = CurrentTick();
    while (!list.empty()) {
        // Unsigned subtraction: right across the wrap of the tick counter.
        bool young = static_cast<uint32_t>(now - list.front().dwTick) < m_nMaxTrapTime;
        bool withinCount = list.size() <= m_nMaxTrapCount;
        if (young && withinCount) break;
        list.pop_front();
    }
}

int32_t CChannel::TakeTrapData(uint32_t type, std::unique_ptr<uint8_t[]>* data, int32_t* length) {
    CScopedLock lock(m_csTrap);
    auto found = m_TrapMap.find(type);
    if (found == m_TrapMap.end() || found->second.notifications.empty()) {
        return QXER_NO_TRAP_DATA;
    }
    TrapNotification& oldest = found->second.notifications.front();
    const int32_t n = oldest.nLength;
    if (!FitsLength(n, length)) return QXER_BUFFER_SIZE;  // stays first in line
    *length = n;
    // The stored copy itself goes to the caller; nothing is copied twice.
    if (data != nullptr) *data = std::move(oldest.pData);
    found->second.notifications.pop_front();
    return 0;
}

void CChannel::ClearTrapLists() {
    CScopedLock lock(m_csTrap);
    for (auto& registration : m_TrapMap) registration.second.notifications.clear();
}

// --- Kept trap-port records ---

int32_t CChannel::StoreTrapPortRecords(const uint8_t* records, int32_t count) {
    CScopedLock lock(m_csTrapPort);
    if (HasTrapPortRecords()) ClearTrapPortRecords();
    if (records == nullptr || count <= 0) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* record = records + static_cast<size_t>(i) * kTrapPortRecordSize;
        m_TrapPortRecords.emplace_back(record, record + kTrapPortRecordSize);
    }
    m_nTrapPortRecordCount = count;
    return 0;
}

int32_t CChannel::TakeTrapPortRecords(uint8_t* buffer, int32_t* length) {
    CScopedLock lock(m_csTrapPort);
    const int32_t need = m_nTrapPortRecordCount * kTrapPortRecordSize;
    if (!FitsLength(need, length)) return QXER_BUFFER_SIZE;  // the records stay for the next call
    int32_t copied = 0;
    for (const TrapPortRecord& record : m_TrapPortRecords) {
        std::memcpy(buffer + static_cast<size_t>(copied) * kTrapPortRecordSize, record.data(),
                    kTrapPortRecordSize);
        ++copied;
    }
    ClearTrapPortRecords();
    return copied;
}

bool CChannel::HasTrapPortRecords() {
    CScopedLock lock(m_csTrapPort);
    return m_nTrapPortRecordCount > 0;
}

void CChannel::ClearTrapPortRecords() {
    CScopedLock lock(m_csTrapPort);
    m_TrapPortRecords.clear();
    m_nTrapPortRecordCount = 0;
}

}  // namespace zirovu
