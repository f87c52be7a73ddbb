/*
 * Drives one TCP socket through connecting, writing, reading and ending as chains of overlapped
 * completions and timers on the shared NetLoop. Start binds the socket and issues the connect;
 * OnConnected then sets off the write chain (WriteNextLocked, OnWritten) and the read chain
 * (PostReceive, OnReceived), and each completion posts the next step. The connection's state is
 * guarded by m_mutex, and the methods ending in Locked expect it held. These do not call a handler
 * themselves but add it to the list `after`, which the caller runs once the lock is released.
 * Failures, time-outs and closes all meet in EndLocked, which takes effect once.
 */
#include "core/backends/socket/StreamConnection.h"

#include <mswsock.h>

#include <atomic>

#include "common/Trace.h"

QX_TRACE_SOURCE("StreamConnection");

namespace zirovu::sock {

using core::BackendResult;

namespace {

// ConnectEx is not a plain export of Winsock: its address has to be asked of the provider through
// a socket. If the query fails, fn stays null, the caller gives up on this connection, and the
// next call asks again.
LPFN_CONNECTEX ConnectExOf(SOCKET s) {
    static LPFN_CONNECTEX fn = nullptr;
    if (!fn) {
        GUID guid = WSAID_CONNECTEX;
        DWORD bytes = 0;
        WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &fn, sizeof fn, &bytes,
                 nullptr, nullptr);
    }
    return fn;
}

// Maps a connect error to the result the handlers see. An overlapped connect can report the
// system's own time-out as ERROR_SEM_TIMEOUT instead of WSAETIMEDOUT, so both count as a time-out.
BackendResult ConnectFailure(DWORD error) {
    switch (error) {
        case WSAETIMEDOUT:
        case ERROR_SEM_TIMEOUT:
            return BackendResult::kTimedOut;
        default:  // refused, unreachable network or host, and the like
            return BackendResult::kUnreachable;
    }
}

}  // namespace

// Construction and Start are two steps because Start calls shared_from_this, which needs a
// shared_ptr that already owns the object. The constructor is private, so make_shared cannot reach
// it.
std::shared_ptr<StreamConnection> StreamConnection::Open(const sockaddr_in& to,
                                                         const Timeouts& timeouts, OnData onData,
                                                         OnEnd onEnd) {
    std::shared_ptr<StreamConnection> c(
        new StreamConnection(timeouts, std::move(onData), std::move(onEnd)));
    c->Start(to);
    return c;
}

StreamConnection::StreamConnection(const Timeouts& timeouts, OnData onData, OnEnd onEnd)
    : m_loop(net::NetLoop::Instance()),
      m_timeouts(timeouts),
      m_onData(std::move(onData)),
      m_onEnd(std::move(onEnd)),
      m_buffer(16384) {}

// Call this without m_mutex: a handler may call Write, Close or another method of the same
// connection, and the mutex is not recursive.
void StreamConnection::Run(std::vector<std::function<void()>>& after) {
    for (auto& fn : after) fn();
    after.clear();
}

// Holds the lock to its end, so a timer or completion that fires meanwhile waits until the socket
// and the timer id are stored. For the same reason a failure here posts its handlers to the loop
// instead of running them, which also keeps them off the caller's stack.
void StreamConnection::Start(const sockaddr_in& to) {
    std::vector<std::function<void()>> after;
    std::lock_guard<std::mutex> lock(m_mutex);
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    LPFN_CONNECTEX connectEx = s == INVALID_SOCKET ? nullptr : ConnectExOf(s);
    if (s == INVALID_SOCKET || !connectEx || !BindSource(s) || !m_loop.Associate(s)) {
        QXTRACE("no socket for a stream: error %d", WSAGetLastError());
        if (s != INVALID_SOCKET) closesocket(s);
        EndLocked(BackendResult::kUnreachable, after);
        m_loop.Post([after]() mutable { Run(after); });
        return;
    }
    m_socket = s;
    // The timer holds only a weak reference, so a pending time-out does not keep a dropped
    // connection alive.
    std::weak_ptr<StreamConnection> weak = shared_from_this();
    m_connectTimer = m_loop.After(m_timeouts.connectMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::function<void()>> later;
        {
            std::lock_guard<std::mutex> l(self->m_mutex);
            self->m_connectTimer = 0;
            // The connect may have completed while this callback was waiting for the lock, so
            // m_connected decides and not the mere fact that the timer fired.
            if (!self->m_connected) self->EndLocked(BackendResult::kTimedOut, later);
        }
        Run(later);
    });
    // The operation owns a reference to the connection, so the object outlives the connect in
    // flight even if its user lets go of it.
    auto self = shared_from_this();
    auto* op = new net::IoOp(s, [self](DWORD e, DWORD) { self->OnConnected(e); });
    // ERROR_IO_PENDING is the normal outcome and the completion then goes to OnConnected. Any
    // other error means that no completion will come, so the operation is deleted here, after the
    // error code has been read.
    if (!connectEx(s, reinterpret_cast<const sockaddr*>(&to), sizeof to, nullptr, 0, nullptr,
                   &op->overlapped) &&
        WSAGetLastError() != ERROR_IO_PENDING) {
        const int error = WSAGetLastError();
        delete op;
        EndLocked(ConnectFailure(static_cast<DWORD>(error)), after);
        m_loop.Post([after]() mutable { Run(after); });
    }
}

