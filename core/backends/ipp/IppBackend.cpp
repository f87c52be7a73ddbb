/*
 * Turns a printer's IPP answers into device IDs, statuses and traps. Requests go through Ask,
 * which admits, posts, checks and answers them; only the final cancel in Stop bypasses it. Traps
 * are driven by a one-shot timer: Tick picks one request by mode, the matching method with the
 * Locked suffix digests its answer, and Deliver passes on what clients want. The mode goes from
 * off to subscribing and then to subscribed or, without subscriptions, to polling. `m_mutex`
 * guards this state and is released before Ask or an event callback. Stop is final: a stopped
 * backend does not start again.
 */
#include "core/backends/ipp/IppBackend.h"

#include <cctype>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/Trace.h"
#include "core/backends/netio/NetTrace.h"
#include "core/backends/ipp/IppStatusReader.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

QX_TRACE_SOURCE("IppBackend");

namespace zirovu::ipp {

using core::BackendResult;

namespace {

// The floor that IntervalLocked puts under a requested or configured interval.
constexpr uint32_t kMinIntervalMs = 100;
// Time-out of the subscription cancel sent by Stop; Stop itself waits 500 ms longer for the
// outcome.
constexpr uint32_t kStopCancelMs = 2000;

// Every event a client of this printer may want; what reaches the core is
// filtered by the interest of the moment, so that a change of interest
// needs no new subscription.
const std::vector<std::string> kEvents = {"printer-state-changed", "printer-config-changed",
                                          "printer-stopped",       "job-created",
                                          "job-state-changed",     "job-completed"};

std::string Hex(uint16_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", status);
    return text;
}

}  // namespace

// A certificate's SHA-1 thumbprint as the options give it ("3A:D3:17...",
// any case), as 40 upper-case hex digits; empty when it is not one.
std::string Thumbprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The usual form of 20 pairs with 19 colons has 59 characters and leaves 40 digits. Any other
    // count, such as a SHA-256 thumbprint's 64, gives "".
    return hex.size() == 40 ? hex : "";
}

// Checks the settings that can be refused before anything is built, as the constructor has no way
// to report an error. On failure `*error` holds the reason and the result is null.
std::unique_ptr<core::PrinterBackend> IppBackend::Create(const core::BackendSettings& settings,
                                                         std::string* error) {
    PrinterUri uri;
    std::string why;
    if (!PrinterUri::Parse(settings.uri, &uri, &why)) {
        *error = "\"" + settings.uri + "\": " + why;
        return nullptr;
    }
    const std::string trusted = settings.Text("tlsCertificate");
    if (!trusted.empty() && Thumbprint(trusted).empty()) {
        *error =
            "tlsCertificate must be a SHA-1 thumbprint of 40 hex digits, not \"" + trusted + "\"";
        return nullptr;
    }
    // The mere presence of tlsVerify counts, so even "true" is refused for a URI without TLS.
    if ((!trusted.empty() || settings.options.count("tlsVerify")) && !uri.secure) {
        *error =
            "tlsCertificate and tlsVerify are for ipps:// printers, not \"" + settings.uri + "\"";
        return nullptr;
    }
    return std::unique_ptr<core::PrinterBackend>(new IppBackend(uri, settings));
}

// The time-out and the request limit are raised to at least 1: with a limit of 0 Ask would refuse
// every request.
IppBackend::IppBackend(const PrinterUri& uri, const core::BackendSettings& settings)
    : m_uri(uri),
      m_target(TargetOf(uri, settings)),
      m_timeoutMs(std::max<uint32_t>(1, settings.Number("timeout", 5000))),
      m_defaultIntervalMs(settings.Number("pollInterval", 5000)),
      m_subscriptionsAllowed(settings.Flag("subscriptions", true)),
      m_leaseSeconds(static_cast<int32_t>(settings.Number("leaseSeconds", 600))),
      m_user(settings.Text("user", "zirovu")),
      m_maxInFlight(std::max<uint32_t>(1, settings.Number("maxRequests", 16))),
      m_transport(HttpTransport::Instance()) {}

