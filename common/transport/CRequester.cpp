#include "CRequester.h"

#include <process.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "TickSource.h"
#include "common/packet/PacketTypes.h"
#include "Trace.h"

QX_TRACE_SOURCE("CRequester");

namespace zirovu {

namespace {

int32_t WaiterResultOfDelivery(int32_t status) {
    switch (status) {
        case DELIVERY_NO_RECEIVER:
            return QXER_NO_RECEIVER;
        case DELIVERY_TOO_LARGE:
            return QXER_TOO_LARGE;
        case DELIVERY_CANNOT_OPEN:
            return QXER_SYSTEM;
        default:
            return QXER_DELIVERY;
    }
}

int32_t OutcomeOfDelivery(int32_t status) {
    switch (status) {
        case DELIVERY_OK:
            return REQUEST_DELIVERED;
        case DELIVERY_NO_RECEIVER:
            return REQUEST_NO_RECEIVER;
        case DELIVERY_TOO_LARGE:
            return REQUEST_TOO_LARGE;
        case DELIVERY_CANNOT_OPEN:
            return REQUEST_CANNOT_OPEN;
        default:
            return REQUEST_FAILED;
    }
}

}  // namespace

// The record of a caller blocked in RequestAndReceive, on its stack. Only the
// party that took its entry out of the table writes it and wakes the caller,
// so it is woken exactly once per request. Every access is made under the
// requester's lock, and whoever wakes it does so before leaving the lock:
// once the caller sees done, nobody touches the record again.
//
// A condition variable with the requester's lock, not a kernel event: the
// wake and the wait of a round trip then need no kernel object call.
struct CRequester::Waiter {
    CONDITION_VARIABLE woken = CONDITION_VARIABLE_INIT;
    bool done = false;
    int32_t result = 0;         // answer length, or a transport code
    uint8_t* answer = nullptr;  // valid when result >= 0
};

// A pending request. With a waiter it lives on the waiting caller's stack;
// without one it is a heap block that whoever takes it out deletes.
struct CRequester::Pending {
    Pending* next;
    uint32_t id;
    uint32_t start;    // CurrentTick() when entered
    uint32_t timeout;  // ms; kNoTimeout: never expires
    Waiter* waiter;
    uint32_t userId;
};

CRequester::CRequester() = default;

CRequester::~CRequester() {
    Close();
}

void CRequester::WakeLocked(Waiter* waiter, int32_t result, uint8_t* answer) {
    waiter->result = result;
    waiter->answer = answer;
    waiter->done = true;
    ::WakeConditionVariable(&waiter->woken);
}

void CRequester::AwaitLocked(Waiter* waiter) {
    while (!waiter->done) ::SleepConditionVariableCS(&waiter->woken, m_cs.Native(), INFINITE);
}

int32_t CRequester::Create(const char* name, int32_t size, int32_t mode, TransportCallback handler,
                           void* handlerContext) {
    if (m_receiver != nullptr || m_watchdog.IsValid()) Close();
    m_handler = handler;
    m_handlerContext = handlerContext;

    int32_t rc;
    if (name != nullptr) {
        rc =
            CreateEndpoint(name, size, mode, &CRequester::Dispatch, this, &CRequester::ClaimAnswer);
    } else {
        DWORD number = ::GetCurrentProcessId();
        do {
            ++number;
            char autoName[kReceiverNameField];
            std::snprintf(autoName, sizeof(autoName), "Requester%08X",
                          static_cast<unsigned>(number));
            QXTRACE("in CRequester::Create auto named %s...", autoName);
            rc = CreateEndpoint(autoName, size, mode, &CRequester::Dispatch, this,
                                &CRequester::ClaimAnswer);
        } while (rc == QXER_NAME_IN_USE);
    }
    if (rc != 0) {
        QXTRACE("in CRequester::Create failed=%d", rc);
        return rc;
    }

    if (m_watchdogEvent.Create(nullptr, false, false, nullptr) != OBJECT_OK) {
        Close();
        return QXER_SYSTEM;
    }
    m_watchdogStop = false;
    unsigned id = 0;
    HANDLE thread =
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, &WatchdogMain, this, 0, &id));
    if (thread == nullptr) {
        Close();
        return QXER_SYSTEM;
    }
    m_watchdog.Set(thread);
    CScopedLock lock(m_cs);
    m_lastId = 0;
    return 0;
}

void CRequester::Close() {
    {
        CScopedLock lock(m_cs);
        m_closing = true;
    }
    DelAllReq();
    StopWatchdog();
    CloseEndpoint();
    m_handler = nullptr;
    m_handlerContext = nullptr;
    CScopedLock lock(m_cs);
    m_closing = false;
}

void CRequester::StopWatchdog() {
    if (!m_watchdog.IsValid()) return;
    m_watchdogStop = true;
    m_watchdogEvent.Set();
    ::WaitForSingleObject(m_watchdog.Get(), INFINITE);
    m_watchdog.Close();
}