// ConnectEx accepts only a socket that is already bound, so this must succeed even when no
// particular port is wanted. It runs under the lock taken by Start, which also covers
// m_sourcePort.
bool StreamConnection::BindSource(SOCKET s) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const uint16_t first = m_timeouts.sourcePortFirst, last = m_timeouts.sourcePortLast;
    if (first != 0 && last >= first) {
        // Connections one after the other start at different ports, so that
        // a port the peer still holds in its TIME_WAIT is not tried first.
        static std::atomic<uint32_t> rotation{0};
        const uint32_t count = static_cast<uint32_t>(last - first) + 1;
        // With ports 721 to 731 count is 11. A rotation value of 9 gives start 9, so the ports are
        // tried in the order 730, 731, 721, 722 and so on up to 729: each one once.
        const uint32_t start = rotation.fetch_add(1) % count;
        for (uint32_t i = 0; i < count; ++i) {
            local.sin_port = htons(static_cast<uint16_t>(first + (start + i) % count));
            if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0) {
                m_sourcePort = ntohs(local.sin_port);
                return true;
            }
        }
        QXTRACE("no local port from %u to %u is free or allowed (error %d): any port", first, last,
                WSAGetLastError());
    }
    // A failed bind leaves the socket unbound, so it can still be bound here. Port 0 lets the
    // system choose, and getsockname then tells which port it took.
    local.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
    int size = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0)
        m_sourcePort = ntohs(local.sin_port);
    return true;
}

void StreamConnection::Shutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Does nothing before the connection is made or after it has ended. The socket stays open, so
    // the receive chain goes on until the peer closes.
    if (!m_ended && m_connected && m_socket != INVALID_SOCKET) shutdown(m_socket, SD_SEND);
}

uint16_t StreamConnection::SourcePort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sourcePort;
}

void StreamConnection::OnConnected(DWORD error) {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A time-out or Close may have ended the connection first; its socket is then already
        // closed and the handlers have been dealt with.
        if (m_ended) return;
        if (error != 0) {
            EndLocked(ConnectFailure(error), after);
        } else {
            // Until this option is set, a socket connected by ConnectEx is not fully in the
            // connected state, and shutdown would fail on it. Both Shutdown and a graceful end
            // rely on it.
            setsockopt(m_socket, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
            m_connected = true;
            if (m_connectTimer) m_loop.Cancel(m_connectTimer);
            m_connectTimer = 0;
            TouchLocked();
            // Writes may have been queued while the connect was under way, and Finish may have
            // been called too. Nothing else would start the first or carry out the second, so both
            // are looked at here.
            WriteNextLocked(after);
            FinishIfDrainedLocked(after);
        }
    }
    Run(after);
    PostReceive();
}

void StreamConnection::PostReceive() {
    auto self = shared_from_this();
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // These conditions keep at most one receive on m_buffer, and none while onData still reads
        // from it. That makes it harmless to call this from Resume and from the loop thread alike.
        if (m_ended || !m_connected || m_paused || m_receiving || m_delivering) return;
        WSABUF buf{static_cast<ULONG>(m_buffer.size()), m_buffer.data()};
        DWORD flags = 0;
        auto* op = new net::IoOp(m_socket, [self](DWORD e, DWORD n) { self->OnReceived(e, n); });
        if (WSARecv(m_socket, &buf, 1, nullptr, &flags, &op->overlapped, nullptr) != 0 &&
            WSAGetLastError() != WSA_IO_PENDING) {
            delete op;
            EndLocked(BackendResult::kBroken, after);
        } else {
            // Set after the call but still under the lock, which OnReceived must take before it
            // clears the flag, so a quick completion cannot be overtaken.
            m_receiving = true;
        }
    }
    Run(after);
}

