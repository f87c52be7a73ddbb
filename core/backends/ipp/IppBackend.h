// IppBackend: a printer reached over IPP ("ipp://host[:port]/path").
//
// Device ID and status are read with Get-Printer-Attributes. Traps come
// from a subscription with the "ippget" pull method (Create-Printer-
// Subscriptions, then Get-Notifications at the poll interval, renewed before
// its lease ends, cancelled when nobody wants traps any more and on Stop)
// where the printer supports it; where it does not, Get-Printer-Attributes
// is polled at the interval and a trap is raised only on a change. Printer
// events of a subscription are followed by one Get-Printer-Attributes, so
// that both ways compare whole readings (IppChangeDetector).
//
// Channels: one status channel (kStatusChannel, QXCHANNEL_MODE_STATUS);
// documents go through the spooler channel, so there is no send channel.
//
// Options of the printer entry: "timeout" (ms, bounds each request: trap
// requests, and device ID and status within the caller's time-out; default
// 5000), "followRedirects" (false: an HTTP redirect is refused with
// kProtocolError, so that a printer cannot send the core's requests to a
// host or port nobody configured), "pollInterval" (ms, default 5000, used when no client asks
// for one), "subscriptions" (false: always poll), "leaseSeconds" (600),
// "user" (requesting-user-name, default "zirovu"), "maxRequests" (calls
// open at once to this printer, default 16; more complete with kLimit).
//
// "ipps://host[:631]/path" is the same over TLS (WinHTTP's): the printer's
// certificate is checked as Windows checks it, and one that fails ends the
// call with kUnreachable ("TLS: ... refused"). Self-signed printers are the
// common case; their entry may name the one certificate to accept,
// "tlsCertificate" (its SHA-1 thumbprint, 40 hex digits, ':' and spaces
// allowed; the issuer and the name are then not checked), or turn the
// checks off, "tlsVerify" false, which is traced at start and shown by
// Describe.
//
// Threads: none of its own. Requests run through the process's
// HttpTransport (asynchronous WinHTTP); the trap work of each printer is
// driven by one thread-pool timer of its own, with at most one trap request
// in flight per printer.
//
// Thread safety: as PrinterBackend. Stop must not be called from one of the
// backend's own callbacks.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/backend/BackendFactory.h"
#include "core/backend/PrinterBackend.h"
#include "core/backends/ipp/HttpTransport.h"
#include "core/backends/ipp/IppChangeDetector.h"
#include "core/backends/ipp/IppJobTracker.h"
#include "core/backends/ipp/IppMessage.h"
#include "core/backends/ipp/IppRequests.h"

namespace zirovu::ipp {

// The channel number of the IPP status channel.
constexpr uint32_t kStatusChannel = 3;

class IppBackend : public core::PrinterBackend {
  public:
    static std::unique_ptr<core::PrinterBackend> Create(const core::BackendSettings& settings,
                                                        std::string* error);
    ~IppBackend() override;

    void Start(core::BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "ipp"; }
    std::vector<core::ChannelOffer> Channels() const override;
    void GetDeviceId(uint32_t timeoutMs, BytesDone done) override;
    void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) override;
    void Send(core::StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
              SendDone done) override;
    void CloseStream(core::StreamId) override {}
    void SetTrapInterest(const core::TrapInterest& interest) override;
    core::TrapPortInfo TrapPort(uint32_t trapType) const override;
    std::string Describe() const override;
    // ", TLS ..." for an ipps:// printer: how its certificate is checked.
    std::string TlsText() const;
    static HttpTarget TargetOf(const PrinterUri& uri, const core::BackendSettings& settings);

  private:
    // How traps are obtained right now.
    enum class Mode { kOff, kSubscribe, kSubscribed, kPolling };
    using Answer = std::function<void(core::BackendResult, const Message*, const std::string&)>;

    IppBackend(const PrinterUri& uri, const core::BackendSettings& settings);

    // Sends one request; `answer` gets the parsed answer (or the failure)
    // exactly once, also with kStopped when the backend stops first.
    void Ask(const Message& request, uint32_t timeoutMs, Answer answer);
    uint32_t NextRequestId() { return ++m_requestId; }

    static void CALLBACK OnTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER);
    void Tick();
    void Arm(uint32_t dueMs);  // with m_mutex held
    uint32_t IntervalLocked() const;
    // The answers of the trap requests, with m_mutex held; they return the
    // traps to deliver once it is released.
    std::vector<Trap> UnreachableLocked(const std::string& why);
    void SubscribedLocked(const Message& answer);
    std::vector<Trap> ReadingLocked(const Message& answer);
    std::vector<Trap> JobsLocked(const Message& answer);
    std::vector<Trap> NotificationsLocked(const Message& answer, int32_t subscription);
    void RenewedLocked(const Message& answer);
    void Deliver(const std::vector<Trap>& traps);
    ULONGLONG RenewDelayMs() const;
    void CancelSubscriptionAsync(int32_t subscription);

    const PrinterUri m_uri;
    const HttpTarget m_target;
    const uint32_t m_timeoutMs;
    const uint32_t m_defaultIntervalMs;
    const bool m_subscriptionsAllowed;
    const int32_t m_leaseSeconds;
    const std::string m_user;
    const size_t m_maxInFlight;
    HttpTransport& m_transport;
    std::atomic<uint32_t> m_requestId{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    core::BackendEvents* m_events = nullptr;
    bool m_started = false;
    bool m_stopping = false;
    size_t m_inFlight = 0;
    uint64_t m_refusedByCore = 0;  // calls refused at the core-wide bound
    std::set<uint64_t> m_tickets;
    PTP_TIMER m_timer = nullptr;

    core::TrapInterest m_interest;
    Mode m_mode = Mode::kOff;
    bool m_trapBusy = false;
    uint64_t m_generation = 0;  // counts the times nobody wanted traps any more
    bool m_refresh = false;     // read the printer at the next tick
    bool m_reachable = true;
    int32_t m_subscription = 0;
    int32_t m_nextSequence = 1;
    ULONGLONG m_renewAt = 0;
    ChangeDetector m_detector;
    JobTracker m_jobs;  // job events while polling
    std::string m_whichJobs = "all";
    bool m_jobsNext = false;  // Get-Jobs at the next tick
    std::string m_lastError;
    std::string m_noSubscriptions;  // why the printer is polled
};

// Registers the maker of "ipp://" backends.
void RegisterIppBackend(core::BackendFactory& factory);

}  // namespace zirovu::ipp
