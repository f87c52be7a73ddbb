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

int32_t CSender::Post(const char* to, const TransportHeader& header, const void* data, uint32_t n,
                      bool deliverHere) {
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
    bool here;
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
        // Nothing before it and nobody delivering: it can go at once.
        here = deliverHere && m_head == e && TakeTurnLocked();
    }
    if (!here) {
        ::WakeConditionVariable(&m_wake);
        return 0;
    }
    // A try of the mutex only: this thread never waits for another process.
    // Whatever is not completed here stays at the front for the send thread,
    // which EndTurn wakes.
    DeliverFront(0);
    EndTurn();
    return 0;
}

void CSender::Stop() {
    {
        CScopedLock lock(m_cs);
        m_running = false;
    }
    if (m_thread.IsValid()) {
        {
            // Under the lock: the send thread looks at it before it sleeps.
            CScopedLock lock(m_cs);
            m_stop = true;
        }
        ::WakeConditionVariable(&m_wake);
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
        m_thread.Close();
    }
    // A posting thread may still be delivering its own packet, which is at
    // the front of the queue: let it finish before the queue is freed. It
    // takes no longer than one try of a mutex and one write.
    for (;;) {
        {
            CScopedLock lock(m_cs);
            if (!m_delivering) break;
        }
        ::Sleep(1);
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

bool CSender::TakeTurnLocked() {
    if (m_delivering || m_head == nullptr) return false;
    m_delivering = true;
    return true;
}

void CSender::EndTurn() {
    bool waiting;
    {
        CScopedLock lock(m_cs);
        m_delivering = false;
        waiting = m_head != nullptr;
    }
    if (waiting) ::WakeConditionVariable(&m_wake);
}

void CSender::Run() {
    for (;;) {
        {
            CScopedLock lock(m_cs);
            // Nothing queued, or a posting thread delivers (its EndTurn
            // wakes us when it leaves entries behind): sleep until Post,
            // EndTurn or Stop wakes us, looking again every kIdleWaitMs.
            while (!m_stop && !TakeTurnLocked()) {
                ::SleepConditionVariableCS(&m_wake, m_cs.Native(), kIdleWaitMs);
            }
            if (m_stop) return;
        }
        // Our own wait for the mutex is bounded, so the result is never Busy.
        Delivery d = DeliverFront(m_lockTimeoutMs);
        {
            CScopedLock lock(m_cs);
            m_delivering = false;
        }
        // Tried again after the pause; the packets behind it wait.
        if (d == Delivery::Full) ::Sleep(kFullRetryMs);
    }
}

CSender::Delivery CSender::DeliverFront(DWORD lockTimeoutMs) {
    Entry* e;
    {
        CScopedLock lock(m_cs);
        e = m_head;
    }
    // The holder of the turn is the only one that removes entries: e stays
    // the front, and valid, without the lock.
    if (e == nullptr) return Delivery::Completed;
    char base[kMaxBaseName + 1];
    std::snprintf(base, sizeof(base), "QXReceiver@%s", e->to);

    // Its handles are closed on the way out, after the completion.
    CMailbox target;
    target.SetLockTimeout(lockTimeoutMs);
    int32_t status;
    int32_t rc = target.OpenForDelivery(base, NAME_SHARED);
    if (rc == MAILBOX_OK) {
        rc = target.Write(e->Block(), e->length);
        if (rc == MAILBOX_FULL) return Delivery::Full;
        if (rc == MAILBOX_BUSY && lockTimeoutMs == 0) return Delivery::Busy;
        status = rc == MAILBOX_OK          ? DELIVERY_OK
                 : rc == MAILBOX_TOO_LARGE ? DELIVERY_TOO_LARGE
                                           : DELIVERY_FAILED;
    } else {
        if (rc == MAILBOX_BUSY && lockTimeoutMs == 0) return Delivery::Busy;
        status = rc == MAILBOX_NO_RECEIVER ? DELIVERY_NO_RECEIVER
                 : rc == MAILBOX_FAILED    ? DELIVERY_CANNOT_OPEN
                                           : DELIVERY_FAILED;
    }
    // A mutex not had within the send thread's lock time-out (MAILBOX_BUSY)
    // ends as DELIVERY_FAILED, like any other failure.
    if (m_completion != nullptr) m_completion(status, e->to, e->Block(), e->length, m_context);
    {
        // Read next only now, as the completion may have posted behind it.
        CScopedLock lock(m_cs);
        m_head = e->next;
        if (m_head == nullptr) m_tail = nullptr;
        --m_count;
    }
    std::free(e);
    return Delivery::Completed;
}

}  // namespace zirovu