void StreamConnection::OnReceived(DWORD error, DWORD bytes) {
    std::vector<std::function<void()>> after;
    OnData onData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receiving = false;
        if (m_ended) return;
        if (error != 0 || bytes == 0) {
            // Zero bytes: the printer closed its side.
            EndLocked(BackendResult::kBroken, after);
        } else {
            TouchLocked();
            // The handler is copied under the lock and called outside it. When the connection is
            // silent the copy stays empty: the bytes are dropped, but reading goes on and the
            // peer's close is still noticed.
            if (!m_silent) onData = m_onData;
            m_delivering = onData != nullptr;
        }
    }
    Run(after);
    if (error != 0 || bytes == 0) return;
    // The buffer is not reused before the next receive is posted below (a
    // Resume meanwhile leaves that to this thread). A finishing connection
    // reads on (and drops what it reads) until it closes.
    if (onData) {
        onData(reinterpret_cast<const uint8_t*>(m_buffer.data()), bytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delivering = false;
    }
    PostReceive();
}

void StreamConnection::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = true;
}

void StreamConnection::Resume() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_paused) return;
        m_paused = false;
    }
    // While onData runs, or a receive is in flight, the loop thread posts
    // the next receive itself; PostReceive then does nothing here.
    PostReceive();
}

// The limit counts whole writes until their last byte is out. With a limit of 4194304 and 4194000
// bytes queued, 304 more are taken but 400 are answered with kLimit. The connection itself goes on
// after that refusal.
void StreamConnection::Write(std::vector<uint8_t> bytes, uint32_t timeoutMs, SendDone done) {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended) {
            after.push_back([done] { done(BackendResult::kBroken, 0); });
        } else if (m_queuedBytes + bytes.size() > m_timeouts.maxQueuedBytes) {
            after.push_back([done] { done(BackendResult::kLimit, 0); });
        } else {
            Pending p;
            // The timer finds its write by serial number, not by position or address, because the
            // queue moves on meanwhile. If the write has already left the queue, no serial matches
            // and the timer does nothing.
            p.serial = m_nextSerial++;
            m_queuedBytes += bytes.size();
            p.bytes = std::move(bytes);
            p.done = std::move(done);
            std::weak_ptr<StreamConnection> weak = shared_from_this();
            const uint64_t serial = p.serial;
            // A write that has not gone out in time breaks the stream: part
            // of it may be written, so nothing after it can follow.
            p.timer = m_loop.After(timeoutMs, [weak, serial] {
                auto self = weak.lock();
                if (!self) return;
                std::vector<std::function<void()>> later;
                {
                    std::lock_guard<std::mutex> l(self->m_mutex);
                    for (Pending& q : self->m_queue) {
                        if (q.serial != serial) continue;
                        q.timer = 0;
                        // The handler is taken out of the entry before EndLocked walks the queue;
                        // otherwise this write would be answered twice.
                        SendDone d = std::move(q.done);
                        q.done = nullptr;
                        if (d) later.push_back([d] { d(BackendResult::kTimedOut, 0); });
                        self->EndLocked(BackendResult::kTimedOut, later);
                        break;
                    }
                }
                Run(later);
            });
            m_queue.push_back(std::move(p));
            TouchLocked();
            WriteNextLocked(after);
        }
    }
    Run(after);
}

// Sends what is left of the front entry and leaves it in the queue until OnWritten has counted all
// its bytes. m_writing keeps a second send from starting, so the entries go out in order.
void StreamConnection::WriteNextLocked(std::vector<std::function<void()>>& after) {
    if (!m_connected || m_ended || m_writing || m_queue.empty()) return;
    Pending& p = m_queue.front();
    WSABUF buf{static_cast<ULONG>(p.bytes.size() - p.written),
               reinterpret_cast<char*>(p.bytes.data() + p.written)};
    auto self = shared_from_this();
    auto* op = new net::IoOp(m_socket, [self](DWORD e, DWORD n) { self->OnWritten(e, n); });
    m_writing = true;
    if (WSASend(m_socket, &buf, 1, nullptr, 0, &op->overlapped, nullptr) != 0 &&
        WSAGetLastError() != WSA_IO_PENDING) {
        delete op;
        m_writing = false;
        EndLocked(BackendResult::kBroken, after);
    }
}

