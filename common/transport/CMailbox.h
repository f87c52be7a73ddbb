// A mailbox: the three named kernel objects of one receiver. A segment of
// shared memory holds the record queue (MailboxRing), a mutex guards it and a
// manual-reset event tells the owner that records wait. For a receiver R with
// base name B = "QXReceiver@" + R the objects are
//
//   mutex   P1 + "Mutex_" + B      event   P1 + "Event_" + B      segment  P2 + B
//
// with P1 the namespace prefix of the name mode for mutexes and events and P2
// the one for shared memory (GetNamePrefix). The names, the segment layout
// and the lock-then-signal protocol are shared with the core service.
//
// The owner creates the objects and is the only reader; any process that
// knows the name opens them and appends. The segment may be written by a
// broken or hostile process, so:
//   - the segment size is checked against what is really mapped before any
//     record is touched, and a writer refuses a segment whose header does not
//     make sense (MAILBOX_CORRUPT) instead of writing out of bounds;
//   - a reader drops a queue it cannot follow safely, with a trace line;
//   - a mutex abandoned by a process that died holding it counts as
//     acquired, and the queue is then checked as a whole before use and
//     dropped when it is inconsistent.
//
// Thread safety: none for the object itself (one thread uses one CMailbox:
// the receive thread its own, whoever delivers a packet a temporary one).
// The segment is shared across processes under the named mutex, which every
// operation below holds for exactly as long as it touches the segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CSharedMemory.h"
#include "KernelObjects.h"
#include "MailboxRing.h"

namespace zirovu {

// "QXReceiver@" + receiverName.
std::string MakeReceiverName(const char* receiverName);

// The longest base name: "QXReceiver@" and a receiver name of 31 characters.
constexpr size_t kMaxBaseName = 11 + 31;

// 1 when the receiver's mutex (name mode 1) exists and can be opened with
// full access, else 0.
int32_t ReceiverExists(const char* receiverName);

class CMailbox {
  public:
    CMailbox() = default;
    // Closes the event, then the mutex, then unmaps and closes the segment.
    ~CMailbox() = default;
    CMailbox(const CMailbox&) = delete;
    CMailbox& operator=(const CMailbox&) = delete;

    // Owner side: creates mutex, event and a segment for one record of
    // capacity bytes (total = capacity + 20). When the core service runs as
    // a Windows service on a system with sessions, the segment is left to it
    // and only mutex and event are made. Returns MAILBOX_OK, MAILBOX_EXISTS
    // or MAILBOX_FAILED.
    int32_t Create(const char* baseName, uint32_t capacity, int32_t mode);

    // Opens an existing mailbox; reads the segment size once under the lock.
    // Handles held before are replaced. Returns MAILBOX_OK,
    // MAILBOX_NO_RECEIVER (no mutex) or MAILBOX_FAILED (event or segment).
    int32_t Open(const char* baseName, int32_t mode);

    // Writer side, for one delivery: opens the three objects without the
    // lock and leaves reading the segment size to Write, under the lock.
    // Only when the event or segment is missing (its creator may still be
    // setting it up) does it take the lock and try once more. Same results
    // as Open, and MAILBOX_BUSY when that lock was not had within the lock
    // time-out.
    int32_t OpenForDelivery(const char* baseName, int32_t mode);

    // Writer side: how long OpenForDelivery and Write wait for the mutex
    // (INFINITE unless set). Any process that may open the mailbox may also
    // take its mutex and keep it; a bounded wait keeps a writer from hanging
    // on such a process.
    void SetLockTimeout(DWORD ms) { m_lockTimeoutMs = ms; }

    // Appends one record and sets the event. Returns MAILBOX_OK,
    // MAILBOX_TOO_LARGE (never fits), MAILBOX_FULL (no room now),
    // MAILBOX_CORRUPT (the segment breaks the layout; nothing written),
    // MAILBOX_BUSY (the mutex not had within the lock time-out; traced) or
    // MAILBOX_FAILED (no segment, or the wait for the lock failed).
    int32_t Write(const void* data, uint32_t n);

