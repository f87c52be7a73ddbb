#include "CMailbox.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SvcCheck.h"
#include "Trace.h"

// The trace facility knows the library by a fixed set of module names; the
// transport (mailbox, endpoint, requester) writes under the requester's.
QX_TRACE_SOURCE("CRequester");

namespace zirovu {

namespace {

constexpr char kBasePrefix[] = "QXReceiver@";
// "Global\" + "Mutex_" + the longest base name, with room to spare.
constexpr size_t kMaxObjectName = 96;

using ObjectNameBuffer = char[kMaxObjectName];

// Prefix for (mode, kind), then part, then base. Returns true iff it fits.
bool ObjectName(ObjectNameBuffer& out, int32_t mode, int32_t kind, const char* part,
                const char* base) {
    int n = std::snprintf(out, sizeof(out), "%s%s%s", GetNamePrefix(mode, kind), part, base);
    return n > 0 && static_cast<size_t>(n) < sizeof(out);
}

// The three object names of a mailbox. Returns true iff the base name is
// short enough and every name fits.
struct MailboxNames {
    ObjectNameBuffer mutex, event, segment;
};
bool MakeMailboxNames(MailboxNames& names, const char* baseName, int32_t mode) {
    return baseName != nullptr && std::strlen(baseName) <= kMaxBaseName &&
           ObjectName(names.mutex, mode, KIND_SYNC, "Mutex_", baseName) &&
           ObjectName(names.event, mode, KIND_SYNC, "Event_", baseName) &&
           ObjectName(names.segment, mode, KIND_MEMORY, "", baseName);
}

void* AllocateBlock(size_t n) {
    return std::malloc(n);
}

std::atomic<int> g_forcedServiceMode{-1};

bool SegmentLeftToCoreService() {
    int forced = g_forcedServiceMode.load();
    if (forced >= 0) return forced == 1;
    return IsSessionSupported() && IsServiceMode();
}

}  // namespace

std::string MakeReceiverName(const char* receiverName) {
    return std::string(kBasePrefix) + (receiverName != nullptr ? receiverName : "");
}

int32_t ReceiverExists(const char* receiverName) {
    char base[kMaxBaseName + 1];
    int n = std::snprintf(base, sizeof(base), "%s%s", kBasePrefix,
                          receiverName != nullptr ? receiverName : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(base)) return 0;
    ObjectNameBuffer name;
    if (!ObjectName(name, NAME_SHARED, KIND_SYNC, "Mutex_", base)) return 0;
    ScopedHandle mutex(::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name));
    return mutex.IsValid() ? 1 : 0;
}

int32_t CMailbox::Create(const char* baseName, uint32_t capacity, int32_t mode) {
    MailboxNames names;
    if (!MakeMailboxNames(names, baseName, mode)) return MAILBOX_FAILED;
    std::strcpy(m_baseName, baseName);

    // Processes of other users and sessions (the core service among them)
    // must be able to open what we create.
    SharedSecurityAttributes security;
    ObjectStatus status = m_mutex.Create(security.Get(), false, names.mutex);
    if (status == OBJECT_EXISTED) return MAILBOX_EXISTS;
    if (status != OBJECT_OK) return MAILBOX_FAILED;

    // Held until the header is written: an opener waits for it.
    MutexGuard lock = m_mutex.Acquire(INFINITE);
    if (!lock.IsHeld()) return MAILBOX_FAILED;

    status = m_event.Create(security.Get(), true, false, names.event);
    if (status == OBJECT_EXISTED) return MAILBOX_EXISTS;
    if (status != OBJECT_OK) return MAILBOX_FAILED;

    if (SegmentLeftToCoreService()) {
        // The core service creates the segment of a service-mode receiver;
        // the receive thread attaches to it once it exists.
        QXTRACE("in CMailbox::Create %s: segment left to the core service", m_baseName);
        m_total = 0;
        return MAILBOX_OK;
    }

    if (capacity > kMaxSegmentTotal - kSegmentOverhead) return MAILBOX_FAILED;
    const uint32_t total = capacity + kSegmentOverhead;
    switch (m_memory.Create(security.Get(), names.segment, total)) {
        case CSharedMemory::SHM_OK:
            break;
        case CSharedMemory::SHM_EXISTED:
            return MAILBOX_EXISTS;
        default:
            return MAILBOX_FAILED;
    }
    m_total = total;
    m_totalPending = false;
    MailboxRing ring = Ring();
    if (!ring.IsUsable()) return MAILBOX_FAILED;
    ring.Initialise();
    m_event.Reset();
    return MAILBOX_OK;
}

