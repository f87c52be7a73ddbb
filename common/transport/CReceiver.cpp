#include "CReceiver.h"

#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "Trace.h"
#include "TransportTypes.h"

// The trace facility knows the library by a fixed set of module names; the
// transport (mailbox, endpoint, requester) writes under the requester's.
QX_TRACE_SOURCE("CRequester");

namespace zirovu {

int32_t CReceiver::Create(const char* name, uint32_t capacity, int32_t mode, Callback callback,
                          void* context, Callback claim) {
    Stop();
    int n = std::snprintf(m_baseName, sizeof(m_baseName), "QXReceiver@%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(m_baseName)) return QXER_NAME_TOO_LONG;
    int32_t rc = m_mailbox.Create(m_baseName, capacity, mode);
    if (rc == MAILBOX_EXISTS) return QXER_NAME_IN_USE;
    if (rc != MAILBOX_OK) return QXER_SYSTEM;
    if (m_stopEvent.Create(nullptr, false, false, nullptr) != OBJECT_OK) return QXER_SYSTEM;
    m_mode = mode;
    m_callback = callback;
    m_claim = claim;
    m_context = context;
    m_stop = false;
    m_attached = false;
    unsigned id = 0;
    HANDLE thread =
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &ThreadMain, this, 0, &id));
    if (thread == nullptr) return QXER_SYSTEM;
    m_thread.Set(thread);
    return 0;
}

void CReceiver::Stop() {
    if (m_thread.IsValid()) {
        m_stop = true;
        m_stopEvent.Set();
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Close();
    }
    CScopedLock lock(m_csHeld);
    while (m_heldHead != nullptr) {
        Held* h = m_heldHead;
        m_heldHead = h->next;
        std::free(h->block);
        delete h;
    }
    m_heldTail = nullptr;
    m_heldCount = 0;
    m_callback = nullptr;
    m_claim = nullptr;
}

size_t CReceiver::HeldCount() {
    CScopedLock lock(m_csHeld);
    return m_heldCount;
}

unsigned __stdcall CReceiver::ThreadMain(void* self) {
    static_cast<CReceiver*>(self)->Run();
    return 0;
}

bool CReceiver::Attach() {
    bool traced = false;
    while (!m_stop) {
        if (m_mailbox.Open(m_baseName, m_mode) == MAILBOX_OK) {
            m_attached = true;
            return true;
        }
        if (!traced) {
            QXTRACE("in CReceiver %s: waiting for the segment", m_baseName);
            traced = true;
        }
        // A stop request ends this wait at once.
        m_stopEvent.Wait(kAttachRetryMs);
    }
    return false;
}

void CReceiver::Run() {
    if (!Attach()) return;
    HANDLE handles[2] = {m_mailbox.EventHandle(), m_stopEvent.Handle()};
    while (!m_stop) {
        DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (m_stop) break;
        if (woke == WAIT_OBJECT_0) {
            TakeOnePacket();
        } else if (woke == WAIT_FAILED) {
            // Should not happen with handles we own; do not spin on it.
            QXTRACE("in CReceiver %s: wait failed, error=%lu", m_baseName, ::GetLastError());
            m_stopEvent.Wait(kAttachRetryMs);
        }
    }
}

bool CReceiver::OfferToClaim(uint8_t* block, uint32_t length, void* self) {
    auto* receiver = static_cast<CReceiver*>(self);
    return receiver->m_claim(block, length, receiver->m_context) == 1;
}

void CReceiver::TakeOnePacket() {
    uint8_t* block = nullptr;
    int32_t length = m_mailbox.Read(&block, m_claim != nullptr ? &OfferToClaim : nullptr, this);
    if (length == MAILBOX_NO_MEMORY) {
        // The record stays and the mailbox event with it, so the next wait
        // ends at once: a pause first, or the thread would spin on the
        // mailbox mutex that every writer needs. A stop ends the pause.
        m_stopEvent.Wait(kNoMemoryRetryMs);
        return;
    }
    if (length < 0) return;        // empty or dropped
    if (block == nullptr) return;  // claimed
    if (length == 0) {
        std::free(block);
        return;
    }
    Callback callback = m_callback;
    if (callback != nullptr && callback(block, static_cast<uint32_t>(length), m_context) == 1) {
        return;
    }
    Hold(block, static_cast<uint32_t>(length));
}

void CReceiver::Hold(uint8_t* block, uint32_t length) {
    Held* h = new (std::nothrow) Held{nullptr, block, length};
    if (h == nullptr) {
        QXTRACE("in CReceiver %s: no memory to hold a packet of %u bytes, dropped", m_baseName,
                length);
        std::free(block);
        return;
    }
    CScopedLock lock(m_csHeld);
    if (m_heldTail != nullptr) {
        m_heldTail->next = h;
    } else {
        m_heldHead = h;
    }
    m_heldTail = h;
    ++m_heldCount;
}

}  // namespace zirovu