void StreamConnection::OnWritten(DWORD error, DWORD bytes) {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writing = false;
        if (m_ended) return;
        if (error != 0 || m_queue.empty()) {
            EndLocked(BackendResult::kBroken, after);
        } else {
            TouchLocked();
            Pending& p = m_queue.front();
            // A send may complete in part. Of 1000 bytes with 600 written, the entry stays at the
            // front and WriteNextLocked sends the remaining 400 from offset 600. The handler runs
            // only after the last part, with the full count of 1000.
            p.written += bytes;
            if (p.written >= p.bytes.size()) {
                if (p.timer) m_loop.Cancel(p.timer);
                SendDone d = std::move(p.done);
                const int32_t n = static_cast<int32_t>(p.bytes.size());
                m_queuedBytes -= p.bytes.size();
                m_queue.pop_front();
                if (d) after.push_back([d, n] { d(BackendResult::kOk, n); });
            }
            WriteNextLocked(after);
            FinishIfDrainedLocked(after);
        }
    }
    Run(after);
}

// Only the time is updated while a timer is pending, so frequent traffic does not set up a timer
// each time. With idleMs 300000 and the last activity 100000 ms after the timer was set, it fires
// with quiet at 200000 and waits another 100000.
void StreamConnection::TouchLocked() {
    m_lastActivity = net::NetLoop::NowMs();
    if (m_timeouts.idleMs == 0 || m_idleTimer) return;
    std::weak_ptr<StreamConnection> weak = shared_from_this();
    // One timer at a time: when it fires it looks at the last activity and
    // either ends the connection or waits for the rest of the idle time.
    auto fire = std::make_shared<std::function<void()>>();
    *fire = [weak, fire_w = std::weak_ptr<std::function<void()>>(fire)] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::function<void()>> later;
        {
            std::lock_guard<std::mutex> l(self->m_mutex);
            self->m_idleTimer = 0;
            if (self->m_ended) return;
            const uint64_t now = net::NetLoop::NowMs();
            const uint64_t quiet = now - self->m_lastActivity;
            if (quiet >= self->m_timeouts.idleMs) {
                QXTRACE("stream idle for %llu ms: closed", static_cast<unsigned long long>(quiet));
                self->EndLocked(BackendResult::kTimedOut, later);
            } else if (auto again = fire_w.lock()) {
                self->m_idleTimer =
                    self->m_loop.After(static_cast<uint32_t>(self->m_timeouts.idleMs - quiet),
                                       [again] { (*again)(); });
            }
        }
        Run(later);
    };
    m_idleTimer = m_loop.After(m_timeouts.idleMs, [fire] { (*fire)(); });
}

// The first caller decides the result, and later calls return at once. Unfinished writes are
// answered with that result and a count of 0, even if part of their bytes went out, and before
// onEnd is told.
void StreamConnection::EndLocked(BackendResult result, std::vector<std::function<void()>>& after,
                                 bool graceful) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    if (m_socket != INVALID_SOCKET) {
        if (graceful) {
            // The system sends what it still holds, then a FIN; the pending
            // receive completes at once.
            shutdown(m_socket, SD_SEND);
        } else {
            // An abortive close: the printer sees a reset, the pending
            // operations complete at once.
            linger l{1, 0};
            setsockopt(m_socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
                       sizeof l);
        }
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_connectTimer) m_loop.Cancel(m_connectTimer);
    if (m_idleTimer) m_loop.Cancel(m_idleTimer);
    m_connectTimer = m_idleTimer = 0;
    for (Pending& p : m_queue) {
        if (p.timer) m_loop.Cancel(p.timer);
        if (p.done) {
            SendDone d = std::move(p.done);
            after.push_back([d, result] { d(result, 0); });
        }
    }
    m_queue.clear();
    m_queuedBytes = 0;
    if (!m_silent && m_onEnd) {
        OnEnd onEnd = m_onEnd;
        after.push_back([onEnd, result] { onEnd(result); });
    }
}

void StreamConnection::Close(BackendResult result, bool silent) {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before EndLocked, which looks at m_silent to decide whether onEnd is told.
        if (silent) m_silent = true;
        EndLocked(result, after);
    }
    Run(after);
}

void StreamConnection::Finish() {
    std::vector<std::function<void()>> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_silent = true;
        m_finishing = true;
        FinishIfDrainedLocked(after);
    }
    Run(after);
}

void StreamConnection::FinishIfDrainedLocked(std::vector<std::function<void()>>& after) {
    // Not yet connected, the queue waits for the connection (bounded by the
    // connect time-out); a write that does not go out ends it by its own.
    if (!m_finishing || m_ended || m_writing || !m_queue.empty()) return;
    // Nothing was queued and no connection exists yet, so there is nothing to deliver and the
    // attempt is simply dropped.
    if (!m_connected && m_socket != INVALID_SOCKET) {
        EndLocked(BackendResult::kStopped, after);
        return;
    }
    EndLocked(BackendResult::kStopped, after, true);
}

bool StreamConnection::Ended() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

}  // namespace zirovu::sock
