// The sending half of an endpoint: a first-in-first-out queue of packets and
// the send thread that writes each one into its target's mailbox, opening
// that mailbox anew for every packet.
//
// One delivery at a time, always of the front entry: whoever delivers holds
// the delivery turn (the send thread, or a posting thread on the path
// below), and only the holder of the turn removes entries. So packets leave
// in the order they were posted, and a packet that finds its target full
// holds back the ones behind it (retried every 20 ms).
//
// The sender's lock guards only the queue and the turn; it is never held
// while delivering (opening the target, waiting for its mutex, the pause
// when the target is full, the completion callback), so Post never waits
// for a delivery. The wait for a target's mutex is bounded (kLockTimeoutMs):
// any process that may open a mailbox may also take its mutex and keep it,
// and such a delivery then completes with DELIVERY_FAILED.
//
// Delivered by the caller: Post with deliverHere set, when nothing is queued
// and no delivery is under way, delivers the packet on the calling thread
// before it returns, and calls the completion there. That saves the
// hand-off to the send thread (a thread switch) per packet. It only tries
// the target's mutex: when another thread holds it, or the target is full,
// the packet stays at the front for the send thread, as if posted normally.
// The calling thread therefore never waits for a target's mutex, and every
// byte written is the same on both paths.
//
// Thread safety: Post from any thread; Start and Stop from one thread at a
// time, never from the send thread nor from a completion callback (Stop
// waits for the delivery under way). The completion runs without the
// sender's lock, on the send thread, or on the posting thread for a packet
// delivered by its caller; it may post again. A stopped sender refuses Post,
// so a Post racing with Stop fails cleanly.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CComEndpoint.h"
#include "KernelObjects.h"
#include "TransportTypes.h"

namespace zirovu {

class CSender : public CComObject {
  public:
    // Outcome of one packet: the DeliveryStatus, the destination receiver
    // name and the whole block that was written (transport header first).
    // Pointers are valid only during the call.
    using Completion = void (*)(int32_t status, const char* to, const uint8_t* block,
                                uint32_t length, void* context);

    static constexpr DWORD kIdleWaitMs = 1000;
    static constexpr DWORD kFullRetryMs = 20;
    // The core service holds a mailbox's mutex only for the copy of a record.
    static constexpr DWORD kLockTimeoutMs = 5000;

    CSender() = default;
    ~CSender() override { Stop(); }
    CSender(const CSender&) = delete;
    CSender& operator=(const CSender&) = delete;

    // Starts the send thread. Returns 0 or QXER_SYSTEM.
    int32_t Start(Completion completion, void* context);

    // Queues header + data for the receiver `to` (at most 31 characters)
    // and wakes the send thread; with deliverHere, delivers it on this
    // thread when that can be done at once (see above). Returns 0,
    // QXER_MEMORY, or QXER_SYSTEM when the sender is not running.
    int32_t Post(const char* to, const TransportHeader& header, const void* data, uint32_t n,
                 bool deliverHere = false);

    // Ends the send thread; packets not yet delivered are discarded without
    // a completion call. A delivery under way is finished first.
    void Stop();

    // Packets waiting, the one being delivered included.
    size_t QueuedCount();

    // Tests: the send thread's wait for a target's mutex.
    void SetLockTimeoutForTesting(DWORD ms) { m_lockTimeoutMs = ms; }

  private:
    struct Entry {
        Entry* next;
        uint32_t length;              // of the block behind the entry
        char to[kReceiverNameField];  // destination receiver name
        uint8_t* Block() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    enum class Delivery {
        Completed,  // the completion was called, the entry removed
        Full,       // the target is full: the entry stays
        Busy,       // only on a try: another thread holds the target's mutex
    };

    static unsigned __stdcall ThreadMain(void* self);
    void Run();
    // Under m_cs: takes the delivery turn when it is free and the queue is
    // not empty.
    bool TakeTurnLocked();
    // Gives the turn back; wakes the send thread when entries wait.
    void EndTurn();
    // Delivers the front entry; the caller holds the turn. lockTimeoutMs 0
    // only tries the target's mutex.
    Delivery DeliverFront(DWORD lockTimeoutMs);
    void FreeAll();

    CCriticalSection m_cs;  // guards the queue, m_delivering and m_running
    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    size_t m_count = 0;
    bool m_delivering = false;  // the delivery turn is taken
    bool m_running = false;
    ScopedHandle m_thread;
    // Wakes the send thread, with m_cs. A condition variable, not a kernel
    // event: waking and sleeping on it need no kernel object call.
    CONDITION_VARIABLE m_wake = CONDITION_VARIABLE_INIT;
    std::atomic<bool> m_stop{false};
    std::atomic<DWORD> m_lockTimeoutMs{kLockTimeoutMs};
    Completion m_completion = nullptr;
    void* m_context = nullptr;
};

}  // namespace zirovu
