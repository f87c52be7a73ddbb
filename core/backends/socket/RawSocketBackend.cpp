#include "core/backends/socket/RawSocketBackend.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "common/Trace.h"
#include "core/backends/netio/HostLookup.h"
#include "core/backends/netio/NetLoop.h"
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

std::vector<uint8_t> PjlCommand(const char* command) {
    const std::string s = std::string(kUel) + command + "\r\n" + kUel;
    return std::vector<uint8_t>(s.begin(), s.end());
}

constexpr uint32_t kReconnectMinMs = 1000;
constexpr uint32_t kReconnectMaxMs = 30000;

}  // namespace

struct RawSocketBackend::Impl : std::enable_shared_from_this<Impl> {
    std::string uri;
    std::string host;
    uint16_t port = 9100;
    sockaddr_in addr{};
    bool resolved = false;
    StreamConnection::Timeouts timeouts;
    uint32_t writeTimeoutMs = 10000;
    bool pjl = false;
    uint32_t channel = 2;

    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;  // guards everything below
    core::BackendEvents* events = nullptr;
    std::map<core::StreamId, std::shared_ptr<StreamConnection>> streams;
    // Status queries in flight: each has its connection and its done.
    struct Query {
        std::shared_ptr<StreamConnection> connection;
        BytesDone done;
        net::NetLoop::TimerId timer = 0;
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

    core::BackendEvents* Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopped ? nullptr : events;
    }

    void FinishQuery(uint64_t id, BackendResult result, std::vector<uint8_t> bytes) {
        std::shared_ptr<Query> q;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = queries.find(id);
            if (it == queries.end()) return;
            q = it->second;
            queries.erase(it);
            if (q->timer) NetLoop::Instance().Cancel(q->timer);
            if (result != BackendResult::kOk) lastError = core::BackendResultName(result);
        }
        if (result != BackendResult::kOk && result != BackendResult::kStopped)
            QXTRACE("%s: status: %s", uri.c_str(), core::BackendResultName(result));
        if (q->connection) q->connection->Close();
        q->done(result, std::move(bytes));
    }

    void OnQueryData(uint64_t id, const uint8_t* data, size_t length) {
        std::shared_ptr<Query> q;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = queries.find(id);
            if (it == queries.end()) return;
            q = it->second;
        }
        q->reader.Feed(data, length);
        pjl::PjlMessage m;
        while (q->reader.Next(&m)) {
            pjl::PjlStatus s;
            if (m.category != "INFO STATUS" || !pjl::ReadPjlStatus(m, &s)) continue;
            return FinishQuery(id, BackendResult::kOk,
                               formats::EncodeStatus(pjl::StatusFromPjl(s)));
        }
    }

    // ---- unsolicited status ----

    void StartWatchLocked() {
        if (watch || stopped || !resolved) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        watchReader = pjl::PjlReader();
        watch = StreamConnection::Open(
            addr, timeouts,
            [weak](const uint8_t* d, size_t n) {
                if (auto self = weak.lock()) self->OnWatchData(d, n);
            },
            [weak](BackendResult r) {
                if (auto self = weak.lock()) self->OnWatchEnd(r);
            });
        watch->Write(PjlCommand("@PJL USTATUS DEVICE=ON"), writeTimeoutMs,
                     [](BackendResult, int32_t) {});
    }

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
            self->reconnectTimer = 0;
            if (self->interest.alerts || self->interest.stateChanges) self->StartWatchLocked();
        });
        reconnectMs = std::min(reconnectMs * 2, kReconnectMaxMs);
    }

    void OnWatchData(const uint8_t* data, size_t length) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
        core::BackendEvents* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped) return;
            sink = events;
            reconnectMs = kReconnectMinMs;
            watchReader.Feed(data, length);
            pjl::PjlMessage m;
            while (watchReader.Next(&m)) {
                pjl::PjlStatus s;
                if (m.category != "USTATUS DEVICE" || !pjl::ReadPjlStatus(m, &s)) continue;
                const formats::PrinterStatus st = pjl::StatusFromPjl(s);
                if (interest.alerts && s.hasCode) {
                    formats::AlertTrap a;
                    a.source = QXSOURCE_PJL;
                    a.severity = st.severity;
                    a.reasons = st.reasons;
                    a.code = s.code;
                    a.text = s.display;
                    out.emplace_back(formats::kTrapAlert, formats::EncodeAlertTrap(a));
                }
                const bool onlineChanged =
                    haveLast && s.hasOnline && last.hasOnline && s.online != last.online;
                const bool stateChanged = haveLast && st.state != lastState;
                if (interest.stateChanges && (onlineChanged || stateChanged)) {
                    formats::StateTrap t;
                    t.previousState = lastState;
                    t.state = st.state;
                    t.reasons = st.reasons;
                    t.added = st.reasons;
                    t.text = s.display;
                    out.emplace_back(formats::kTrapStateChange, formats::EncodeStateTrap(t));
                }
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
    auto impl = std::make_shared<Impl>();
    impl->uri = settings.uri;
    impl->host = u.host;
    if (u.port) impl->port = u.port;
    impl->timeouts.connectMs = std::max<uint32_t>(settings.Number("connectTimeout", 5000), 1);
    impl->timeouts.idleMs = settings.Number("idleTimeout", 300000);
    impl->timeouts.maxQueuedBytes = std::max<uint32_t>(settings.Number("maxQueued", 4u << 20), 1);
    impl->writeTimeoutMs = std::max<uint32_t>(settings.Number("writeTimeout", 10000), 1);
    impl->pjl = settings.Flag("pjl", false);
    impl->channel = settings.Number("channel", 2);
    impl->addr.sin_family = AF_INET;
    impl->addr.sin_port = htons(impl->port);
    if (inet_pton(AF_INET, impl->host.c_str(), &impl->addr.sin_addr) == 1) impl->resolved = true;
    return std::unique_ptr<core::PrinterBackend>(new RawSocketBackend(std::move(impl)));
}

