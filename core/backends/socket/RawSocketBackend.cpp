/*
 * Sends print data over raw TCP, one connection per stream id, and with PJL enabled reads status
 * over connections of its own: a short one for each GetStatus and a lasting one, the watch, for
 * unsolicited status that becomes traps. Calls made before the host name is resolved wait for the
 * lookup and then run again. Impl holds the shared state behind one mutex, and connection, timer
 * and lookup callbacks reach it through weak pointers, so a late one does nothing once it is gone.
 * Stop sets `stopped`, closes the connections, fences the loop and only then clears the event
 * sink.
 */
#include "core/backends/socket/RawSocketBackend.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "common/Trace.h"
#include "core/backends/netio/HostAddress.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/netio/NetTrace.h"
#include "core/backends/netio/NetworkUri.h"
#include "core/backends/pjl/PjlReader.h"
#include "core/backends/pjl/PjlStatus.h"
#include "core/backends/socket/StreamConnection.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

QX_TRACE_SOURCE("RawSocketBackend");

namespace zirovu::sock {

using core::BackendResult;
using net::NetLoop;

namespace {

// The universal exit language around a PJL command: it ends whatever
// language the printer was in.
const char kUel[] = "\x1B%-12345X";

// The command follows the first exit sequence with nothing between them, as PJL requires, and the
// closing one leaves PJL again. Copying from the string's iterators keeps a terminating NUL out of
// the data.
std::vector<uint8_t> PjlCommand(const char* command) {
    const std::string s = std::string(kUel) + command + "\r\n" + kUel;
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Bounds of the wait before the watch connects again. It doubles after each end: 1000, 2000, 4000,
// 8000, 16000, then 30000 rather than 32000.
constexpr uint32_t kReconnectMinMs = 1000;
constexpr uint32_t kReconnectMaxMs = 30000;

}  // namespace

// State that callbacks may still reach after the backend object is destroyed. It must be owned by
// a shared_ptr, because StartWatchLocked takes weak_from_this().
struct RawSocketBackend::Impl : std::enable_shared_from_this<Impl> {
    std::string uri;
    std::string host;
    uint16_t port = 9100;
    std::shared_ptr<net::HostAddress> address;
    sockaddr_in addr{};  // written once, before `resolved` is set
    // Read without the mutex. It is set after addr is filled in, so whoever sees true can also
    // read addr without a lock.
    std::atomic<bool> resolved{false};

    // The first answer wins: several lookups can be pending at once, and a later one must not
    // rewrite addr while others read it unlocked. Only the IP address is copied, as Create has
    // already set family and port.
    void Resolved(const sockaddr_in& a) {
        std::lock_guard<std::mutex> lock(mutex);
        if (resolved) return;
        addr.sin_addr = a.sin_addr;
        resolved = true;
    }
    StreamConnection::Timeouts timeouts;
    uint32_t writeTimeoutMs = 10000;
    uint32_t statusTimeoutMs = 5000;  // a PJL status query, within the caller's
    bool pjl = false;
    uint32_t channel = 2;

    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;  // guards everything below
    core::BackendEvents* events = nullptr;
    // An entry stays after its connection has ended, until CloseStream or Stop removes it. A Send
    // on an ended stream therefore goes to the old connection and does not open a new one in the
    // middle of a job.
    std::map<core::StreamId, std::shared_ptr<StreamConnection>> streams;
    // Closed streams still writing what was queued: Stop ends them too.
    std::vector<std::weak_ptr<StreamConnection>> finishing;
    // Status queries in flight: each has its connection and its done.
    struct Query {
        // Null until GetStatus has stored the opened connection, so FinishQuery tests it before
        // closing.
        std::shared_ptr<StreamConnection> connection;
        BytesDone done;
        net::NetLoop::TimerId timer = 0;
        // Fed outside the mutex, from the data callback of this query's own connection. It keeps a
        // partial message until the next bytes arrive.
        pjl::PjlReader reader;
    };
    uint64_t nextQuery = 1;
    std::map<uint64_t, std::shared_ptr<Query>> queries;
    // Unsolicited status.
    core::TrapInterest interest;
    std::shared_ptr<StreamConnection> watch;
    pjl::PjlReader watchReader;
    net::NetLoop::TimerId reconnectTimer = 0;
    uint32_t reconnectMs = kReconnectMinMs;
    // False until the watch has read a first status. That one only sets the baseline, since there
    // is nothing to compare it with.
    bool haveLast = false;
    pjl::PjlStatus last;
    uint32_t lastState = QXSTATE_UNKNOWN;
    uint64_t bytesSent = 0, bytesReceived = 0, traps = 0;
    std::string lastError = "none";