HttpTarget IppBackend::TargetOf(const PrinterUri& uri, const core::BackendSettings& settings) {
    HttpTarget t;
    t.host = uri.host;
    t.port = uri.port;
    t.path = uri.path;
    t.secure = uri.secure;
    t.followRedirects = settings.Flag("followRedirects", false);
    t.trustedSha1 = Thumbprint(settings.Text("tlsCertificate"));
    // tlsVerify false wins over tlsCertificate: the thumbprint is cleared, so HttpTransport
    // compares nothing. Security flags without a thumbprint are also how Start and TlsText
    // recognise this setting.
    if (!settings.Flag("tlsVerify", true)) {
        t.securityFlags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        t.trustedSha1.clear();
    } else if (!t.trustedSha1.empty()) {
        // Any issuer and name: the thumbprint is checked on every answer.
        t.securityFlags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    }
    return t;
}

std::string IppBackend::TlsText() const {
    if (!m_target.secure) return "";
    if (m_target.securityFlags != 0 && m_target.trustedSha1.empty())
        return ", TLS with certificate checks OFF (tlsVerify false)";
    if (!m_target.trustedSha1.empty()) return ", TLS trusting certificate " + m_target.trustedSha1;
    return ", TLS";
}

IppBackend::~IppBackend() {
    // Does nothing when Stop has already run, because `m_stopping` stays set.
    Stop();
}

// Works once, and not after Stop. Interest that was set earlier is kept in `m_interest` and starts
// the first tick here, as Arm does nothing before the timer exists.
void IppBackend::Start(core::BackendEvents* events) {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_started || m_stopping) return;
    m_started = true;
    m_events = events;
    if (m_target.secure && m_target.securityFlags != 0 && m_target.trustedSha1.empty())
        QXTRACE("%s: the printer's certificate is not checked (tlsVerify false)",
                m_uri.uri.c_str());
    m_timer = CreateThreadpoolTimer(&IppBackend::OnTimer, this, nullptr);
    if (m_interest.Any()) Arm(0);
}

