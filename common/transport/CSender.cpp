#include "CSender.h"

#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CMailbox.h"
#include "SvcCheck.h"

namespace zirovu {

int32_t CSender::Start(Completion completion, void* context) {
    Stop();
    if (m_wake.Create(nullptr, false, false, nullptr) != OBJECT_OK) return QXER_SYSTEM;
    m_completion = completion;
    m_context = context;
    m_stop = false;
    {
        CScopedLock lock(m_cs);
        m_running = true;
    }
    unsigned id = 0;
    HANDLE thread =
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &ThreadMain, this, 0, &id));
    if (thread == nullptr) {
        CScopedLock lock(m_cs);
        m_running = false;
        return QXER_SYSTEM;
    }
    m_thread.Set(thread);
    return 0;
}

int32_t CSender::Post(const char* to, const TransportHeader& header, const void* data, uint32_t n) {
    // One block holds the entry, the header and the data.
    constexpr uint32_t kFixed = sizeof(Entry) + sizeof(TransportHeader);
    if (n > UINT32_MAX - kFixed) return QXER_MEMORY;
    Entry* e = static_cast<Entry*>(std::malloc(kFixed + n));
    if (e == nullptr) return QXER_MEMORY;
    e->next = nullptr;
    e->length = static_cast<uint32_t>(sizeof(TransportHeader)) + n;
    std::snprintf(e->to, sizeof(e->to), "%s", to);
    std::memcpy(e->Block(), &header, sizeof(header));
    if (n > 0) std::memcpy(e->Block() + sizeof(header), data, n);
    {
        CScopedLock lock(m_cs);
        if (!m_running) {
            std::free(e);
            return QXER_SYSTEM;
        }
        if (m_tail != nullptr) {
            m_tail->next = e;
        } else {
            m_head = e;
        }
        m_tail = e;
        ++m_count;
    }
    m_wake.Set();
    return 0;
}

void CSender::Stop() {
    {
        CScopedLock lock(m_cs);
        m_running = false;
    }
    if (m_thread.IsValid()) {
        m_stop = true;
        m_wake.Set();
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Close();
    }
    FreeAll();
    m_completion = nullptr;
}

size_t CSender::QueuedCount() {
    CScopedLock lock(m_cs);
    return m_count;
}

void CSender::FreeAll() {
    CScopedLock lock(m_cs);
    while (m_head != nullptr) {
        Entry* e = m_head;
        m_head = e->next;
        std::free(e);
    }
    m_tail = nullptr;
    m_count = 0;
}

unsigned __stdcall CSender::ThreadMain(void* self) {
    static_cast<CSender*>(self)->Run();
    return 0;
}

void CSender::Run() {
    while (!m_stop) {
        bool empty;
        {
            CScopedLock lock(m_cs);
            empty = m_head == nullptr;
        }
        if (empty) {
            m_wake.Wait(kIdleWaitMs);
            continue;
        }
        DeliverFront();
    }
}

bool CSender::DeliverFront() {
    // Declared before the lock: the target's handles are closed after the
    // lock is left.
    CMailbox target;
    CScopedLock lock(m_cs);
    Entry* e = m_head;
    if (e == nullptr) return true;
    char base[kMaxBaseName + 1];
    std::snprintf(base, sizeof(base), "QXReceiver@%s", e->to);

    int32_t status;
    int32_t rc = target.OpenForDelivery(base, NAME_SHARED);
    if (rc == MAILBOX_OK) {
        rc = target.Write(e->Block(), e->length);
        if (rc == MAILBOX_FULL) {
            // Tried again after the pause; the packets behind it wait.
            ::Sleep(kFullRetryMs);
            return false;
        }
        status = rc == MAILBOX_OK          ? DELIVERY_OK
                 : rc == MAILBOX_TOO_LARGE ? DELIVERY_TOO_LARGE
                                           : DELIVERY_FAILED;
    } else {
        status = rc == MAILBOX_NO_RECEIVER ? DELIVERY_NO_RECEIVER
                 : rc == MAILBOX_FAILED    ? DELIVERY_CANNOT_OPEN
                                           : DELIVERY_FAILED;
    }
    if (m_completion != nullptr) m_completion(status, e->to, e->Block(), e->length, m_context);
    // Still the front: only this thread removes entries. Read next only now,
    // as the completion may have posted behind it.
    m_head = e->next;
    if (m_head == nullptr) m_tail = nullptr;
    --m_count;
    std::free(e);
    return true;
}

}  // namespace zirovu