    std::shared_ptr<StreamConnection> Stream(core::StreamId stream) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = streams.find(stream);
        return it == streams.end() ? nullptr : it->second;
    }

    // Gives null once stopped, so that callers skip the callback. The caller uses the pointer
    // after the lock is released, which is why Stop fences the loop before it clears `events`.
    core::BackendEvents* Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopped ? nullptr : events;
    }

    // Ends a query once, whoever comes first: a status, the end of the connection or the timer.
    // The one that finds the id in the map removes it and calls done; the others find nothing and
    // return.
    void FinishQuery(uint64_t id, BackendResult result, std::vector<uint8_t> bytes) {
        std::shared_ptr<Query> q;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = queries.find(id);
            if (it == queries.end()) return;
            q = it->second;
            queries.erase(it);
            if (q->timer) NetLoop::Instance().Cancel(q->timer);
            // Keeps the true result for Describe, because an unreachable printer is reported to
            // the caller as kOk with a status block.
            if (result != BackendResult::kOk) lastError = core::BackendResultName(result);
        }
        if (result != BackendResult::kOk && result != BackendResult::kStopped &&
            net::NetTrace::Admit(uri + ": status " + core::BackendResultName(result)))
            QXTRACE("%s: status: %s", uri.c_str(), core::BackendResultName(result));
        // Closed with the mutex released, as is the call to done below, since both can lead back
        // into code that locks it. An end callback caused by this close finds the id gone.
        if (q->connection) q->connection->Close();
        if (core::NotReached(result)) {
            // The printer exists and is not there: the unreachable block.
            const std::string why = result == BackendResult::kUnreachable
                                        ? "unreachable (connection refused)"
                                        : "timed out (no PJL status in time)";
            return q->done(BackendResult::kOk,
                           formats::EncodeStatus(formats::UnreachableStatus(QXSOURCE_PJL, why)));
        }
        q->done(result, std::move(bytes));
    }

    void OnQueryData(uint64_t id, const uint8_t* data, size_t length) {
        std::shared_ptr<Query> q;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = queries.find(id);
            if (it == queries.end()) return;
            // The shared pointer keeps the query and its reader alive after the lock is released,
            // even if the timer finishes the query meanwhile.
            q = it->second;
        }
        q->reader.Feed(data, length);
        pjl::PjlMessage m;
        while (q->reader.Next(&m)) {
            pjl::PjlStatus s;
            // Other PJL messages, and status messages that cannot be read, are skipped. The query
            // then waits for more data until its timer ends it.
            if (m.category != "INFO STATUS" || !pjl::ReadPjlStatus(m, &s)) continue;
            return FinishQuery(id, BackendResult::kOk,
                               formats::EncodeStatus(pjl::StatusFromPjl(s)));
        }
    }

    // ---- unsolicited status ----

    void StartWatchLocked() {
        // Needs the mutex held. An existing watch makes this a no-op, so overlapping calls from a
        // lookup, a reconnect timer and SetTrapInterest open one connection between them.
        if (watch || stopped) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        // The lookup's callback locks the mutex that is held here, so it must run after this call
        // and not inside it.
        if (!resolved) {
            // Connects once the name is known (looked up off this thread).
            address->When(0, [weak](bool found, const sockaddr_in& a, const std::string&) {
                auto self = weak.lock();
                if (!self || !found) return;
                self->Resolved(a);
                std::lock_guard<std::mutex> lock(self->mutex);
                // Checked again because the interest may have been withdrawn while the lookup ran.
                if (self->pjl && (self->interest.alerts || self->interest.stateChanges))
                    self->StartWatchLocked();
            });
            return;
        }
        // A new reader, so that half a message left from the previous connection is not joined to
        // the first bytes of this one.
        watchReader = pjl::PjlReader();
        // Since the mutex is held, a callback from another thread waits until `watch` is set, and
        // OnWatchEnd cannot reset it too early.
        watch = StreamConnection::Open(
            addr, timeouts,
            [weak](const uint8_t* d, size_t n) {
                if (auto self = weak.lock()) self->OnWatchData(d, n);
            },
            [weak](BackendResult r) {
                if (auto self = weak.lock()) self->OnWatchEnd(r);
            });
        // The result of the write is ignored; the loss of the connection is handled by OnWatchEnd.
        watch->Write(PjlCommand("@PJL USTATUS DEVICE=ON"), writeTimeoutMs,
                     [](BackendResult, int32_t) {});
    }

    // Clears the watch and, while traps are still wanted, schedules the next attempt. With no
    // interest left or after Stop, no timer is started.
    void OnWatchEnd(BackendResult r) {
        std::lock_guard<std::mutex> lock(mutex);
        watch.reset();
        if (stopped || !(interest.alerts || interest.stateChanges)) return;
        QXTRACE("%s: status connection ended (%s); again in %u ms", uri.c_str(),
                core::BackendResultName(r), reconnectMs);
        std::weak_ptr<Impl> weak = weak_from_this();
        reconnectTimer = NetLoop::Instance().After(reconnectMs, [weak] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard<std::mutex> l(self->mutex);
            // The timer has fired, so its id is cleared and a later Stop or SetTrapInterest does
            // not cancel it.
            self->reconnectTimer = 0;
            if (self->interest.alerts || self->interest.stateChanges) self->StartWatchLocked();
        });
        // Doubled after the timer is set, so it counts for the next end: the first wait is 1000
        // ms, the second 2000.
        reconnectMs = std::min(reconnectMs * 2, kReconnectMaxMs);
    }

    // Turns device status messages into traps. They are collected under the mutex and delivered
    // after it is released, so that a sink may call back into the backend.
    void OnWatchData(const uint8_t* data, size_t length) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        core::BackendEvents* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped) return;
            sink = events;
            // Data shows that the printer answers, so the next lost connection is again followed
            // by the shortest wait.
            reconnectMs = kReconnectMinMs;
            watchReader.Feed(data, length);
            pjl::PjlMessage m;
            while (watchReader.Next(&m)) {
                pjl::PjlStatus s;
                if (m.category != "USTATUS DEVICE" || !pjl::ReadPjlStatus(m, &s)) continue;
                const formats::PrinterStatus st = pjl::StatusFromPjl(s);
                // An alert goes out for each status that has a code, with no comparison to the one
                // before; only state traps depend on a change.
                if (interest.alerts && s.hasCode) {
                    formats::AlertTrap a;
                    a.source = QXSOURCE_PJL;
                    a.severity = st.severity;
                    a.reasons = st.reasons;
                    a.code = s.code;
                    a.text = s.display;
                    out.emplace_back(formats::kTrapAlert, formats::EncodeAlertTrap(a));
                }
                // Counts as a change only if both reports say whether the printer is online; a
                // report without that field proves nothing.
                const bool onlineChanged =
                    haveLast && s.hasOnline && last.hasOnline && s.online != last.online;
                const bool stateChanged = haveLast && st.state != lastState;
                // A change of online is enough by itself, so previousState and state can be equal
                // in a trap.
                if (interest.stateChanges && (onlineChanged || stateChanged)) {
                    formats::StateTrap t;
                    t.previousState = lastState;
                    t.state = st.state;
                    t.reasons = st.reasons;
                    t.added = st.reasons;
                    t.text = s.display;
                    out.emplace_back(formats::kTrapStateChange, formats::EncodeStateTrap(t));
                }
                // The baseline moves on even when no trap was wanted, so the next comparison is
                // with the latest status and not with the last one reported.
                haveLast = true;
                last = s;
                lastState = st.state;
            }
            traps += out.size();
        }
        if (sink)
            for (auto& [type, bytes] : out) sink->OnTrap(type, std::move(bytes));
    }
};