// Shuts down in a fixed order: refuse new work, drain the timer, cancel open calls, wait for their
// answers, then cancel the subscription. It must not be called from within an answer or OnTrap
// running in one, since the wait below would then be for its own caller.
void IppBackend::Stop() {
    int32_t subscription = 0;
    PTP_TIMER timer = nullptr;
    std::set<uint64_t> tickets;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stopping) return;
        // From here on Ask refuses and Arm does nothing, so a tick or answer still running cannot
        // start new work.
        m_stopping = true;
        subscription = m_subscription;
        m_subscription = 0;
        timer = m_timer;
        m_timer = nullptr;
        // A copy, because each Cancel below may run an answer handler on this thread that erases
        // its ticket from `m_tickets`.
        tickets = m_tickets;
    }
    if (timer != nullptr) {
        // The null due time stops further firing; the wait then drops queued callbacks and lets a
        // running one end. This happens without `m_mutex`, which Tick needs in order to finish.
        SetThreadpoolTimer(timer, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(timer, TRUE);
        CloseThreadpoolTimer(timer);
    }
    for (uint64_t t : tickets) m_transport.Cancel(t);
    {
        // Every answer handler has been told kStopped or is finishing; none
        // waits for the network.
        std::unique_lock<std::mutex> g(m_mutex);
        // Ask lowers the count only after the answer has run, so no answer is still delivering
        // traps when `m_events` is cleared.
        m_idle.wait(g, [&] { return m_inFlight == 0; });
        m_events = nullptr;
    }
    if (subscription != 0) {
        // Cancel what was made for this printer's clients, waiting a bounded
        // time; the answer touches nothing of the backend.
        struct Wait {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        // Shared with the callback, which may still run after this function has given up waiting.
        auto wait = std::make_shared<Wait>();
        const uint64_t ticket = m_transport.NewTicket();
        // Posted directly, since Ask refuses everything once `m_stopping` is set. The wait is at
        // most about 2.5 s: 2000 ms for the call and 500 ms for its completion to arrive.
        m_transport.Post(
            ticket, m_target,
            Encode(CancelSubscription(m_uri.uri, NextRequestId(), subscription, m_user)),
            kStopCancelMs, [wait](HttpReply) {
                std::lock_guard<std::mutex> g(wait->m);
                wait->done = true;
                wait->cv.notify_all();
            });
        std::unique_lock<std::mutex> g(wait->m);
        wait->cv.wait_for(g, std::chrono::milliseconds(kStopCancelMs + 500),
                          [&] { return wait->done; });
        QXTRACE("%s: subscription %d cancelled", m_uri.uri.c_str(), subscription);
    }
}

std::vector<core::ChannelOffer> IppBackend::Channels() const {
    return {core::ChannelOffer{kStatusChannel, QXCHANNEL_MODE_STATUS}};
}

// Sends one request and calls `answer` once, also when the request is refused. The message is null
// unless the result is kOk and is valid only during the call. kOk means a well-formed answer to
// this request; its IPP status may still be an error, so callers test IsSuccess.
void IppBackend::Ask(const Message& request, uint32_t timeoutMs, Answer answer) {
    uint64_t ticket = 0;
    BackendResult refused = BackendResult::kStopped;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // Admit comes last because it takes a place in the core-wide count, which a request
        // refused for another reason would have to give back.
        if (m_stopping) {
            refused = BackendResult::kStopped;
        } else if (m_inFlight >= m_maxInFlight) {
            // A printer that does not answer cannot gather calls without end.
            refused = BackendResult::kLimit;
        } else if (!m_transport.Admit(m_inFlight == 0)) {
            // Nor can all printers together: beyond the core's bound only a
            // printer with nothing in flight gets a call.
            refused = BackendResult::kLimit;
            ++m_refusedByCore;
        } else {
            ticket = m_transport.NewTicket();
            m_tickets.insert(ticket);
            ++m_inFlight;
        }
    }
    // Real tickets start at 1, so 0 marks a refusal. The answer then runs on the caller's thread,
    // with `m_mutex` already released.
    if (ticket == 0) {
        answer(refused, nullptr,
               refused == BackendResult::kLimit ? "too many calls open" : "stopped");
        return;
    }
    // The printer's own time-out, within the caller's.
    const uint32_t bound = timeoutMs == 0 ? m_timeoutMs : std::min(timeoutMs, m_timeoutMs);
    // Called without the lock, because a call that fails early runs this handler before Post
    // returns, and the handler takes `m_mutex`.
    m_transport.Post(
        ticket, m_target, Encode(request), bound,
        [this, ticket, requestId = request.requestId, answer = std::move(answer)](HttpReply reply) {
            Message m;
            BackendResult result = reply.result;
            std::string error = reply.error;
            if (result == BackendResult::kOk &&
                !ParseMessage(reply.body.data(), reply.body.size(), &m, &error)) {
                result = BackendResult::kProtocolError;
                error = "IPP answer: " + error;
                if (net::NetTrace::Admit(m_uri.uri + ": answers that do not parse"))
                    QXTRACE("%s: %s", m_uri.uri.c_str(), error.c_str());
            } else if (result == BackendResult::kOk && m.requestId != requestId) {
                // An answer to another request (or a forged one)
                // is not this printer's answer.
                result = BackendResult::kProtocolError;
                error = "IPP answer with request-id " + std::to_string(m.requestId) +
                        " to request " + std::to_string(requestId);
                if (net::NetTrace::Admit(m_uri.uri + ": answers to other requests"))
                    QXTRACE("%s: %s", m_uri.uri.c_str(), error.c_str());
            }
            if (result != BackendResult::kOk && result != BackendResult::kStopped) {
                // Recorded before the caller hears of it, so that its
                // Describe already tells why.
                std::lock_guard<std::mutex> g(m_mutex);
                m_lastError = std::string(core::BackendResultName(result)) + ": " + error;
            }
            // The call still counts as in flight while its answer runs, so an Ask made inside it
            // is not treated as that of an idle printer.
            answer(result, result == BackendResult::kOk ? &m : nullptr, error);
            {
                std::lock_guard<std::mutex> g(m_mutex);
                m_tickets.erase(ticket);
                --m_inFlight;
            }
            // Gives back the place that Admit took for this call.
            m_transport.Release();
            m_idle.notify_all();
        });
}

void IppBackend::GetDeviceId(uint32_t timeoutMs, BytesDone done) {
    Ask(GetPrinterAttributes(m_uri.uri, NextRequestId(),
                             {"printer-device-id", "printer-make-and-model"}),
        timeoutMs, [done = std::move(done)](BackendResult r, const Message* m, const std::string&) {
            if (r != BackendResult::kOk) return done(r, {});
            if (!IsSuccess(m->code)) return done(BackendResult::kProtocolError, {});
            const std::string id = DeviceIdFrom(*m);
            // An answer from which no ID can be made is kNotSupported, as opposed to a failed
            // request.
            if (id.empty()) return done(BackendResult::kNotSupported, {});
            done(BackendResult::kOk, std::vector<uint8_t>(id.begin(), id.end()));
        });
}

