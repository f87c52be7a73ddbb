/*
 * Carries records between processes through a named shared segment guarded by a named mutex, with
 * a named event telling that records wait. The receiver creates the three objects and keeps them;
 * a sender derives the same names from the receiver's, opens them for one record and closes them
 * again. Ring and event change together under the mutex, so the event's state matches the queue.
 */
#include "RawMailbox.h"

#include <cstdlib>
#include <cstring>

#include "CMailbox.h"
#include "MailboxRing.h"
#include "SvcCheck.h"

namespace zirovu::bench {

namespace {

// The transport's pause before a full mailbox is tried again.
constexpr DWORD kFullRetryMs = 20;

std::string SyncName(const std::string& name) {
    return GetNamePrefix(NAME_SHARED, KIND_SYNC) + name;
}

std::string SegmentName(const std::string& base) {
    return GetNamePrefix(NAME_SHARED, KIND_MEMORY) + base;
}

// Null entries are skipped, so a half-finished Create or a failed open can be cleaned up the same
// way as a complete one.
void CloseAll(std::initializer_list<HANDLE> handles) {
    for (HANDLE h : handles) {
        if (h != nullptr) ::CloseHandle(h);
    }
}

}  // namespace

RawMailbox::~RawMailbox() {
    if (m_view != nullptr) ::UnmapViewOfFile(m_view);
    CloseAll({m_mapping, m_event, m_mutex});
}

bool RawMailbox::Create(const std::string& receiver, uint32_t capacity) {
    const std::string base = MakeReceiverName(receiver.c_str());
    m_total = capacity + kSegmentOverhead;
    m_mutex = ::CreateMutexA(nullptr, FALSE, SyncName("Mutex_" + base).c_str());
    // Manual-reset (TRUE): the event stays set while further records are queued, and Receive
    // clears it.
    m_event = ::CreateEventA(nullptr, TRUE, FALSE, SyncName("Event_" + base).c_str());
    m_mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, m_total,
                                     SegmentName(base).c_str());
    if (m_mutex == nullptr || m_event == nullptr || m_mapping == nullptr) return false;
    m_view = static_cast<uint8_t*>(::MapViewOfFile(m_mapping, FILE_MAP_WRITE, 0, 0, m_total));
    if (m_view == nullptr) return false;
    MailboxRing(m_view, m_total, m_total).Initialise();
    return true;
}

int32_t RawMailbox::Receive(std::vector<uint8_t>* out, HANDLE giveUpWhenSignalled) {
    HANDLE waits[2] = {m_event, giveUpWhenSignalled};
    const DWORD count = giveUpWhenSignalled != nullptr ? 2 : 1;
    // When both handles are signalled, the mailbox event wins as the lower index, so a waiting
    // record is taken before giving up.
    if (::WaitForMultipleObjects(count, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return -1;
    if (::WaitForSingleObject(m_mutex, INFINITE) != WAIT_OBJECT_0) return -1;
    MailboxRing::ReadOutcome r = MailboxRing(m_view, m_total, m_total).Read(std::malloc);
    // Done while the mutex is held; after unlocking, this could wipe out the signal of a record
    // written in between.
    if (r.resetEvent) ::ResetEvent(m_event);
    ::ReleaseMutex(m_mutex);
    if (r.code >= 0 && out != nullptr) out->assign(r.data, r.data + r.code);
    // Read allocated the copy with the malloc passed to it, so it is released here, after the
    // unlocked copy to *out.
    std::free(r.data);
    return r.code >= 0 ? r.code : -1;
}

RawSendResult RawSend(const std::string& receiver, const uint8_t* record, uint32_t length) {
    const std::string base = MakeReceiverName(receiver.c_str());
    HANDLE mutex = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, SyncName("Mutex_" + base).c_str());
    HANDLE event = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, SyncName("Event_" + base).c_str());
    HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, SegmentName(base).c_str());
    uint8_t* view = mapping != nullptr
                        ? static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                        : nullptr;
    RawSendResult result = RawSendResult::Failed;
    if (mutex != nullptr && event != nullptr && view != nullptr) {
        ::WaitForSingleObject(mutex, INFINITE);
        // The segment's first four bytes hold its total size, so a sender needs no capacity
        // argument.
        uint32_t total;
        std::memcpy(&total, view, sizeof(total));
        int32_t code = MailboxRing(view, total, total).Write(record, length).code;
        // The event is set before the mutex is released, so the receiver's reset cannot fall
        // between write and signal. Codes other than OK and FULL leave the result at Failed.
        if (code == MAILBOX_OK) {
            ::SetEvent(event);
            result = RawSendResult::Written;
        } else if (code == MAILBOX_FULL) {
            result = RawSendResult::Full;
        }
        ::ReleaseMutex(mutex);
    }
    if (view != nullptr) ::UnmapViewOfFile(view);
    CloseAll({mapping, event, mutex});
    return result;
}

// Only Full leads to another try; Failed returns false at once. RawSend has released the mutex
// before the pause, so the receiver can drain the ring meanwhile.
bool RawSendRetrying(const std::string& receiver, const uint8_t* record, uint32_t length,
                     int* fullWaits) {
    for (;;) {
        RawSendResult r = RawSend(receiver, record, length);
        if (r != RawSendResult::Full) return r == RawSendResult::Written;
        if (fullWaits != nullptr) ++*fullWaits;
        ::Sleep(kFullRetryMs);
    }
}

}  // namespace zirovu::bench