std::unique_ptr<core::PrinterBackend> RawSocketBackend::Create(
    const core::BackendSettings& settings, std::string* error) {
    net::NetworkUri u;
    if (!net::NetworkUri::Parse(settings.uri, &u, error)) return nullptr;
    if (u.scheme != "socket") {
        *error = "not a socket URI: \"" + settings.uri + "\"";
        return nullptr;
    }
    // Made by make_shared, without which weak_from_this() would give an empty pointer and the
    // watch callbacks would do nothing.
    auto impl = std::make_shared<Impl>();
    impl->uri = settings.uri;
    impl->host = u.host;
    // A URI whose port is 0 keeps the default of 9100.
    if (u.port) impl->port = u.port;
    // A setting of 0 is raised to 1 here, as for the other limits that use max. The idle timeout
    // is passed on as given, 0 included.
    impl->timeouts.connectMs = std::max<uint32_t>(settings.Number("connectTimeout", 5000), 1);
    impl->timeouts.idleMs = settings.Number("idleTimeout", 300000);
    // The default is 4u << 20, which is 4194304 bytes.
    impl->timeouts.maxQueuedBytes = std::max<uint32_t>(settings.Number("maxQueued", 4u << 20), 1);
    impl->writeTimeoutMs = std::max<uint32_t>(settings.Number("writeTimeout", 10000), 1);
    impl->statusTimeoutMs = std::max<uint32_t>(settings.Number("statusTimeout", 5000), 1);
    impl->pjl = settings.Flag("pjl", false);
    impl->channel = settings.Number("channel", 2);
    impl->addr.sin_family = AF_INET;
    impl->addr.sin_port = htons(impl->port);
    impl->address = net::HostAddress::Make(impl->host, impl->port, SOCK_STREAM,
                                           settings.Number("lookupTimeout", 5000));
    // With an address already known the backend starts out resolved, and Send and GetStatus go
    // straight to connecting. No lock is needed, as nobody else has the Impl yet.
    if (impl->address->Known(&impl->addr)) impl->resolved = true;
    return std::unique_ptr<core::PrinterBackend>(new RawSocketBackend(std::move(impl)));
}