void IppBackend::GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) {
    if (chan != kStatusChannel) return done(BackendResult::kNotSupported, {});
    Ask(GetPrinterAttributes(m_uri.uri, NextRequestId(), StatusAttributeNames()), timeoutMs,
        [done = std::move(done)](BackendResult r, const Message* m, const std::string& error) {
            // A printer that cannot be reached is itself a status: the caller gets kOk with an
            // encoded "unreachable" record that carries the reason, not an error.
            if (core::NotReached(r)) {
                const std::string why =
                    std::string(core::BackendResultName(r)) + " (" + error + ")";
                return done(BackendResult::kOk,
                            formats::EncodeStatus(formats::UnreachableStatus(QXSOURCE_IPP, why)));
            }
            if (r != BackendResult::kOk) return done(r, {});
            if (!IsSuccess(m->code)) return done(BackendResult::kProtocolError, {});
            done(BackendResult::kOk, formats::EncodeStatus(ReadPrinter(*m).status));
        });
}

void IppBackend::Send(core::StreamId, uint32_t, std::vector<uint8_t>, uint32_t, SendDone done) {
    done(BackendResult::kNotSupported, 0);
}

// Acts on the change between old and new interest. Losing the last interest drops the subscription
// and the trap state, the first interest starts a tick at once, and a new interval moves the next
// tick. A change of event kinds alone needs no action, since Deliver reads the current interest.
void IppBackend::SetTrapInterest(const core::TrapInterest& interest) {
    int32_t cancel = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stopping) return;
        const core::TrapInterest old = m_interest;
        m_interest = interest;
        if (!interest.Any()) {
            cancel = m_subscription;
            m_subscription = 0;
            m_mode = Mode::kOff;
            m_detector.Reset();
            m_jobs.Reset();
            m_jobsNext = false;
            // Marks answers still on their way as outdated; the handler in Tick compares this
            // number with the one it was sent with.
            ++m_generation;
            if (m_timer != nullptr) SetThreadpoolTimer(m_timer, nullptr, 0, 0);
        } else if (!old.Any()) {
            Arm(0);
        } else if (old.pollIntervalMs != interest.pollIntervalMs) {
            Arm(IntervalLocked());
        }
    }
    // Sent after the lock is released, because it goes through Ask, which takes `m_mutex` again.
    if (cancel != 0) CancelSubscriptionAsync(cancel);
}

void IppBackend::CancelSubscriptionAsync(int32_t subscription) {
    QXTRACE("%s: cancelling subscription %d", m_uri.uri.c_str(), subscription);
    // The outcome is ignored. A subscription whose cancel is refused or lost ends on the printer
    // when its lease runs out.
    Ask(CancelSubscription(m_uri.uri, NextRequestId(), subscription, m_user), m_timeoutMs,
        [](BackendResult, const Message*, const std::string&) {});
}

core::TrapPortInfo IppBackend::TrapPort(uint32_t) const {
    std::lock_guard<std::mutex> g(m_mutex);
    core::TrapPortInfo info;
    info.source = QXSOURCE_IPP;
    info.address = m_uri.uri;
    // Being unreachable hides the mode. Of the rest only a live subscription counts as active;
    // subscribing and off are reported as polling, with the interval.
    if (!m_reachable) {
        info.state = QXTRAPPORT_STATE_UNREACHABLE;
    } else if (m_mode == Mode::kSubscribed) {
        info.state = QXTRAPPORT_STATE_ACTIVE;
    } else {
        info.state = QXTRAPPORT_STATE_POLLING;
        info.pollIntervalMs = IntervalLocked();
    }
    return info;
}