int32_t CMailbox::OpenEventAndSegment(const char* eventName, const char* segmentName) {
    if (m_event.Open(true, eventName) != OBJECT_OK) return MAILBOX_FAILED;
    if (m_memory.Open(segmentName) != CSharedMemory::SHM_OK) return MAILBOX_FAILED;
    return MAILBOX_OK;
}

bool CMailbox::TakeTotalFromHeader() {
    MailboxRing header(m_memory.View(), m_memory.Mapped(), 0);
    if (!header.HasHeader()) return false;
    m_total = header.LoadTotal();
    m_totalPending = false;
    return true;
}

int32_t CMailbox::Open(const char* baseName, int32_t mode) {
    MailboxNames names;
    if (!MakeMailboxNames(names, baseName, mode)) return MAILBOX_FAILED;
    std::strcpy(m_baseName, baseName);
    if (m_mutex.Open(names.mutex) != OBJECT_OK) return MAILBOX_NO_RECEIVER;
    // Holding the mutex, we never see a header its creator has not finished.
    MutexGuard lock = m_mutex.Acquire(INFINITE);
    if (!lock.IsHeld()) return MAILBOX_FAILED;
    int32_t rc = OpenEventAndSegment(names.event, names.segment);
    if (rc != MAILBOX_OK) return rc;
    if (!TakeTotalFromHeader()) return MAILBOX_FAILED;
    if (lock.WasAbandoned()) RecoverAbandoned("Open");
    return MAILBOX_OK;
}

int32_t CMailbox::OpenForDelivery(const char* baseName, int32_t mode) {
    MailboxNames names;
    if (!MakeMailboxNames(names, baseName, mode)) return MAILBOX_FAILED;
    std::strcpy(m_baseName, baseName);
    if (m_mutex.Open(names.mutex) != OBJECT_OK) return MAILBOX_NO_RECEIVER;
    if (OpenEventAndSegment(names.event, names.segment) != MAILBOX_OK) {
        // Its creator may hold the mutex while it makes them: wait for it.
        MutexGuard lock = LockForWriting("OpenForDelivery");
        if (!lock.IsHeld()) {
            return lock.Outcome() == MutexWait::TimedOut ? MAILBOX_BUSY : MAILBOX_FAILED;
        }
        int32_t rc = OpenEventAndSegment(names.event, names.segment);
        if (rc != MAILBOX_OK) return rc;
    }
    m_total = 0;
    m_totalPending = true;
    return MAILBOX_OK;
}

void CMailbox::RecoverAbandoned(const char* where) {
    // Its last holder died, perhaps in the middle of an update.
    MailboxRing ring = Ring();
    if (!ring.IsUsable()) {
        QXTRACE("in CMailbox::%s %s: mutex abandoned, segment size %u unusable", where, m_baseName,
                m_total);
        return;
    }
    RingFault fault = ring.Check();
    if (fault == RingFault::None) {
        QXTRACE("in CMailbox::%s %s: mutex abandoned, queue intact", where, m_baseName);
        return;
    }
    QXTRACE("in CMailbox::%s %s: mutex abandoned, queue dropped (%s)", where, m_baseName,
            RingFaultText(fault));
    ring.Reset();
    m_event.Reset();
}

int32_t CMailbox::CheckRecordSize(uint32_t n) const {
    if (!MailboxRing::IsUsableTotal(m_total, m_memory.Mapped())) {
        QXTRACE("in CMailbox::Write %s refused: segment size %u, %u bytes mapped", m_baseName,
                m_total, static_cast<unsigned>(m_memory.Mapped()));
        return MAILBOX_CORRUPT;
    }
    return n > m_total - kSegmentOverhead ? MAILBOX_TOO_LARGE : MAILBOX_OK;
}