void RawSocketBackend::Register(core::BackendFactory& factory) {
    factory.Register("socket",
                     [](const core::BackendSettings& s, std::string* e) { return Create(s, e); });
}

RawSocketBackend::RawSocketBackend(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RawSocketBackend::~RawSocketBackend() {
    // Does nothing if the owner has already called Stop.
    Stop();
}

void RawSocketBackend::Start(core::BackendEvents* events) {
    Impl& d = *m_impl;
    (void)NetLoop::Instance();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Set before the lookup is started below. Callbacks that find no sink here drop what they
        // have.
        d.events = events;
    }
    // Never waits here: Start runs under the core's printer table lock.
    if (!d.resolved) {
        std::weak_ptr<Impl> weak = m_impl;
        // Starts the lookup early, so that the address may be there before the first Send. If the
        // name is not found nothing is recorded here; a later Send or GetStatus asks again.
        d.address->When(0, [weak](bool found, const sockaddr_in& a, const std::string&) {
            if (auto self = weak.lock())
                if (found) self->Resolved(a);
        });
    }
}

// Ends streams, queries and the watch, and returns after the loop has been fenced. It must not be
// called with the mutex held.
void RawSocketBackend::Stop() {
    Impl& d = *m_impl;
    // The exchange lets one caller through; a second Stop, such as the destructor's, returns at
    // once. It also comes before the rest so that new calls are refused while the old ones are
    // being closed.
    if (d.stopped.exchange(true)) return;
    std::map<core::StreamId, std::shared_ptr<StreamConnection>> streams;
    std::map<uint64_t, std::shared_ptr<Impl::Query>> queries;
    std::shared_ptr<StreamConnection> watch;
    std::vector<std::weak_ptr<StreamConnection>> finishing;
    {
        // The containers are emptied under the lock but closed outside it, since closing a
        // connection can run callbacks that take the same lock.
        std::lock_guard<std::mutex> lock(d.mutex);
        streams.swap(d.streams);
        finishing.swap(d.finishing);
        queries.swap(d.queries);
        watch.swap(d.watch);
        if (d.reconnectTimer) NetLoop::Instance().Cancel(d.reconnectTimer);
        d.reconnectTimer = 0;
    }
    // Queued sends complete with kStopped; the stream's end is not reported.
    for (auto& [id, c] : streams) c->Close(BackendResult::kStopped, false);
    for (auto& w : finishing) {
        // Streams closed earlier may still be writing their queue; Stop cuts that short and does
        // not wait for it.
        if (auto c = w.lock()) c->Close(BackendResult::kStopped);
    }
    for (auto& [id, q] : queries) {
        if (q->timer) NetLoop::Instance().Cancel(q->timer);
        if (q->connection) q->connection->Close();
        // The query has already been taken out of the map, so a late FinishQuery cannot call done
        // a second time.
        q->done(BackendResult::kStopped, {});
    }
    if (watch) watch->Close();
    // A callback on the loop may have fetched `events` before `stopped` was set. The fence lets it
    // finish, so the sink is no longer in use when the pointer is cleared. The mutex must be free
    // here, because those callbacks lock it.
    NetLoop::Instance().Fence();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.events = nullptr;
}