std::string IppBackend::Describe() const {
    std::lock_guard<std::mutex> g(m_mutex);
    std::string d = "ipp " + m_uri.uri + TlsText();
    switch (m_mode) {
        case Mode::kOff:
            d += ", no traps wanted";
            break;
        case Mode::kSubscribe:
            d += ", subscribing";
            break;
        case Mode::kSubscribed:
            d += ", subscription " + std::to_string(m_subscription);
            break;
        case Mode::kPolling:
            d += ", polling every " + std::to_string(IntervalLocked()) + " ms";
            if (!m_noSubscriptions.empty()) d += " (no subscriptions: " + m_noSubscriptions + ")";
            break;
    }
    if (!m_reachable) d += ", unreachable";
    d += ", " + std::to_string(m_inFlight) + " calls in flight";
    if (m_refusedByCore != 0)
        d += " (" + std::to_string(m_refusedByCore) + " refused at the core's bound of " +
             std::to_string(m_transport.MaxAdmitted()) + ")";
    if (!m_lastError.empty()) d += ", last error " + m_lastError;
    return d;
}

// The caller holds `m_mutex`. An interest without an interval uses the default, and a value of 50
// is raised to 100.
uint32_t IppBackend::IntervalLocked() const {
    const uint32_t ms =
        m_interest.pollIntervalMs != 0 ? m_interest.pollIntervalMs : m_defaultIntervalMs;
    return ms < kMinIntervalMs ? kMinIntervalMs : ms;
}

// Sets the next tick, replacing one already pending; the caller holds `m_mutex`. Being one-shot,
// the timer goes on only because Tick arms it again.
void IppBackend::Arm(uint32_t dueMs) {
    if (m_stopping || m_timer == nullptr) return;
    ULARGE_INTEGER due;
    // Negative means relative, in units of 100 ns: 5000 ms become -50,000,000. For 0 the shortest
    // delay, one unit, is used.
    due.QuadPart =
        static_cast<ULONGLONG>(-static_cast<LONGLONG>(dueMs == 0 ? 1 : dueMs * 10000ull));
    FILETIME ft{due.LowPart, due.HighPart};
    SetThreadpoolTimer(m_timer, &ft, 0, 0);
}

void CALLBACK IppBackend::OnTimer(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
    static_cast<IppBackend*>(self)->Tick();
}

// Sends at most one trap request at a time. The choice is made under the lock, the request goes
// out without it, and the answer's handler takes the lock again to update the state.
void IppBackend::Tick() {
    enum class What { kSubscribe, kRead, kJobs, kNotifications, kRenew } what;
    Message request;
    uint64_t generation = 0;
    int32_t subscription = 0;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (m_stopping || !m_interest.Any()) return;
        // Armed before the request is sent, so the cycle goes on whatever becomes of it. A handler
        // that wants to go on sooner calls Arm(0), which replaces this time.
        Arm(IntervalLocked());
        // The last answer is still due. At an interval of 100 ms and a time-out of 5 s many ticks
        // can pass here without piling up requests.
        if (m_trapBusy) return;
        if (m_mode == Mode::kOff)
            m_mode = m_subscriptionsAllowed ? Mode::kSubscribe : Mode::kPolling;
        generation = m_generation;
        subscription = m_subscription;
        // The order of these tests is the priority: subscribe first, then the jobs that follow a
        // polled reading, then the printer's attributes, then a due renewal, and notifications
        // when nothing else is due.
        if (m_mode == Mode::kSubscribe) {
            what = What::kSubscribe;
            request = CreatePrinterSubscription(m_uri.uri, NextRequestId(), kEvents, m_leaseSeconds,
                                                m_user);
        } else if (m_mode == Mode::kPolling && m_jobsNext) {
            what = What::kJobs;
            m_jobsNext = false;
            request = GetJobs(m_uri.uri, NextRequestId(), m_whichJobs);
        } else if (m_mode == Mode::kPolling || m_refresh || !m_detector.HasBaseline()) {
            // When polling this is the regular request. With a subscription it is used only after
            // a change was announced or while the detector has no baseline to compare with.
            what = What::kRead;
            m_refresh = false;
            request = GetPrinterAttributes(m_uri.uri, NextRequestId(), StatusAttributeNames());
        } else if (GetTickCount64() >= m_renewAt) {
            // Goes before notifications, so that frequent polling for them cannot put off the
            // renewal until the lease has ended.
            what = What::kRenew;
            request =
                RenewSubscription(m_uri.uri, NextRequestId(), subscription, m_leaseSeconds, m_user);
        } else {
            what = What::kNotifications;
            request =
                GetNotifications(m_uri.uri, NextRequestId(), subscription, m_nextSequence, m_user);
        }
        m_trapBusy = true;
    }
    Ask(request, m_timeoutMs,
        [this, what, generation, subscription](BackendResult r, const Message* m,
                                               const std::string& error) {
            std::vector<Trap> traps;
            int32_t orphan = 0;
            {
                std::lock_guard<std::mutex> g(m_mutex);
                // Cleared for each outcome, refusals included; otherwise Tick would return early
                // from then on.
                m_trapBusy = false;
                // Both results arise on this side and say nothing about the printer, so its
                // reachability stays as it was.
                if (r == BackendResult::kStopped || r == BackendResult::kLimit) return;
                if (generation != m_generation) {
                    // Nobody wants traps any more (or wanted them again
                    // since): a subscription made meanwhile is not kept.
                    if (what == What::kSubscribe && m && IsSuccess(m->code)) {
                        if (const Attribute* id =
                                m->Find(kSubscriptionGroup, "notify-subscription-id"))
                            orphan = id->Integer(0);
                    }
                } else if (r != BackendResult::kOk) {
                    traps = UnreachableLocked(error);
                } else {
                    // Any well-formed answer shows that the printer is there, even one with an IPP
                    // error status.
                    m_reachable = true;
                    switch (what) {
                        case What::kSubscribe:
                            SubscribedLocked(*m);
                            break;
                        case What::kRead:
                            traps = ReadingLocked(*m);
                            if (m_mode == Mode::kPolling && m_interest.jobEvents) {
                                m_jobsNext = true;  // the jobs right after the printer
                                // Brings the next tick forward, where `m_jobsNext` selects
                                // Get-Jobs; that tick then sets the normal interval again.
                                Arm(0);
                            }
                            break;
                        case What::kJobs:
                            traps = JobsLocked(*m);
                            break;
                        case What::kNotifications:
                            traps = NotificationsLocked(*m, subscription);
                            break;
                        case What::kRenew:
                            RenewedLocked(*m);
                            break;
                    }
                }
            }
            if (orphan > 0) CancelSubscriptionAsync(orphan);
            Deliver(traps);
        });
}

