// CChannel: one channel the application opened, with its routing fields,
// its queue of received data, its saved status, its notification windows,
// its options and its trap registrations.
//
// Thread safety: a channel is reached by application threads (through the
// channel table) and by the requester's threads (incoming messages) at the
// same time; it is kept alive by its reference count (CChannelPtr).
// m_csChannel guards the receive queue and the saved status; m_csTrap the
// trap map; m_csTrapPort the kept trap-port records. None of them is held
// while another channel's lock is taken; the table lock m_csChannels may be
// held by the caller, never taken while one of these is held.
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

    // The channel; an empty reference first creates a new default channel
    // (that is how a channel is made when it is opened).
    CChannel* operator->();
    CChannel& operator*() { return *operator->(); }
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

// Releases a received packet; set by the API object to its requester's
// FreeReceived. Used when queued items are thrown away.
using PacketReleaser = void (*)(uint8_t* packet, void* context);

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

    // Consumer step that looks at the front item, lets `take` decide what
    // to do with it, and removes it when `take` says so, all as one step under
    // m_csChannel: an item is handed out, copied and removed by exactly one
    // thread. Returns what WaitReceiveData returns; `take` runs only on 0.
    // take(item) returns true to remove the item.
    template <typename Take>
    int32_t ConsumeFront(uint32_t timeoutMs, Take take);

    // --- Saved status ---
    void SaveStatus(const uint8_t* data, int32_t length);
    bool IsStatusValid();
    void ClearStatus();
    const uint8_t* GetSavedStatus(int32_t* length);

    // --- Trap registrations ---
    void SetTrapLimits(uint32_t count, uint32_t milliseconds);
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

    // Routing fields, written once by the open.
    char m_szReceiver[16] = {0};
    std::string m_strPrinter;
    uint32_t m_nChan = 0;
    uint32_t m_nMode = 0;
    HANDLE m_hSpool = nullptr;

    // Options, read and written under the table lock.
    HWND m_hReceiveWnd = nullptr;
    HWND m_hStatusWnd = nullptr;
    uint32_t m_nOption1 = 1024;
    uint32_t m_nOption2 = 1024;

private:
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
    CKernelEvent m_evCancel;
};

template <typename Take>
int32_t CChannel::ConsumeFront(uint32_t timeoutMs, Take take) {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint8_t* packet = nullptr;
    for (;;) {
        int32_t r = WaitReceiveData(&data, &length, timeoutMs, &packet);
        if (r != 0) return r;
        CScopedLock lock(m_csChannel);
        if (m_ReceiveQueue.empty() || m_ReceiveQueue.front().pPacket != packet) {
            // Another consumer took the item between the look and the lock;
            // look again without waiting so that the call does not hang.
            timeoutMs = 0;
            continue;
        }
        if (take(m_ReceiveQueue.front())) PopReceiveData();
        return 0;
    }
}

}  // namespace zirovu