unsigned __stdcall CRequester::WatchdogMain(void* self) {
    auto* requester = static_cast<CRequester*>(self);
    while (!requester->m_watchdogStop) {
        DWORD woke = ::WaitForSingleObject(requester->m_watchdogEvent.Handle(), kSweepIntervalMs);
        if (woke == WAIT_TIMEOUT) {
            requester->Sweep();
        } else if (woke != WAIT_OBJECT_0) {
            ::Sleep(kSweepIntervalMs);  // never spin on a broken handle
        }
    }
    return 0;
}

bool CRequester::Enter(Pending* entry) {
    if (m_closing) return false;
    if (++m_lastId == 0) m_lastId = 1;
    entry->id = m_lastId;
    entry->start = CurrentTick();
    entry->next = m_pending;
    m_pending = entry;
    ++m_pendingCount;
    return true;
}

CRequester::Pending** CRequester::LinkLocked(uint32_t id) {
    Pending** link = &m_pending;
    while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
    return link;
}

CRequester::Pending* CRequester::UnlinkLocked(Pending** link) {
    Pending* entry = *link;
    *link = entry->next;
    --m_pendingCount;
    return entry;
}

CRequester::Pending* CRequester::TakeLocked(uint32_t id) {
    Pending** link = LinkLocked(id);
    return *link != nullptr ? UnlinkLocked(link) : nullptr;
}

int32_t CRequester::SendEntered(Pending* entry, const char* to, const void* data, uint32_t length,
                                bool deliverHere) {
    // The entry may be gone (answered, expired, failed) as soon as Send
    // returns 0, or even inside Send when this thread delivers it.
    const uint32_t id = entry->id;
    Waiter* waiter = entry->waiter;
    int32_t rc = Send(PACKET_REQUEST, id, to, data, length, deliverHere);
    if (rc == 0) return 0;
    Pending* taken;
    {
        CScopedLock lock(m_cs);
        taken = TakeLocked(id);
    }
    if (taken != nullptr) {
        if (taken->waiter == nullptr) delete taken;
    } else if (waiter != nullptr) {
        // A sweep or DelAllReq took it first and wakes it: the record
        // must live until then.
        CScopedLock lock(m_cs);
        AwaitLocked(waiter);
    }
    return rc;
}

int32_t CRequester::Request(const char* to, const void* data, uint32_t length, uint32_t timeoutMs,
                            uint32_t userId, uint32_t* outId) {
    if (to == nullptr || std::strlen(to) > kMaxReceiverNameLength) return QXER_NAME_TOO_LONG;
    Pending* entry = new (std::nothrow) Pending{nullptr, 0, 0, timeoutMs, nullptr, userId};
    if (entry == nullptr) return QXER_MEMORY;
    uint32_t id;
    {
        CScopedLock lock(m_cs);
        if (!Enter(entry)) {
            lock.Unlock();
            delete entry;
            return QXER_REQUEST_ABORTED;
        }
        id = entry->id;
    }
    // Through the send thread: the handler hears of its outcome there.
    int32_t rc = SendEntered(entry, to, data, length, false);
    if (rc == 0 && outId != nullptr) *outId = id;
    return rc;
}

int32_t CRequester::RequestAndReceive(const char* to, const void* data, uint32_t length,
                                      uint8_t** answer, uint32_t timeoutMs) {
    if (answer != nullptr) *answer = nullptr;
    Waiter waiter;
    Pending entry{nullptr, 0, 0, timeoutMs, &waiter, 0};
    {
        CScopedLock lock(m_cs);
        if (!Enter(&entry)) return QXER_REQUEST_ABORTED;
    }
    // Delivered by this thread when it can be at once: no hand-off to the
    // send thread. A failed delivery wakes the waiter before Send returns;
    // the wait below then ends at once.
    int32_t rc = SendEntered(&entry, to, data, length, true);
    if (rc != 0) return rc;
    {
        CScopedLock lock(m_cs);
        AwaitLocked(&waiter);
    }
    if (waiter.result >= 0) {
        if (answer != nullptr) {
            *answer = waiter.answer;
        } else {
            FreeReceived(waiter.answer);
        }
    }
    return waiter.result;
}

void CRequester::DelAllReq() {
    CScopedLock lock(m_cs);
    const int count = static_cast<int>(m_pendingCount);
    while (m_pending != nullptr) {
        Pending* entry = m_pending;
        m_pending = entry->next;
        if (entry->waiter != nullptr) {
            WakeLocked(entry->waiter, QXER_REQUEST_ABORTED, nullptr);  // entry is dead from here on
        } else {
            delete entry;
        }
    }
    m_pendingCount = 0;
    // Printed after the lock is let go: standard output may block, and the
    // receive thread takes this lock under its mailbox's.
    lock.Unlock();
    std::printf("in CRequester::DelAllReq = %d\n", count);
    std::fflush(stdout);
}