std::vector<Trap> IppBackend::UnreachableLocked(const std::string& why) {
    // Traced only on the change from reachable, so a printer that stays off does not repeat the
    // line at each tick.
    if (m_reachable) QXTRACE("%s: unreachable (%s)", m_uri.uri.c_str(), why.c_str());
    m_reachable = false;
    return m_detector.ObserveUnreachable(why);
}

void IppBackend::SubscribedLocked(const Message& m) {
    const Attribute* id = m.Find(kSubscriptionGroup, "notify-subscription-id");
    const int32_t subscription = id == nullptr ? 0 : id->Integer(0);
    // A success without a usable ID is treated like a refusal. Polling then lasts until all
    // interest is withdrawn and comes back, when the mode starts from kOff again.
    if (!IsSuccess(m.code) || subscription <= 0) {
        m_mode = Mode::kPolling;
        m_noSubscriptions = "status " + Hex(m.code);
        QXTRACE("%s: no subscription (%s), polling", m_uri.uri.c_str(), m_noSubscriptions.c_str());
    } else {
        m_mode = Mode::kSubscribed;
        m_subscription = subscription;
        // A new subscription numbers its events from 1, so the count of an earlier one must not
        // carry over.
        m_nextSequence = 1;
        m_renewAt = GetTickCount64() + RenewDelayMs();
        // Changes made before the subscription began are not announced, so the attributes are read
        // once to catch them.
        m_refresh = true;
        QXTRACE("%s: subscription %d", m_uri.uri.c_str(), subscription);
    }
    Arm(0);
}

std::vector<Trap> IppBackend::ReadingLocked(const Message& m) {
    // An IPP error yields no reading. The detector is left alone, so its baseline stays for the
    // next good answer.
    if (!IsSuccess(m.code)) {
        m_lastError = "Get-Printer-Attributes: status " + Hex(m.code);
        return {};
    }
    return m_detector.Observe(ReadPrinter(m));
}

