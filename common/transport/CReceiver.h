// The receiving half of an endpoint: creates the process's own mailbox and
// runs the receive thread, which takes one record per wake of the mailbox
// event and hands it to the callback. Records the callback declines wait in
// a holding queue until Stop.
//
// Attaching: the receive thread first opens its own mailbox by name (in the
// service-mode case that is how it waits for the core service to create the
// segment). Between tries it waits up to 100 ms on the stop event instead of
// sleeping, so Stop ends a receiver that is still attaching at once and can
// never block for ever on a segment that never appears.
//
// A claim, when given, is offered each record first, on the receive thread
// while the mailbox's lock is still held (see CMailbox::Claim): whoever waits
// for that record can be woken while the receive thread still resets the
// event and lets go of the lock. Records it declines go to the callback.
//
// Thread safety: Create and Stop from one thread at a time, never from the
// receive thread itself (Stop waits for it). HeldCount from any thread. The
// callback runs on the receive thread with no transport lock held; the claim
// runs on the receive thread under the mailbox's lock and must return at
// once.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "KernelObjects.h"

namespace zirovu {

class CReceiver : public CComObject {
  public:
    // Takes (block, length) of one record; returns 1 when it took the block
    // (and will free it with std::free), anything else to leave it here.
    using Callback = int32_t (*)(uint8_t* block, uint32_t length, void* context);

    static constexpr DWORD kAttachRetryMs = 100;
    // The pause before a record that could not be copied for want of
    // memory is tried again.
    static constexpr DWORD kNoMemoryRetryMs = 20;

    CReceiver() = default;
    ~CReceiver() override { Stop(); }
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    // Creates the mailbox "QXReceiver@" + name for capacity bytes and starts
    // the receive thread. claim (may be null) is called like callback, with
    // the same context. Returns 0, QXER_NAME_IN_USE or QXER_SYSTEM.
    int32_t Create(const char* name, uint32_t capacity, int32_t mode, Callback callback,
                   void* context, Callback claim = nullptr);

    // Ends the receive thread, frees the held records, clears the callback.
    // Records still in the mailbox stay there until the object is destroyed.
    void Stop();

    // Returns true iff the receive thread has opened its mailbox.
    bool IsAttached() const { return m_attached.load(); }
    // Records in the holding queue.
    size_t HeldCount();

  private:
    struct Held {
        Held* next;
        uint8_t* block;
        uint32_t length;
    };

    static unsigned __stdcall ThreadMain(void* self);
    static bool OfferToClaim(uint8_t* block, uint32_t length, void* self);
    void Run();
    bool Attach();
    void TakeOnePacket();
    void Hold(uint8_t* block, uint32_t length);

    char m_baseName[kMaxBaseName + 1] = {};
    int32_t m_mode = 0;
    CMailbox m_mailbox;  // the receive thread's alone once it runs
    CCriticalSection m_csHeld;
    Held* m_heldHead = nullptr;
    Held* m_heldTail = nullptr;
    size_t m_heldCount = 0;
    ScopedHandle m_thread;
    CKernelEvent m_stopEvent;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_attached{false};
    Callback m_callback = nullptr;
    Callback m_claim = nullptr;
    void* m_context = nullptr;
};

}  // namespace zirovu