void CRequester::Sweep() {
    Pending* expired = nullptr;
    Pending* expiredTail = nullptr;
    {
        CScopedLock lock(m_cs);
        const uint32_t now = CurrentTick();
        for (Pending** link = &m_pending; *link != nullptr;) {
            Pending* entry = *link;
            if (entry->timeout != kNoTimeout && now - entry->start > entry->timeout) {
                *link = entry->next;
                --m_pendingCount;
                entry->next = nullptr;
                if (expiredTail != nullptr) {
                    expiredTail->next = entry;
                } else {
                    expired = entry;
                }
                expiredTail = entry;
            } else {
                link = &entry->next;
            }
        }
    }
    while (expired != nullptr) {
        Pending* entry = expired;
        expired = entry->next;  // before the waiter may return and end the entry
        if (entry->waiter != nullptr) {
            CScopedLock lock(m_cs);
            WakeLocked(entry->waiter, QXER_NO_ANSWER, nullptr);
            continue;
        }
        RequestResult result{REQUEST_TIMED_OUT, entry->id, entry->userId};
        delete entry;
        TransportCallback handler = m_handler;
        if (handler != nullptr) handler(HANDLER_REQUEST, &result, m_handlerContext);
    }
}

void CRequester::SweepForTesting() {
    Sweep();
}

void CRequester::SetLastIdForTesting(uint32_t lastId) {
    CScopedLock lock(m_cs);
    m_lastId = lastId;
}

size_t CRequester::PendingCountForTesting() {
    CScopedLock lock(m_cs);
    return m_pendingCount;
}

int32_t CRequester::Dispatch(int32_t kind, void* record, void* self) {
    auto* requester = static_cast<CRequester*>(self);
    switch (kind) {
        case HANDLER_RECEIVED:
            return requester->ReceiveHandler(static_cast<ReceivedPacket*>(record));
        case HANDLER_SENT:
            requester->SendResultHandler(static_cast<const SendResult*>(record));
            return 0;
        default:
            return 0;
    }
}

int32_t CRequester::ClaimAnswer(int32_t kind, void* record, void* self) {
    auto* requester = static_cast<CRequester*>(self);
    auto* packet = static_cast<ReceivedPacket*>(record);
    if (kind != HANDLER_RECEIVED || packet->kind != PACKET_ANSWER) return 0;
    CScopedLock lock(requester->m_cs);
    Pending** link = requester->LinkLocked(packet->id);
    Pending* entry = *link;
    // Answers nobody waits for, and ids not found, take the handler's path.
    if (entry == nullptr || entry->waiter == nullptr) return 0;
    requester->UnlinkLocked(link);
    requester->WakeLocked(entry->waiter, static_cast<int32_t>(packet->length), packet->data);
    return 1;
}

int32_t CRequester::ReceiveHandler(ReceivedPacket* packet) {
    TransportCallback handler = m_handler;
    if (packet->kind != PACKET_ANSWER) {
        return handler != nullptr ? handler(HANDLER_RECEIVED, packet, m_handlerContext) : 0;
    }
    CScopedLock lock(m_cs);
    Pending* entry = TakeLocked(packet->id);
    if (entry == nullptr) {
        lock.Unlock();
        QXTRACE("in CRequester::ReceiveHandler response(id=%d) received but not found ...\n",
                static_cast<int>(packet->id));
        FreeReceived(packet->data);
        return 1;
    }
    if (entry->waiter != nullptr) {
        // Claimed before it came here, as a rule (ClaimAnswer); the packet
        // is the caller's now.
        WakeLocked(entry->waiter, static_cast<int32_t>(packet->length), packet->data);
        return 1;
    }
    const uint32_t userId = entry->userId;
    delete entry;
    lock.Unlock();
    if (handler == nullptr) return 0;
    AnswerPacket answer;
    answer.kind = packet->kind;
    answer.id = packet->id;
    std::memcpy(answer.from, packet->from, sizeof(answer.from));
    answer.data = packet->data;
    answer.length = packet->length;
    answer.userId = userId;
    return handler(HANDLER_ANSWER, &answer, m_handlerContext);
}

void CRequester::SendResultHandler(const SendResult* result) {
    TransportCallback handler = m_handler;
    if (result->kind != PACKET_REQUEST) {
        if (handler != nullptr)
            handler(HANDLER_SENT, const_cast<SendResult*>(result), m_handlerContext);
        return;
    }
    uint32_t userId;
    {
        CScopedLock lock(m_cs);
        Pending** link = LinkLocked(result->id);
        Pending* entry = *link;
        if (entry == nullptr) return;  // answered, expired or abandoned already
        if (entry->waiter != nullptr) {
            if (result->status == DELIVERY_OK) return;  // the answer is awaited
            Waiter* waiter = entry->waiter;
            UnlinkLocked(link);
            WakeLocked(waiter, WaiterResultOfDelivery(result->status), nullptr);
            return;
        }
        userId = entry->userId;
        if (result->status != DELIVERY_OK) delete UnlinkLocked(link);
    }
    if (handler == nullptr) return;
    RequestResult outcome{OutcomeOfDelivery(result->status), result->id, userId};
    handler(HANDLER_REQUEST, &outcome, m_handlerContext);
}

}  // namespace zirovu