std::vector<core::ChannelOffer> RawSocketBackend::Channels() const {
    // One channel carries everything. Status mode is offered only with PJL, since GetStatus
    // answers kNotSupported without it.
    uint16_t mode = QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_RECEIVE;
    if (m_impl->pjl) mode |= QXCHANNEL_MODE_STATUS;
    return {{m_impl->channel, mode}};
}

void RawSocketBackend::GetDeviceId(uint32_t, BytesDone done) {
    done(BackendResult::kNotSupported, {});
}

// Opens a connection of its own for one status query. The time allowed is the smaller of the
// caller's and the configured one: with 5000 configured, 2000 gives 2000, 8000 gives 5000, and 0
// gives 5000.
void RawSocketBackend::GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) {
    auto self = m_impl;
    if (!self->pjl) return done(BackendResult::kNotSupported, {});
    if (self->stopped) return done(BackendResult::kStopped, {});
    // The entry's own bound, within the caller's.
    const uint32_t timeout =
        timeoutMs ? std::min(timeoutMs, self->statusTimeoutMs) : self->statusTimeoutMs;
    if (!self->resolved) {
        // Asked again once the name is known; the backend outlives a
        // pending call (Stop sets `stopped` first and fences the loop).
        std::weak_ptr<Impl> weak = self;
        return self->address->When(timeout, [this, weak, chan, timeoutMs, done = std::move(done)](
                                                bool found, const sockaddr_in& a,
                                                const std::string& why) mutable {
            auto s = weak.lock();
            // Tested before `this` is used: once the Impl is gone or stopped, the backend object
            // may no longer exist.
            if (!s || s->stopped) return done(BackendResult::kStopped, {});
            if (!found)
                return done(BackendResult::kOk,
                            formats::EncodeStatus(formats::UnreachableStatus(
                                QXSOURCE_PJL, "unreachable (host " + s->host + ": " + why + ")")));
            // Must come before the repeated call, which would otherwise find the address
            // unresolved and wait for another lookup.
            s->Resolved(a);
            GetStatus(chan, timeoutMs, std::move(done));
        });
    }
    auto q = std::make_shared<Impl::Query>();
    q->done = std::move(done);
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        id = self->nextQuery++;
        // Registered before the connection is opened, so that a callback that comes at once finds
        // the query.
        self->queries[id] = q;
    }
    std::weak_ptr<Impl> weak = self;
    StreamConnection::Timeouts t = self->timeouts;
    // Connecting must not outlast the query: with 5000 configured and 2000 allowed, the connection
    // gets 2000.
    t.connectMs = std::min(t.connectMs, timeout);
    t.idleMs = 0;
    auto connection = StreamConnection::Open(
        self->addr, t,
        [weak, id](const uint8_t* d, size_t n) {
            if (auto s = weak.lock()) s->OnQueryData(id, d, n);
        },
        [weak, id](BackendResult r) {
            // Ended before a status came: a connection refused or timed
            // out keeps its result; a printer that hung up is a protocol error.
            if (auto s = weak.lock())
                s->FinishQuery(id, r == BackendResult::kBroken ? BackendResult::kProtocolError : r,
                               {});
        });
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        auto it = self->queries.find(id);
        // The callbacks can finish the query before this point, when its connection was still null
        // and FinishQuery had nothing to close. That leaves the closing to this branch.
        if (it == self->queries.end()) {
            connection->Close();
            return;  // already over (refused at once, or stopped)
        }
        // Connection and timer are stored under one lock, so FinishQuery sees both or neither and
        // leaves no timer running.
        q->connection = connection;
        q->timer = NetLoop::Instance().After(timeout, [weak, id] {
            if (auto s = weak.lock()) s->FinishQuery(id, BackendResult::kTimedOut, {});
        });
    }
    // The write's result is ignored, because a failure shows up through the end callback or the
    // timer, and either one calls done.
    connection->Write(PjlCommand("@PJL INFO STATUS"), timeout, [](BackendResult, int32_t) {});
}