    // Offered a record by Read while the lock is still held, before the
    // event is reset and the lock let go. Returns true iff it took the block
    // (which it then frees with std::free). Writers wait on the lock
    // meanwhile: it must return at once.
    using Claim = bool (*)(uint8_t* block, uint32_t length, void* context);

    // Owner side: takes the oldest record out into a std::malloc block that
    // the caller frees. Returns its length (>= 0), MAILBOX_EMPTY,
    // MAILBOX_NO_MEMORY (the record stays), MAILBOX_CORRUPT (the queue was
    // dropped and traced) or MAILBOX_FAILED. A segment size in the header
    // that is not the owner's own is put back first. A writer that finds the
    // segment broken wakes the owner, so that this repair always comes.
    // claim, when not null, is offered the record first; when it takes it,
    // Read returns the length with *out null.
    int32_t Read(uint8_t** out, Claim claim = nullptr, void* claimContext = nullptr);

    // Returns true iff the queue is empty (head is 0), looked at under the
    // lock. A mailbox without segment counts as empty.
    bool IsEmpty();

    // Empties the queue and resets the event. The caller holds the lock.
    void Reset();

    // Waits without time limit for the mailbox mutex. An abandoned mutex
    // counts as acquired; the queue is then checked and, when inconsistent,
    // dropped. The guard does not hold the mutex when the wait failed.
    MutexGuard Lock();

    // Returns true iff a segment is mapped (false in the service-mode case
    // until the receive thread has attached).
    bool HasSegment() const { return m_memory.View() != nullptr; }
    HANDLE EventHandle() const { return m_event.Handle(); }
    const char* BaseName() const { return m_baseName; }
    // The segment size in use: from the creation, or read from the header.
    uint32_t Total() const { return m_total; }
    // The segment as it is mapped (tests look at it).
    uint8_t* View() const { return m_memory.View(); }
    size_t Mapped() const { return m_memory.Mapped(); }

    // Tests: whether Create leaves the segment to the core service, for
    // this process only: -1 asks the system (the default), 0 never, 1 always.
    // The namespace prefixes still follow the system.
    static void SetServiceModeForTesting(int forced);

  private:
    MailboxRing Ring() const { return MailboxRing(m_memory.View(), m_memory.Mapped(), m_total); }
    // Reads the size from the header; false when not even the header is mapped.
    bool TakeTotalFromHeader();
    int32_t OpenEventAndSegment(const char* eventName, const char* segmentName);
    // MAILBOX_OK when the segment size is usable and n bytes can ever fit;
    // else MAILBOX_CORRUPT (traced) or MAILBOX_TOO_LARGE.
    int32_t CheckRecordSize(uint32_t n) const;
    // After taking over an abandoned mutex: checks the whole queue and drops
    // it when it is inconsistent. where names the operation for the trace.
    void RecoverAbandoned(const char* where);
    // Writer side: the mutex within the lock time-out; where names the
    // operation for the trace line of a wait that ran out.
    MutexGuard LockForWriting(const char* where);
    // Writer side, after finding the segment broken: sets the owner's event,
    // so that its reader repairs the segment (see Read).
    void WakeOwner();
    // Owner side, lock held: puts its own segment size back into the header
    // when another process overwrote it (traced).
    void RestoreOwnTotal();

    CSharedMemory m_memory;
    char m_baseName[kMaxBaseName + 1] = {};
    CKernelMutex m_mutex;
    uint32_t m_total = 0;
    // Set by OpenForDelivery: the size is read by Write, under the lock.
    bool m_totalPending = false;
    DWORD m_lockTimeoutMs = INFINITE;  // OpenForDelivery and Write
    CKernelEvent m_event;
};

}  // namespace zirovu
