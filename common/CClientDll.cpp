/*
 * Connects a process to the core service and counts how often that connection was asked for.
 * Create comes first: it loads the settings and then creates the requester that carries the
 * requests. APIInitilaize repeats TryToInitialize, which gets the core service running if it can,
 * sends an initialise packet and decodes the status, and which says through canRetry whether
 * another round is worthwhile. The call that raises m_nInitCount from 0 makes the connection, and
 * the release that brings it back to 0 ends it; calls in between only move the count. The init
 * lock covers both paths, retries and pauses included.
 */
#include "CClientDll.h"

#include <windows.h>

#include "include/zIROVU.h"
#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "CRegistryKey.h"
#include "CoreContract.h"
#include "CoreStart.h"
#include "ReceivedAnswer.h"
#include "SvcCheck.h"
#include "TickSource.h"
#include "Trace.h"

QX_TRACE_SOURCE("CClientDll");

namespace zirovu {

namespace {

// The core service answers an initialise request with this while it boots.
constexpr uint32_t kCoreNotReadyYet = contract::kNotReadyYet;

// A try that fails faster than this is followed by a pause of a second, so
// that a core service that refuses at once is not hammered.
constexpr uint32_t kFastFailureMs = 20;
constexpr DWORD kFastFailurePauseMs = 1000;

// The release request is sent without waiting; this gives the send thread
// the moment it needs before the channels go.
constexpr DWORD kReleaseGraceMs = 10;

// Set at most once per process: the first initialise request sent while the
// core service runs as a Windows service on a system with sessions carries 1,
// telling the core service to create this process's own mailbox segment.
bool g_firstStartSent = false;

}  // namespace

CClientDll::CClientDll() = default;

CClientDll::~CClientDll() {
    // A virtual call from a destructor cannot reach an override, because the derived part is
    // already gone. Only the requester and the created flag are dealt with here.
    CClientDll::Close();
}

int32_t CClientDll::RequesterCallback(int32_t kind, void* record, void* context) {
    // context is the this pointer that Create hands to the requester, so the static callback ends
    // in the derived object's HandleMessage.
    return static_cast<CClientDll*>(context)->HandleMessage(kind, record);
}

bool CClientDll::Create() {
    LoadConfiguration();
    int32_t rc = m_requester.Create(nullptr, -1, NAME_SHARED, &CClientDll::RequesterCallback, this);
    if (rc != 0) {
        QXTRACE("in CClientDll::Create failed");
        m_bCreated = false;
    } else {
        m_bCreated = true;
    }
    return m_bCreated;
}

void CClientDll::Close() {
    m_requester.Close();
    m_bCreated = false;
}

void CClientDll::LoadConfiguration() {
    // Zero means "not set" until the defaults are filled in below, so a key that does not open
    // simply leaves its members to them.
    m_nRequestTimeoutShort = m_nRequestTimeoutLong = m_nInitRetryTimeout = 0;
    m_nCoreStartTimeout = m_nCoreBootableTimeout = m_nCoreAutoStartRange = 0;
    m_nMaxTrapCount = m_nMaxTrapTime = 0;

    CRegistryKey settings(HKEY_LOCAL_MACHINE, kSettingsKey);
    if (settings.IsOpen()) {
        m_nRequestTimeoutShort = settings.ReadDword("RequestTimeoutShort", 0);
        m_nRequestTimeoutLong = settings.ReadDword("RequestTimeoutLong", 0);
        m_nInitRetryTimeout = settings.ReadDword("InitRetryTimeout", 0);
        m_nCoreStartTimeout = settings.ReadDword("CoreStartTimeout", 0);
        m_nCoreBootableTimeout = settings.ReadDword("CoreBootableTimeout", 0);
        m_nCoreAutoStartRange = settings.ReadDword("CoreAutoStartRange", 0);
    }
    CRegistryKey trapModule(HKEY_LOCAL_MACHINE, kTrapModuleKey);
    if (trapModule.IsOpen()) {
        m_nMaxTrapCount = trapModule.ReadDword("MaxTrapCount", 0);
        m_nMaxTrapTime = trapModule.ReadDword("MaxTrapTime", 0);
    }

    // A stored 0 is treated like a missing value, so no setting can be switched off that way: a
    // RequestTimeoutShort of 0 becomes 10000, while 1 stays 1.
    auto orDefault = [](uint32_t& member, uint32_t value) {
        if (member == 0) member = value;
    };
    orDefault(m_nMaxTrapCount, 10000);
    orDefault(m_nMaxTrapTime, 60000);
    orDefault(m_nRequestTimeoutShort, 10000);
    orDefault(m_nRequestTimeoutLong, 60000);
    // InitRetryTimeout, CoreStartTimeout and CoreAutoStartRange are used as seconds.
    // CoreBootableTimeout is the n of WaitForCoreServiceBootable, so 20 allows 21 waits of up to a
    // second each.
    orDefault(m_nInitRetryTimeout, 30);
    orDefault(m_nCoreStartTimeout, 20);
    orDefault(m_nCoreBootableTimeout, 20);
    orDefault(m_nCoreAutoStartRange, 300);

    QXTRACE("in CClientDll RequestTimeoutShort=%lu",
            static_cast<unsigned long>(m_nRequestTimeoutShort));
    QXTRACE("in CClientDll RequestTimeoutLong=%lu",
            static_cast<unsigned long>(m_nRequestTimeoutLong));
    QXTRACE("in CClientDll InitRetryTimeout=%lu", static_cast<unsigned long>(m_nInitRetryTimeout));
    QXTRACE("in CClientDll CoreStartTimeout=%lu", static_cast<unsigned long>(m_nCoreStartTimeout));
    QXTRACE("in CClientDll CoreBootableTimeout=%lu",
            static_cast<unsigned long>(m_nCoreBootableTimeout));
    QXTRACE("in CClientDll CoreAutoStartRange=%lu",
            static_cast<unsigned long>(m_nCoreAutoStartRange));
    QXTRACE("in ClientDll m_nMaxTrapCount=%lu", static_cast<unsigned long>(m_nMaxTrapCount));
    QXTRACE("in ClientDll m_nMaxTrapTime=%lu", static_cast<unsigned long>(m_nMaxTrapTime));
}

bool CClientDll::IsInitialized() {
    CScopedLock lock(m_csInit);
    return m_nInitCount > 0;
}

int32_t CClientDll::APIInitilaize() {
    CScopedLock lock(m_csInit);
    // A live connection is only counted, with no request sent: after three successful calls it
    // takes three releases to end it.
    if (m_nInitCount > 0) {
        ++m_nInitCount;
        return 0;
    }
    const uint32_t start = CurrentTick();
    uint32_t tries = 0;
    uint32_t tryStart = start;
    int32_t result = 0;
    for (;;) {
        // Measures how long the previous try took. One that failed after 5 ms is followed by the
        // pause, one that took 3 seconds is not. tryStart is taken again after the pause, so the
        // sleep never counts as part of a try.
        if (tries > 0 && CurrentTick() - tryStart < kFastFailureMs) {
            QXTRACE("in APIInitilaize Try Wait 1sec");
            ::Sleep(kFastFailurePauseMs);
        }
        QXTRACE("in APIInitilaize Try [%lu] Tick=%lu", static_cast<unsigned long>(tries),
                static_cast<unsigned long>(CurrentTick()));
        tryStart = CurrentTick();
        bool canRetry = false;
        result = TryToInitialize(&canRetry);
        QXTRACE("in APIInitilaize Try=%d (can%s retry)", result, canRetry ? "" : "not");
        ++tries;
        if (!canRetry) break;
        // Whole seconds are compared, and only between tries. With 30, a try that ends after
        // 30,999 ms gives 30 and may be followed by another; from 31,000 ms on the loop ends. A
        // running try is never cut short, so the call can last longer than the limit.
        if ((CurrentTick() - start) / 1000 > m_nInitRetryTimeout) break;
    }
    if (result < 0) return result;
    // Counted only on success, so a failed call leaves nothing to release.
    ++m_nInitCount;
    return 0;
}

// Runs one attempt in the order start, request, decode. *canRetry is set only for conditions that
// may pass by themselves, such as a late receiver or a core service still booting; the other
// failures end the caller's loop at once.
int32_t CClientDll::TryToInitialize(bool* canRetry) {
    *canRetry = false;
    uint32_t flag = 0;
    const CoreStartResult started = StartCoreService(m_nCoreStartTimeout);
    QXTRACE("in TryToInitialize StartCoreService=%d", static_cast<int>(started));
    switch (started) {
        case CoreStartResult::ReceiverLate:
        case CoreStartResult::ActivityBusy:  // the mutex was held too long: asked again next try
            *canRetry = true;
            return QXER_NOT_INITIALIZED;
        case CoreStartResult::OtherSession:
            return QXER_OTHER_SESSION;
        case CoreStartResult::ServiceDown:
            *canRetry = IsCoreAutoStarting();
            return QXER_SERVICE_STOPPED;
        case CoreStartResult::ExeNotStarted:
        case CoreStartResult::NotInstalled:
            return QXER_NOT_INITIALIZED;
        case CoreStartResult::Reachable:
            // The mark is set before the packet is built, so a later try in this process carries 0
            // whatever becomes of this one.
            if (IsSessionSupported() && IsServiceMode() && !g_firstStartSent) {
                flag = 1;
                g_firstStartSent = true;
            }
            break;
    }

    CPacketWriter writer;
    if (!writer.BuildInitialize(::GetCurrentProcessId(), GetClientName(), flag)) {
        QXTRACE("in TryToInitialize encode error");
        return QXER_NOT_INITIALIZED;
    }
    ReceivedAnswer answer(m_requester);
    int32_t r = m_requester.RequestAndReceive(contract::kCoreServiceReceiver, writer.Buffer(),
                                              static_cast<uint32_t>(writer.Length()),
                                              answer.Receive(), m_nRequestTimeoutLong);
    QXTRACE("in TryToInitialize Req&Rcv=%d", r);
    // A missing answer or receiver can be a passing state of a core service that is coming up, so
    // these two errors allow another try.
    if (r < 0) {
        *canRetry = r == QXER_NO_ANSWER || r == QXER_NO_RECEIVER;
        return QXER_NOT_INITIALIZED;
    }
    CPacketReader reader;
    int32_t status = 0;
    if (!reader.DecodeInitializeAnswer(answer.Get(), r, &status)) {
        QXTRACE("in TryToInitialize decode error");
        QXDUMP(answer.Get(), r);
        return QXER_NOT_INITIALIZED;
    }
    answer.Reset();  // the block goes back before a possibly long boot wait

    // This test must come before the one for negative values: 0xF0010004 is negative as an int32_t
    // and would otherwise pass for a final refusal, without the wait or the retry.
    if (static_cast<uint32_t>(status) == kCoreNotReadyYet) {
        QXTRACE("in TryToInitialize WaitForCoreServiceBootable enter...");
        const BootWait b = WaitForCoreServiceBootable(m_nCoreBootableTimeout);
        QXTRACE("in TryToInitialize WaitForCoreServiceBootable=%d", static_cast<int>(b));
        *canRetry = b != BootWait::NoMutex;
        // Even when the boot has finished, this try ends with an error, because the core service
        // has not accepted the process yet. The next try sends the request again.
        return QXER_NOT_INITIALIZED;
    }
    return status < 0 ? QXER_NOT_INITIALIZED : 0;
}

bool CClientDll::IsCoreAutoStarting() {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kServiceKey);
    if (!key.IsOpen()) return false;
    std::string service = key.ReadString("Service", "");
    if (service.empty()) return false;
    if (IsServiceAutoStart(service.c_str()) != 1) return false;
    // The 64-bit tick: the 32-bit one starts again from 0 every 49.7 days,
    // which would open the window again long after system start.
    const uint64_t seconds = CurrentTick64() / 1000;
    QXTRACE("in IsCoreAutoStarting CurrentTick/1000=%lu", static_cast<unsigned long>(seconds));
    // The limit itself is included: with 300, a system up for 300,999 ms still counts as starting,
    // one up for 301,000 ms does not.
    return seconds <= m_nCoreAutoStartRange;
}

int32_t CClientDll::APIRelease() {
    CScopedLock lock(m_csInit);
    // A release without a matching initialise changes nothing and still reports success, so the
    // count cannot go below 0.
    if (m_nInitCount <= 0) return 0;
    if (--m_nInitCount > 0) return 0;
    // With the count at 0 the channels and answer buffers go whatever
    // becomes of the release request: nothing could release them later.
    CPacketWriter writer;
    if (!writer.BuildRelease()) {
        QXTRACE("in APIRelease encode error");
    } else {
        int32_t r =
            m_requester.Request(contract::kCoreServiceReceiver, writer.Buffer(),
                                static_cast<uint32_t>(writer.Length()), m_nRequestTimeoutShort, 0);
        if (r < 0) QXTRACE("in APIRelease Request error=%d", r);
        ::Sleep(kReleaseGraceMs);
    }
    // Still under the init lock, so a new APIInitilaize on this object cannot begin until the old
    // channels are gone.
    ReleaseAPIResources();
    return 0;
}

}  // namespace zirovu