void RawSocketBackend::Register(core::BackendFactory& factory) {
    factory.Register("socket",
                     [](const core::BackendSettings& s, std::string* e) { return Create(s, e); });
}

RawSocketBackend::RawSocketBackend(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RawSocketBackend::~RawSocketBackend() {
    Stop();
}

void RawSocketBackend::Start(core::BackendEvents* events) {
    Impl& d = *m_impl;
    (void)NetLoop::Instance();
    if (!d.resolved) {
        if (net::LookUpIPv4(d.host, SOCK_STREAM, &d.addr.sin_addr)) {
            d.resolved = true;
        } else {
            QXTRACE("%s: host name not found", d.uri.c_str());
        }
    }
    std::lock_guard<std::mutex> lock(d.mutex);
    d.events = events;
}

void RawSocketBackend::Stop() {
    Impl& d = *m_impl;
    if (d.stopped.exchange(true)) return;
    std::map<core::StreamId, std::shared_ptr<StreamConnection>> streams;
    std::map<uint64_t, std::shared_ptr<Impl::Query>> queries;
    std::shared_ptr<StreamConnection> watch;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        streams.swap(d.streams);
        queries.swap(d.queries);
        watch.swap(d.watch);
        if (d.reconnectTimer) NetLoop::Instance().Cancel(d.reconnectTimer);
        d.reconnectTimer = 0;
    }
    // Queued sends complete with kStopped; the stream's end is not reported.
    for (auto& [id, c] : streams) c->Close(BackendResult::kStopped, false);
    for (auto& [id, q] : queries) {
        if (q->timer) NetLoop::Instance().Cancel(q->timer);
        if (q->connection) q->connection->Close();
        q->done(BackendResult::kStopped, {});
    }
    if (watch) watch->Close();
    NetLoop::Instance().Fence();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.events = nullptr;
}

std::vector<core::ChannelOffer> RawSocketBackend::Channels() const {
    uint16_t mode = QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_RECEIVE;
    if (m_impl->pjl) mode |= QXCHANNEL_MODE_STATUS;
    return {{m_impl->channel, mode}};
}

void RawSocketBackend::GetDeviceId(uint32_t, BytesDone done) {
    done(BackendResult::kNotSupported, {});
}