std::vector<Trap> IppBackend::JobsLocked(const Message& m) {
    std::vector<Trap> traps;
    if (!IsSuccess(m.code)) {
        // The change of `m_whichJobs` is kept, so a printer that refuses "all" is asked that way
        // only once; the retry follows at once.
        if (m_whichJobs == "all") {
            // which-jobs "all" is younger than IPP/1.1: ask for the jobs
            // that have not completed, and take leaving the list as the end.
            m_whichJobs = "not-completed";
            m_jobsNext = true;
            Arm(0);
        } else {
            m_lastError = "Get-Jobs: status " + Hex(m.code);
        }
        return traps;
    }
    // The flag tells the tracker whether completed jobs are in the list, or whether a job that is
    // missing from it has to be taken as ended.
    for (const formats::JobTrap& job : m_jobs.Observe(m, m_whichJobs == "all")) {
        traps.push_back(Trap{formats::kTrapJob, formats::EncodeJobTrap(job)});
    }
    return traps;
}

std::vector<Trap> IppBackend::NotificationsLocked(const Message& m, int32_t subscription) {
    std::vector<Trap> traps;
    if (!IsSuccess(m.code)) {
        // The subscription is gone (expired, or the server restarted).
        QXTRACE("%s: Get-Notifications status %s, subscribing again", m_uri.uri.c_str(),
                Hex(m.code).c_str());
        // The mode makes the next tick subscribe afresh, and SubscribedLocked then sets the
        // sequence and the renewal time anew.
        m_mode = Mode::kSubscribe;
        m_subscription = 0;
        Arm(0);
        return traps;
    }
    const NotificationBatch batch = ReadNotifications(m, subscription);
    // Moves forward only: at 5, a batch ending in 7 makes it 8, while a lower number leaves it at
    // 5. Without this step the printer would be asked for the same events again.
    if (batch.lastSequence >= m_nextSequence) m_nextSequence = batch.lastSequence + 1;
    for (const formats::JobTrap& job : batch.jobEvents) {
        traps.push_back(Trap{formats::kTrapJob, formats::EncodeJobTrap(job)});
    }
    // The notice itself produces no trap. It prompts a new reading, and the detector finds what
    // differs.
    if (batch.printerChanged) {
        m_refresh = true;
        Arm(0);
    }
    return traps;
}

void IppBackend::RenewedLocked(const Message& m) {
    if (IsSuccess(m.code)) {
        m_renewAt = GetTickCount64() + RenewDelayMs();
        return;
    }
    // A refused renewal is taken as the loss of the subscription, as a refused Get-Notifications
    // is.
    QXTRACE("%s: Renew-Subscription status %s, subscribing again", m_uri.uri.c_str(),
            Hex(m.code).c_str());
    m_mode = Mode::kSubscribe;
    m_subscription = 0;
    Arm(0);
}

ULONGLONG IppBackend::RenewDelayMs() const {
    // Half the lease; a quarter of a short one, since the CUPS scheduler
    // counts leases in whole seconds.
    const ULONGLONG leaseMs = static_cast<ULONGLONG>(m_leaseSeconds) * 1000;
    // A lease of 600 s is renewed after 300 s and one of 4 s after 1 s, which leaves time for
    // another try before it ends.
    return m_leaseSeconds >= 8 ? leaseMs / 2 : leaseMs / 4;
}

void IppBackend::Deliver(const std::vector<Trap>& traps) {
    if (traps.empty()) return;
    core::BackendEvents* events;
    core::TrapInterest interest;
    {
        // Copied out so that OnTrap runs without `m_mutex`, and a receiver may call
        // SetTrapInterest or Describe from it.
        std::lock_guard<std::mutex> g(m_mutex);
        events = m_events;
        interest = m_interest;
    }
    if (events == nullptr) return;
    for (const Trap& t : traps) {
        // Judged by the interest at delivery, not at the time of the request: a kind switched off
        // in between is dropped.
        const bool wanted = (t.type == formats::kTrapStateChange && interest.stateChanges) ||
                            (t.type == formats::kTrapAlert && interest.alerts) ||
                            (t.type == formats::kTrapJob && interest.jobEvents);
        if (wanted) events->OnTrap(t.type, t.data);
    }
}

// Both schemes share one Create, which tells them apart by the `secure` flag of the parsed URI.
void RegisterIppBackend(core::BackendFactory& factory) {
    factory.Register("ipp", &IppBackend::Create);
    factory.Register("ipps", &IppBackend::Create);
}

}  // namespace zirovu::ipp
