// CRequester turns the one-way packets of the transport endpoint into
// requests and answers: it numbers requests, keeps them pending until their
// answer, delivery failure or time-out, wakes the caller that waits, and
// hands everything else (notifications, outcomes and answers of requests
// nobody waits for) to one handler.
//
// Ids run 1, 2, 3, ... and skip 0 when the counter wraps. A request is
// entered in the pending table (newest first) before its packet is queued, so
// its answer can never arrive ahead of it. The watchdog sweeps the table once
// a second; a request expires when CurrentTick() - start > timeout (unsigned,
// so tick wrap-round is harmless); 4294967295 means never.
//
// A caller of RequestAndReceive delivers its request itself when nothing is
// queued before it (CComEndpoint::Send with deliverHere): the delivery
// outcome of a request with a waiter only wakes that waiter on failure, and
// never reaches the handler, so no handler call moves to the caller's
// thread. Request (no waiter) always goes through the send thread.
//
// Thread safety: every public method may be called from any thread once
// Create has returned 0; Create and Close from one thread at a time. The
// requester's lock guards the id counter and the table. It is never held
// while calling Send or the handler, and no transport lock is held when the
// endpoint calls in. The handler is called on the receive thread (kinds 0
// and 3), on the send thread (kinds 1 and 2) and on the watchdog thread
// (kind 2). A waiting caller sleeps on a condition variable of its own with
// the requester's lock, which it holds only while it looks at its record;
// whoever takes its entry out of the table wakes it inside that lock. Its
// answer is taken on the receive thread while the own mailbox's lock is
// still held (the endpoint's claim), so that the caller runs on while the
// receive thread resets the mailbox event and lets go of that lock: the
// requester's lock is taken under a mailbox lock, and never held while
// taking one. While
// Close runs, new requests fail with QXER_REQUEST_ABORTED instead of being
// queued behind the closing endpoint.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CComEndpoint.h"
#include "KernelObjects.h"
#include "TransportTypes.h"

namespace zirovu {

class CRequester : public CComEndpoint {
  public:
    static constexpr DWORD kSweepIntervalMs = 1000;

    CRequester();
    ~CRequester() override;

    // Creates the endpoint and starts the watchdog. name null: "Requester%08X"
    // from the process id + 1, the next number while the name is taken.
    // size -1: "ReceiverSize" from the registry. Returns 0 or a transport code.
    int32_t Create(const char* name, int32_t size, int32_t mode, TransportCallback handler,
                   void* handlerContext);

    // Abandons all pending requests, stops the watchdog, closes the endpoint.
    void Close() override;

    // Sends a request nobody waits for; its outcome comes as HANDLER_REQUEST,
    // its answer as HANDLER_ANSWER, both with userId. Returns 0 (and the id in
    // *outId when given) or a negative transport code.
    int32_t Request(const char* to, const void* data, uint32_t length, uint32_t timeoutMs,
                    uint32_t userId, uint32_t* outId = nullptr);

    // Sends a request and waits for its answer. Returns the answer's length
    // (>= 0) with *answer pointing at its data, which the caller frees with
    // FreeReceived; or a negative transport code.
    int32_t RequestAndReceive(const char* to, const void* data, uint32_t length, uint8_t** answer,
                              uint32_t timeoutMs);

    // Every pending request is abandoned: waiters get QXER_REQUEST_ABORTED,
    // requests nobody waits for are dropped silently. Writes the count to
    // standard output.
    void DelAllReq();

    // Tests and benchmarks: run one watchdog sweep now.
    void SweepForTesting();
    // Tests: the next id will be lastId + 1 (or 1 when that is 0).
    void SetLastIdForTesting(uint32_t lastId);
    // Tests: requests pending now.
    size_t PendingCountForTesting();

  private:
    struct Waiter;
    struct Pending;

    static int32_t Dispatch(int32_t kind, void* record, void* self);
    // The endpoint's claim: takes an answer that a caller waits for.
    static int32_t ClaimAnswer(int32_t kind, void* record, void* self);
    static unsigned __stdcall WatchdogMain(void* self);
    int32_t ReceiveHandler(ReceivedPacket* packet);
    void SendResultHandler(const SendResult* result);
    void Sweep();
    // Sends an entered request; on failure takes the entry out again.
    // deliverHere: see CComEndpoint::Send.
    int32_t SendEntered(Pending* entry, const char* to, const void* data, uint32_t length,
                        bool deliverHere);
    // Under m_cs: enters entry with the next id; false while closing.
    bool Enter(Pending* entry);
    // Under m_cs: the link that points at the entry with this id, or at the
    // null that ends the table.
    Pending** LinkLocked(uint32_t id);
    // Under m_cs: unlinks the entry that *link points at and returns it.
    Pending* UnlinkLocked(Pending** link);
    // Under m_cs: unlinks and returns the entry with this id, or null.
    Pending* TakeLocked(uint32_t id);
    // Under m_cs: gives the waiter its outcome and wakes it.
    void WakeLocked(Waiter* waiter, int32_t result, uint8_t* answer);
    // Under m_cs, entered once: waits until the waiter has been woken.
    void AwaitLocked(Waiter* waiter);
    void StopWatchdog();

    CCriticalSection m_cs;  // guards everything below up to m_closing
    uint32_t m_lastId = 0;
    Pending* m_pending = nullptr;  // newest first
    size_t m_pendingCount = 0;
    bool m_closing = false;

    TransportCallback m_handler = nullptr;
    void* m_handlerContext = nullptr;
    ScopedHandle m_watchdog;
    CKernelEvent m_watchdogEvent;
    std::atomic<bool> m_watchdogStop{false};
};

}  // namespace zirovu
