// The sending half of an endpoint: a first-in-first-out queue of packets and
// the send thread that writes each one into its target's mailbox, opening
// that mailbox anew for every packet.
//
// The send thread holds the sender's lock for a whole delivery: opening the
// target, waiting for its mutex, the 20 ms pause when the target is full and
// the completion callback. So packets leave in the order they were posted, a
// packet that finds its target full holds back the ones behind it, and the
// completion callback may post again (the lock is re-entrant) but must not
// wait for a thread that posts. Locks in the transport are taken sender
// first, then requester, never the reverse.
//
// Thread safety: Post from any thread; Start and Stop from one thread at a
// time, never from the send thread (Stop waits for it). A stopped sender
// refuses Post, so a Post racing with Stop fails cleanly.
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

    CSender() = default;
    ~CSender() override { Stop(); }
    CSender(const CSender&) = delete;
    CSender& operator=(const CSender&) = delete;

    // Starts the send thread. Returns 0 or QXER_SYSTEM.
    int32_t Start(Completion completion, void* context);

    // Queues header + data for the receiver `to` (at most 31 characters)
    // and wakes the send thread. Returns 0, QXER_MEMORY, or QXER_SYSTEM when
    // the sender is not running.
    int32_t Post(const char* to, const TransportHeader& header, const void* data, uint32_t n);

    // Ends the send thread; packets not yet delivered are discarded without
    // a completion call.
    void Stop();

    // Packets waiting, the one being delivered included.
    size_t QueuedCount();

  private:
    struct Entry {
        Entry* next;
        uint32_t length;              // of the block behind the entry
        char to[kReceiverNameField];  // destination receiver name
        uint8_t* Block() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    static unsigned __stdcall ThreadMain(void* self);
    void Run();
    // Tries to deliver the front entry. Returns false iff the target was
    // full and the entry stays for another try.
    bool DeliverFront();
    void FreeAll();

    CCriticalSection m_cs;  // guards the queue and m_running
    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    size_t m_count = 0;
    bool m_running = false;
    ScopedHandle m_thread;
    CKernelEvent m_wake;
    std::atomic<bool> m_stop{false};
    Completion m_completion = nullptr;
    void* m_context = nullptr;
};

}  // namespace zirovu