// Queues data on the stream's connection, which the first Send of that stream opens. Before the
// address is known, the data and done are moved into the lookup callback, which calls Send again
// or completes with an error.
void RawSocketBackend::Send(core::StreamId stream, uint32_t chan, std::vector<uint8_t> data,
                            uint32_t timeoutMs, SendDone done) {
    auto self = m_impl;
    if (self->stopped) return done(BackendResult::kStopped, 0);
    if (!self->resolved) {
        std::weak_ptr<Impl> weak = self;
        return self->address->When(
            timeoutMs ? timeoutMs : self->writeTimeoutMs,
            [this, weak, stream, chan, data = std::move(data), timeoutMs, done = std::move(done)](
                bool found, const sockaddr_in& a, const std::string&) mutable {
                auto s = weak.lock();
                if (!s || s->stopped) return done(BackendResult::kStopped, 0);
                if (!found) return done(BackendResult::kUnreachable, 0);
                s->Resolved(a);
                Send(stream, chan, std::move(data), timeoutMs, std::move(done));
            });
    }
    std::shared_ptr<StreamConnection> c;
    {
        // Held over both lookup and Open, so two threads sending on a new stream share one
        // connection instead of opening two.
        std::lock_guard<std::mutex> lock(self->mutex);
        auto it = self->streams.find(stream);
        if (it != self->streams.end()) {
            c = it->second;
        } else {
            std::weak_ptr<Impl> weak = self;
            c = StreamConnection::Open(
                self->addr, self->timeouts,
                [weak, stream](const uint8_t* d, size_t n) {
                    auto s = weak.lock();
                    if (!s) return;
                    core::BackendEvents* e;
                    {
                        std::lock_guard<std::mutex> l(s->mutex);
                        s->bytesReceived += n;
                        // Fetched under the lock and used after it, so that the sink may call Send
                        // or CloseStream without a deadlock.
                        e = s->stopped ? nullptr : s->events;
                    }
                    if (e) e->OnStreamData(stream, BackendResult::kOk, d, n);
                },
                [weak, stream](BackendResult r) {
                    auto s = weak.lock();
                    if (!s) return;
                    {
                        std::lock_guard<std::mutex> l(s->mutex);
                        s->lastError = core::BackendResultName(r);
                    }
                    if (net::NetTrace::Admit(s->uri + ": streams ended " +
                                             core::BackendResultName(r)))
                        QXTRACE("%s: stream %llu ended: %s", s->uri.c_str(),
                                static_cast<unsigned long long>(stream),
                                core::BackendResultName(r));
                    // The end of a stream reaches the sink as its result with no data. The stream
                    // stays in the map until CloseStream.
                    if (core::BackendEvents* e = s->Events())
                        e->OnStreamData(stream, r, nullptr, 0);
                });
            self->streams[stream] = c;
        }
        // Counts data as it is handed over for writing, before it is known whether the printer
        // took it.
        self->bytesSent += data.size();
    }
    // Called without the mutex, since done may run as a result and call back into the backend.
    c->Write(std::move(data), timeoutMs ? timeoutMs : self->writeTimeoutMs, std::move(done));
}

