// CChannel: one channel the application opened, with its routing fields,
// its queue of received data, its saved status, its notification windows,
// its options and its trap registrations.
//
// Thread safety: a channel is reached by application threads (through the
// channel table) and by the requester's threads (incoming messages) at the
// same time; it is kept alive by its reference count (CChannelPtr): the
// table holds one reference, and every operation that works on a channel
// holds its own for as long as it works on it.
// m_csChannel guards the receive queue, the saved status and the counts of
// waits and cancels; m_csTrap the trap map; m_csTrapPort the kept
// trap-port records; m_csRef the count. None
// of them is held while another channel's lock is taken; the table lock
// m_csChannels may be held by the caller, never taken while one of these is
// held. m_csChannel is never held while waiting: WaitReceiveData and
// ConsumeFront leave it for the wait and enter it again afterwards.
// The routing fields are written once, before the channel enters the table;
// the option fields are read and written under the table lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KernelObjects.h"
#include "SpoolJob.h"

namespace zirovu {

// Base of reference-counted objects: the object destroys itself through its
// virtual destructor when the last reference goes.
class CRefCounted {
  public:
    CRefCounted() = default;
    virtual ~CRefCounted() = default;
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

    void AddRef();
    void Release();

  private:
    int32_t m_nRefCount = 0;
    CCriticalSection m_csRef;
};

class CChannel;

// A counted reference to one channel, or nothing.
class CChannelPtr {
  public:
    CChannelPtr() = default;
    explicit CChannelPtr(CChannel* channel);
    CChannelPtr(const CChannelPtr& other);
    CChannelPtr(CChannelPtr&& other) noexcept;
    CChannelPtr& operator=(const CChannelPtr& other);
    CChannelPtr& operator=(CChannelPtr&& other) noexcept;
    ~CChannelPtr();

    // A reference to a new default channel (that is how a channel is made
    // when it is opened); empty when memory runs out.
    static CChannelPtr Create();

    // The channel; the reference must not be empty.
    CChannel* operator->() const { return m_channel; }
    CChannel& operator*() const { return *m_channel; }
    CChannel* Get() const { return m_channel; }
    bool IsEmpty() const { return m_channel == nullptr; }
    void Reset();

  private:
    CChannel* m_channel = nullptr;
};

// One item of the receive queue. pData points into the received packet;
// pPacket is released with FreeReceived exactly once, when the item is taken
// or the channel is closed.
struct ReceiveItem {
    const uint8_t* pData;
    int32_t nLength;  // bytes, or a negative result the core service reported
    uint8_t* pPacket;
};

struct TrapNotification {
    uint32_t dwTick;
    int32_t nLength;
    std::unique_ptr<uint8_t[]> pData;
};

struct TrapEntry {
    HWND window = nullptr;
    std::deque<TrapNotification> notifications;
};

constexpr int32_t kTrapPortRecordSize = 97;
using TrapPortRecord = std::vector<uint8_t>;  // 97 bytes, opaque

// What a consumer step met (CChannel::ConsumeFront).
enum class Consume {
    Ran,        // take ran on the front item
    NoItem,     // no item came
    Cancelled,  // the wait was cancelled
};

class CChannel : public CRefCounted {
  public:
    CChannel();
    ~CChannel() override;

    void SetHandle(int32_t handle) { m_nHandle = handle; }
    int32_t Handle() const { return m_nHandle; }

    // --- Receive queue ---
    bool PushReceiveData(const uint8_t* data, int32_t length, uint8_t* packet);
    // 0 with the front item (it stays queued); -1 no item came; -2 cancelled.
    int32_t WaitReceiveData(const uint8_t** data, int32_t* length, uint32_t timeoutMs,
                            uint8_t** packet);
    bool PopReceiveData();
    void CancelReceive();

    // The consumer step: waits like WaitReceiveData and, when an item is
    // there, calls take(item) on the front item with m_csChannel held, and
    // removes the item when take returns true, without leaving m_csChannel
    // between the look at the item, take and its removal. So an item is
    // handed out, copied and its packet released by exactly one thread,
    // exactly once. take must not wait or take the table lock (it may
    // release the packet).
    // Returns Ran when take ran; NoItem when no item came (also when
    // another consumer took the one that woke this wait: a wait ends at
    // the first signal and is not resumed); Cancelled when the wait was.
    template <typename Take>
    Consume ConsumeFront(uint32_t timeoutMs, Take take);

    // --- Saved status ---
    void SaveStatus(const uint8_t* data, int32_t length);
    bool IsStatusValid();
    void ClearStatus();
    const uint8_t* GetSavedStatus(int32_t* length);