void RawSocketBackend::GetStatus(uint32_t, uint32_t timeoutMs, BytesDone done) {
    auto self = m_impl;
    if (!self->pjl) return done(BackendResult::kNotSupported, {});
    if (self->stopped) return done(BackendResult::kStopped, {});
    if (!self->resolved) return done(BackendResult::kUnreachable, {});
    const uint32_t timeout = timeoutMs ? timeoutMs : self->writeTimeoutMs;
    auto q = std::make_shared<Impl::Query>();
    q->done = std::move(done);
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        id = self->nextQuery++;
        self->queries[id] = q;
    }
    std::weak_ptr<Impl> weak = self;
    StreamConnection::Timeouts t = self->timeouts;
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
        if (it == self->queries.end()) {
            connection->Close();
            return;  // already over (refused at once, or stopped)
        }
        q->connection = connection;
        q->timer = NetLoop::Instance().After(timeout, [weak, id] {
            if (auto s = weak.lock()) s->FinishQuery(id, BackendResult::kTimedOut, {});
        });
    }
    connection->Write(PjlCommand("@PJL INFO STATUS"), timeout, [](BackendResult, int32_t) {});
}

void RawSocketBackend::Send(core::StreamId stream, uint32_t, std::vector<uint8_t> data,
                            uint32_t timeoutMs, SendDone done) {
    auto self = m_impl;
    if (self->stopped) return done(BackendResult::kStopped, 0);
    if (!self->resolved) return done(BackendResult::kUnreachable, 0);
    std::shared_ptr<StreamConnection> c;
    {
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
                    QXTRACE("%s: stream %llu ended: %s", s->uri.c_str(),
                            static_cast<unsigned long long>(stream), core::BackendResultName(r));
                    if (core::BackendEvents* e = s->Events())
                        e->OnStreamData(stream, r, nullptr, 0);
                });
            self->streams[stream] = c;
        }
        self->bytesSent += data.size();
    }
    c->Write(std::move(data), timeoutMs ? timeoutMs : self->writeTimeoutMs, std::move(done));
}

void RawSocketBackend::CloseStream(core::StreamId stream) {
    std::shared_ptr<StreamConnection> c;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto it = m_impl->streams.find(stream);
        if (it == m_impl->streams.end()) return;
        c = it->second;
        m_impl->streams.erase(it);
    }
    c->Close(BackendResult::kBroken, true);
}

void RawSocketBackend::PauseStream(core::StreamId stream) {
    if (std::shared_ptr<StreamConnection> c = m_impl->Stream(stream)) c->Pause();
}

void RawSocketBackend::ResumeStream(core::StreamId stream) {
    if (std::shared_ptr<StreamConnection> c = m_impl->Stream(stream)) c->Resume();
}

void RawSocketBackend::SetTrapInterest(const core::TrapInterest& interest) {
    Impl& d = *m_impl;
    std::shared_ptr<StreamConnection> drop;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.stopped) return;
        d.interest = interest;
        const bool want = d.pjl && (interest.alerts || interest.stateChanges);
        if (want) {
            d.reconnectMs = kReconnectMinMs;
            d.StartWatchLocked();
        } else {
            drop.swap(d.watch);
            if (d.reconnectTimer) NetLoop::Instance().Cancel(d.reconnectTimer);
            d.reconnectTimer = 0;
            d.haveLast = false;
        }
    }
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
    if (d.pjl && wanted)
        info.state = d.watch ? QXTRAPPORT_STATE_ACTIVE : QXTRAPPORT_STATE_UNREACHABLE;
    return info;
}

std::string RawSocketBackend::Describe() const {
    const Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &d.addr.sin_addr, addr, sizeof addr);
    return std::string("socket ") + addr + ":" + std::to_string(d.port) + (d.pjl ? " (PJL)" : "") +
           ", " + std::to_string(d.streams.size()) + " streams, " + std::to_string(d.bytesSent) +
           " bytes sent, " + std::to_string(d.bytesReceived) + " received, " +
           std::to_string(d.traps) + " traps, last error: " + d.lastError;
}

}  // namespace zirovu::sock