// Takes the stream out of the map and lets its connection finish on its own. An unknown or already
// closed stream is ignored, and a later Send with the same id opens a new connection.
void RawSocketBackend::CloseStream(core::StreamId stream) {
    std::shared_ptr<StreamConnection> c;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto it = m_impl->streams.find(stream);
        if (it == m_impl->streams.end()) return;
        c = it->second;
        m_impl->streams.erase(it);
        auto& f = m_impl->finishing;
        // Entries that are gone or have ended are dropped at each close, so the list does not grow
        // with every job. The pointers are weak, so the list itself keeps no connection alive.
        f.erase(std::remove_if(f.begin(), f.end(),
                               [](const std::weak_ptr<StreamConnection>& w) {
                                   auto l = w.lock();
                                   return !l || l->Ended();
                               }),
                f.end());
        f.push_back(c);
    }
    // The channel is gone: what it sent still reaches the printer, then
    // the printer sees the end of the job.
    c->Finish();
}

void RawSocketBackend::PauseStream(core::StreamId stream) {
    // A stream with no connection yet is left alone: the pause is not remembered for a later Send.
    // ResumeStream ignores it in the same way.
    if (std::shared_ptr<StreamConnection> c = m_impl->Stream(stream)) c->Pause();
}

void RawSocketBackend::ResumeStream(core::StreamId stream) {
    if (std::shared_ptr<StreamConnection> c = m_impl->Stream(stream)) c->Resume();
}

// Starts or ends the watch to match what the core wants. Without PJL the interest is stored, for
// TrapPort to read, but no connection is made.
void RawSocketBackend::SetTrapInterest(const core::TrapInterest& interest) {
    Impl& d = *m_impl;
    std::shared_ptr<StreamConnection> drop;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.stopped) return;
        d.interest = interest;
        const bool want = d.pjl && (interest.alerts || interest.stateChanges);
        if (want) {
            // New interest starts again with the shortest wait. A reconnect timer still pending
            // does no harm: when it fires, StartWatchLocked finds the watch and returns.
            d.reconnectMs = kReconnectMinMs;
            d.StartWatchLocked();
        } else {
            drop.swap(d.watch);
            if (d.reconnectTimer) NetLoop::Instance().Cancel(d.reconnectTimer);
            d.reconnectTimer = 0;
            // Forgets the baseline, so the first status after a later restart is not compared with
            // one from before the gap.
            d.haveLast = false;
        }
    }
    // Closed after the lock is released, because the end callback, OnWatchEnd, takes it.
    if (drop) drop->Close();
}

core::TrapPortInfo RawSocketBackend::TrapPort(uint32_t trapType) const {
    const Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    core::TrapPortInfo info;
    info.source = QXSOURCE_PJL;
    info.address = d.uri;
    const bool wanted = trapType == formats::kTrapAlert         ? d.interest.alerts
                        : trapType == formats::kTrapStateChange ? d.interest.stateChanges
                                                                : false;
    // Without PJL, or for a trap type nobody asked for, the state keeps its default. Unreachable
    // also covers the time spent waiting for the lookup or the next reconnect.
    if (d.pjl && wanted)
        info.state = d.watch ? QXTRAPPORT_STATE_ACTIVE : QXTRAPPORT_STATE_UNREACHABLE;
    return info;
}

std::string RawSocketBackend::Describe() const {
    const Impl& d = *m_impl;
    // Held for the whole text, so that the counters and the last error belong to the same moment.
    std::lock_guard<std::mutex> lock(d.mutex);
    return std::string("socket ") + d.address->State() + ":" + std::to_string(d.port) +
           (d.pjl ? " (PJL)" : "") + ", " + std::to_string(d.streams.size()) + " streams, " +
           std::to_string(d.bytesSent) + " bytes sent, " + std::to_string(d.bytesReceived) +
           " received, " + std::to_string(d.traps) + " traps, last error: " + d.lastError;
}

}  // namespace zirovu::sock