    // --- Trap registrations ---
    // Copies the configuration's limits; called by the open before the
    // channel enters the table, so no other thread sees it yet.
    void SetTrapLimits(uint32_t count, uint32_t milliseconds) {
        m_nMaxTrapCount = count;
        m_nMaxTrapTime = milliseconds;
    }
    int32_t RegisterTrapType(uint32_t type);
    int32_t SetTrapWindow(uint32_t type, HWND window);
    HWND GetTrapWindow(uint32_t type, int32_t* error);
    int32_t AddTrapNotification(uint32_t type, const uint8_t* data, int32_t length);
    void ExpireTrapNotifications(uint32_t type);
    int32_t TakeTrapData(uint32_t type, std::unique_ptr<uint8_t[]>* data, int32_t* length);
    void ClearTrapLists();
    int32_t StoreTrapPortRecords(const uint8_t* records, int32_t count);
    int32_t TakeTrapPortRecords(uint8_t* buffer, int32_t* length);
    bool HasTrapPortRecords();
    void ClearTrapPortRecords();

    // Copies a provider receiver name into m_szReceiver. Returns true iff
    // it fits the 16-byte field (at most 15 characters); a longer name is
    // refused, never cut, and m_szReceiver is left empty.
    bool SetReceiverName(const char* name);

    // Routing fields, written once by the open.
    char m_szReceiver[16] = {0};
    std::string m_strPrinter;
    uint32_t m_nChan = 0;
    uint32_t m_nMode = 0;
    SpoolJob m_spool;  // channel 1 only

    // Options, read and written under the table lock.
    HWND m_hReceiveWnd = nullptr;
    HWND m_hStatusWnd = nullptr;
    uint32_t m_nOption1 = 1024;
    uint32_t m_nOption2 = 1024;

  private:
    enum WaitOutcome { kWaitData, kWaitCancelled, kWaitElapsed };
    // Called with m_csChannel held by `lock` and the queue empty; leaves it
    // for the wait and holds it again on return. Waits until data is
    // signalled, a cancel comes or the time is up; a failed wait counts as
    // elapsed. When both events are signalled, data wins.
    WaitOutcome WaitForDataOrCancel(CScopedLock& lock, uint32_t timeoutMs);
    // Removes the front item and resets m_evData when the queue runs empty.
    // m_csChannel held, queue not empty.
    void PopFrontLocked();
    // Posts msg with wParam 0 and lParam m_nHandle. Returns true iff posted.
    bool PostToWindow(HWND window, UINT msg);

    int32_t m_nHandle = 0;
    std::deque<ReceiveItem> m_ReceiveQueue;
    bool m_bStatusSaved = false;
    std::unique_ptr<uint8_t[]> m_pStatus;
    int32_t m_nStatusLen = 0;
    uint32_t m_dwStatusTick = 0;
    std::map<uint32_t, TrapEntry> m_TrapMap;
    std::list<TrapPortRecord> m_TrapPortRecords;
    int32_t m_nTrapPortRecordCount = 0;
    CCriticalSection m_csTrapPort;
    CCriticalSection m_csTrap;
    uint32_t m_nMaxTrapCount = 10000;
    uint32_t m_nMaxTrapTime = 60000;
    CCriticalSection m_csChannel;
    CKernelEvent m_evData;
    // A cancel reaches exactly the threads that wait at its moment and
    // leaves nothing for later waits. The threads in WaitForDataOrCancel
    // are counted (m_nWaiting); a cancel counts itself (m_nCancelCount),
    // notes how many of them it must wake (m_nCancelPending) and sets
    // m_evCancel, which the last of them resets as it leaves its wait. So a
    // thread that is out of its wait for a moment when the cancel comes
    // still finds the event set when it is back, which a pulse would not
    // give it. All three counts are guarded by m_csChannel.
    CKernelEvent m_evCancel;
    uint32_t m_nWaiting = 0;
    uint32_t m_nCancelCount = 0;
    uint32_t m_nCancelPending = 0;
};

template <typename Take>
Consume CChannel::ConsumeFront(uint32_t timeoutMs, Take take) {
    CScopedLock lock(m_csChannel);
    if (m_ReceiveQueue.empty()) {
        if (WaitForDataOrCancel(lock, timeoutMs) == kWaitCancelled) return Consume::Cancelled;
        if (m_ReceiveQueue.empty()) return Consume::NoItem;
    }
    if (take(m_ReceiveQueue.front())) PopFrontLocked();
    return Consume::Ran;
}

}  // namespace zirovu