void CMailbox::SetServiceModeForTesting(int forced) {
    g_forcedServiceMode = forced;
}

MutexGuard CMailbox::Lock() {
    MutexGuard lock = m_mutex.Acquire(INFINITE);
    if (lock.WasAbandoned() && HasSegment()) RecoverAbandoned("Lock");
    return lock;
}

int32_t CMailbox::Write(const void* data, uint32_t n) {
    if (!HasSegment()) return MAILBOX_FAILED;
    if (!m_totalPending) {
        // Decided without the lock: such a record could never fit.
        int32_t rc = CheckRecordSize(n);
        if (rc != MAILBOX_OK) return rc;
    }
    MutexGuard lock = LockForWriting("Write");
    if (!lock.IsHeld()) {
        return lock.Outcome() == MutexWait::TimedOut ? MAILBOX_BUSY : MAILBOX_FAILED;
    }
    if (m_totalPending) {
        TakeTotalFromHeader();
        int32_t rc = CheckRecordSize(n);
        if (rc == MAILBOX_CORRUPT) WakeOwner();
        if (rc != MAILBOX_OK) return rc;
    }
    if (lock.WasAbandoned()) RecoverAbandoned("Write");
    MailboxRing::WriteOutcome w = Ring().Write(data, n);
    if (w.code == MAILBOX_OK) {
        m_event.Set();
    } else if (w.code == MAILBOX_CORRUPT) {
        QXTRACE("in CMailbox::Write %s refused: %s", m_baseName, RingFaultText(w.fault));
        WakeOwner();
    }
    return w.code;
}

MutexGuard CMailbox::LockForWriting(const char* where) {
    MutexGuard lock = m_mutex.Acquire(m_lockTimeoutMs);
    // A wait of 0 is a try: its caller has another way and says nothing.
    if (lock.Outcome() == MutexWait::TimedOut && m_lockTimeoutMs != 0) {
        QXTRACE("in CMailbox::%s %s: mutex not had within %u ms", where, m_baseName,
                static_cast<unsigned>(m_lockTimeoutMs));
    }
    return lock;
}

void CMailbox::WakeOwner() {
    // Someone broke the segment without waking its owner, whose reader is
    // the one that repairs it (drops the queue, puts the size back). Unless
    // woken it would never look, and every writer would be refused for good.
    m_event.Set();
}

void CMailbox::RestoreOwnTotal() {
    MailboxRing ring = Ring();
    if (!ring.IsUsable()) return;
    const uint32_t header = ring.LoadTotal();
    if (header == m_total) return;
    // Writers take the size from the header: a wrong one makes them refuse
    // every record, or place records beyond the end of the real segment.
    QXTRACE("in CMailbox::Read %s: segment size %u in its header, put back to %u", m_baseName,
            header, m_total);
    ring.RestoreTotal();
}

int32_t CMailbox::Read(uint8_t** out, Claim claim, void* claimContext) {
    *out = nullptr;
    if (!HasSegment()) return MAILBOX_FAILED;
    MutexGuard lock = Lock();
    if (!lock.IsHeld()) return MAILBOX_FAILED;
    RestoreOwnTotal();
    MailboxRing::ReadOutcome r = Ring().Read(AllocateBlock);
    // Before the reset and the release, which are two more kernel calls: a
    // claimant can wake whoever waits for the record while they run.
    if (r.code >= 0 && claim != nullptr &&
        claim(r.data, static_cast<uint32_t>(r.code), claimContext)) {
        r.data = nullptr;
    }
    if (r.resetEvent) m_event.Reset();
    if (r.code == MAILBOX_CORRUPT) {
        QXTRACE("in CMailbox::Read %s: queue dropped (%s)", m_baseName, RingFaultText(r.fault));
    }
    if (r.code >= 0) *out = r.data;
    return r.code;
}

bool CMailbox::IsEmpty() {
    if (!HasSegment()) return true;
    MutexGuard lock = Lock();
    return Ring().LoadHead() == 0;
}

void CMailbox::Reset() {
    Ring().Reset();
    m_event.Reset();
}

}  // namespace zirovu
