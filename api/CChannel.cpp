#include "CChannel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "TickSource.h"
#include "Trace.h"
#include "include/zIROVU.h"

QX_TRACE_SOURCE("CChannel");

namespace zirovu {

namespace {

// Without a status window, a saved status is handed out only this long
// after it arrived; the next caller asks the core service again.
constexpr uint32_t kStatusFreshMs = 1000;

constexpr size_t kReceiverFieldSize = sizeof(CChannel::m_szReceiver);

// How long a waiter watches the data alone while the cancel event is still
// set for the waiters of an earlier cancel (they leave within moments).
constexpr DWORD kEarlierCancelPollMs = 10;

}  // namespace

// --- CRefCounted ---

void CRefCounted::AddRef() {
    CScopedLock lock(m_csRef);
    ++m_nRefCount;
}

void CRefCounted::Release() {
    bool last;
    {
        CScopedLock lock(m_csRef);
        last = --m_nRefCount == 0;
    }
    // The lock is a member: it must be left before the object goes.
    if (last) delete this;
}

// --- CChannelPtr ---

CChannelPtr::CChannelPtr(CChannel* channel) : m_channel(channel) {
    if (m_channel != nullptr) m_channel->AddRef();
}

CChannelPtr::CChannelPtr(const CChannelPtr& other) : CChannelPtr(other.m_channel) {}

CChannelPtr::CChannelPtr(CChannelPtr&& other) noexcept : m_channel(other.m_channel) {
    other.m_channel = nullptr;
}

CChannelPtr& CChannelPtr::operator=(const CChannelPtr& other) {
    // AddRef first, so that assigning a reference to itself keeps the channel.
    if (other.m_channel != nullptr) other.m_channel->AddRef();
    CChannel* previous = m_channel;
    m_channel = other.m_channel;
    if (previous != nullptr) previous->Release();
    return *this;
}

CChannelPtr& CChannelPtr::operator=(CChannelPtr&& other) noexcept {
    if (this != &other) {
        CChannel* previous = m_channel;
        m_channel = other.m_channel;
        other.m_channel = nullptr;
        if (previous != nullptr) previous->Release();
    }
    return *this;
}

CChannelPtr::~CChannelPtr() {
    Reset();
}

CChannelPtr CChannelPtr::Create() {
    return CChannelPtr(new (std::nothrow) CChannel());
}

void CChannelPtr::Reset() {
    CChannel* previous = m_channel;
    m_channel = nullptr;
    if (previous != nullptr) previous->Release();
}

// --- CChannel ---

CChannel::CChannel() {
    m_evData.Create(nullptr, true, false, nullptr);
    m_evCancel.Create(nullptr, true, false, nullptr);
}

CChannel::~CChannel() {
    ClearStatus();
    ClearTrapLists();
    if (HasTrapPortRecords()) ClearTrapPortRecords();
    m_evData.Close();
    m_evCancel.Close();
    // The critical sections and containers go with the members.
}

bool CChannel::SetReceiverName(const char* name) {
    m_szReceiver[0] = '\0';
    if (name == nullptr) return true;
    size_t length = std::strlen(name);
    if (length >= kReceiverFieldSize) return false;
    std::memcpy(m_szReceiver, name, length + 1);
    return true;
}

bool CChannel::PostToWindow(HWND window, UINT msg) {
    return ::PostMessageA(window, msg, 0, static_cast<LPARAM>(m_nHandle)) != FALSE;
}

bool CChannel::PushReceiveData(const uint8_t* data, int32_t length, uint8_t* packet) {
    CScopedLock lock(m_csChannel);
    if (m_ReceiveQueue.empty()) m_evData.Set();
    m_ReceiveQueue.push_back(ReceiveItem{data, length, packet});
    // One message per item, so that a window learns of each one.
    HWND window = m_hReceiveWnd;
    if (window != nullptr && !PostToWindow(window, QXM_RECEIVE)) {
        QXTRACE("in CChannel::PushReceiveData PostMessage HWnd=%lu failed=%d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)),
                static_cast<int>(::GetLastError()));
    }
    return true;
}

CChannel::WaitOutcome CChannel::WaitForDataOrCancel(CScopedLock& lock, uint32_t timeoutMs) {
    const uint32_t cancelsBefore = m_nCancelCount;
    ++m_nWaiting;
    const DWORD start = ::GetTickCount();
    WaitOutcome outcome = kWaitElapsed;
    for (;;) {
        DWORD left = timeoutMs;
        if (timeoutMs != INFINITE) {
            const DWORD elapsed = ::GetTickCount() - start;
            left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        }
        // Set for the waiters of an earlier cancel, some of which have not
        // left their wait yet: this thread watches the data alone for a
        // moment and then looks again.
        const bool earlierCancel = m_nCancelPending > 0;
        lock.Unlock();
        DWORD r;
        if (earlierCancel) {
            r = ::WaitForSingleObject(m_evData.Handle(),
                                      std::min<DWORD>(left, kEarlierCancelPollMs));
        } else {
            // Data first: WaitForMultipleObjects reports the lowest signalled index.
            HANDLE events[2] = {m_evData.Handle(), m_evCancel.Handle()};
            r = ::WaitForMultipleObjects(2, events, FALSE, left);
        }
        lock.Lock();
        if (r == WAIT_OBJECT_0) {
            outcome = kWaitData;
            break;
        }
        if (m_nCancelCount != cancelsBefore) {
            outcome = kWaitCancelled;  // a cancel came while this thread waited
            break;
        }
        const bool pollEnded = earlierCancel && r == WAIT_TIMEOUT && left > kEarlierCancelPollMs;
        if (r != WAIT_OBJECT_0 + 1 && !pollEnded) break;  // time up, or a failed wait
    }
    --m_nWaiting;
    if (m_nCancelCount != cancelsBefore && --m_nCancelPending == 0) m_evCancel.Reset();
    return outcome;
}

int32_t CChannel::WaitReceiveData(const uint8_t** data, int32_t* length, uint32_t timeoutMs,
                                  uint8_t** packet) {
    CScopedLock lock(m_csChannel);
    if (m_ReceiveQueue.empty()) {
        if (WaitForDataOrCancel(lock, timeoutMs) == kWaitCancelled) return -2;
        if (m_ReceiveQueue.empty()) return -1;
    }
    const ReceiveItem& front = m_ReceiveQueue.front();
    if (data != nullptr) *data = front.pData;
    if (length != nullptr) *length = front.nLength;
    if (packet != nullptr) *packet = front.pPacket;
    return 0;
}

void CChannel::PopFrontLocked() {
    m_ReceiveQueue.pop_front();
    if (m_ReceiveQueue.empty()) m_evData.Reset();
}

bool CChannel::PopReceiveData() {
    CScopedLock lock(m_csChannel);
    if (m_ReceiveQueue.empty()) return false;
    PopFrontLocked();
    return true;
}

void CChannel::CancelReceive() {
    // Wakes the threads that wait now and leaves nothing behind: the event
    // stays set only until each of them has left its wait.
    CScopedLock lock(m_csChannel);
    ++m_nCancelCount;
    m_nCancelPending = m_nWaiting;
    if (m_nWaiting > 0) m_evCancel.Set();
}

void CChannel::SaveStatus(const uint8_t* data, int32_t length) {
    CScopedLock lock(m_csChannel);
    ClearStatus();
    if (data != nullptr && length >= 1) {
        m_pStatus.reset(new (std::nothrow) uint8_t[length]);
        if (!m_pStatus) return;  // no status saved, nothing posted
        std::memcpy(m_pStatus.get(), data, static_cast<size_t>(length));
    }
    m_nStatusLen = length;
    m_dwStatusTick = CurrentTick();
    m_bStatusSaved = true;
    HWND window = m_hStatusWnd;
    if (window != nullptr && !PostToWindow(window, QXM_STATUS)) {
        QXTRACE("in CChannel::SaveStatus PostMessage HWnd=%lu failed=%d",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)),
                static_cast<int>(::GetLastError()));
    }
}

bool CChannel::IsStatusValid() {
    CScopedLock lock(m_csChannel);
    if (!m_bStatusSaved) return false;
    // A status window was told of this status; it stays until taken.
    if (m_hStatusWnd != nullptr) return true;
    // Unsigned subtraction: right across the wrap of the tick counter.
    return static_cast<uint32_t>(CurrentTick() - m_dwStatusTick) < kStatusFreshMs;
}

void CChannel::ClearStatus() {
    CScopedLock lock(m_csChannel);
    if (!m_bStatusSaved) return;
    m_bStatusSaved = false;
    m_pStatus.reset();
}

const uint8_t* CChannel::GetSavedStatus(int32_t* length) {
    CScopedLock lock(m_csChannel);
    if (!m_bStatusSaved) return nullptr;
    if (length != nullptr) *length = m_nStatusLen;
    return m_pStatus.get();
}

}  // namespace zirovu
