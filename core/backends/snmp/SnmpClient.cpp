#include "core/backends/snmp/SnmpClient.h"

#include <ws2tcpip.h>

#include <algorithm>

#include "common/Trace.h"
#include "core/backends/netio/NetTrace.h"

QX_TRACE_SOURCE("SnmpClient");

namespace zirovu::snmp {

using core::BackendResult;

// Both fields are compared as stored, in network byte order. The structures are not compared whole
// because the padding in sockaddr_in says nothing about the endpoint.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

SnmpClient& SnmpClient::Instance() {
    // Held by pointer so that no destructor runs at process exit, when callbacks on the loop may
    // still use this object.
    static SnmpClient* client = new SnmpClient();
    return *client;
}

// The spare byte lets a datagram one byte over the limit arrive whole, so that DecodeMessage's
// length check refuses it and it counts as malformed. Larger ones end in a receive error instead.
SnmpClient::SnmpClient() : m_loop(net::NetLoop::Instance()), m_buffer(kMaxMessageSize + 1) {
    // The start differs between runs and processes, so a late answer to an earlier one is unlikely
    // to match. The mask and the + 1 keep it in 1 to 0x40000000; 0 is left out because Request
    // returns it for "done already ran".
    m_nextId =
        static_cast<RequestId>((GetTickCount() ^ (GetCurrentProcessId() << 16)) & 0x3FFFFFFF) + 1;
    m_socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (m_socket == INVALID_SOCKET) {
        QXTRACE("no UDP socket: error %d", WSAGetLastError());
        return;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        !m_loop.Associate(m_socket)) {
        QXTRACE("UDP socket not bound: error %d", WSAGetLastError());
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        return;
    }
    // Started on the loop thread because the receive buffer and address fields have no lock.
    m_loop.Post([this] { PostReceive(); });
}

void SnmpClient::PostReceive() {
    if (m_socket == INVALID_SOCKET) return;
    for (;;) {
        WSABUF buf{static_cast<ULONG>(m_buffer.size()), m_buffer.data()};
        m_fromLength = sizeof m_from;
        m_flags = 0;
        auto* op = new net::IoOp(m_socket, [this](DWORD e, DWORD n) { OnReceive(e, n); });
        if (WSARecvFrom(m_socket, &buf, 1, nullptr, &m_flags, reinterpret_cast<sockaddr*>(&m_from),
                        &m_fromLength, &op->overlapped, nullptr) == 0 ||
            WSAGetLastError() == WSA_IO_PENDING)
            return;  // the completion comes through the port either way
        // Read before the delete, which could change the thread's last error. A call that failed
        // outright queues no completion, so the operation has to be freed here.
        const int error = WSAGetLastError();
        delete op;
        // A reset reported by an earlier ICMP message, or a datagram larger
        // than the buffer: take the next one.
        if (error == WSAECONNRESET || error == WSAEMSGSIZE) continue;
        QXTRACE("receive not started: error %d", error);
        // Without another try no answer would be read again and all requests would time out; the
        // pause avoids spinning on a lasting error.
        m_loop.After(100, [this] { PostReceive(); });
        return;
    }
}

bool SnmpClient::SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    const int n = sendto(m_socket, reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
    return n == static_cast<int>(bytes.size());
}

SnmpClient::RequestId SnmpClient::Request(const sockaddr_in& to, Message request,
                                          uint32_t attemptMs, uint32_t retries, uint32_t timeoutMs,
                                          Done done) {
    if (m_socket == INVALID_SOCKET) {
        done(BackendResult::kUnreachable, Message());
        return 0;
    }
    timeoutMs = std::max<uint32_t>(timeoutMs, 1);
    retries = std::min<uint32_t>(retries, 10);
    RequestId id;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        do {
            id = m_nextId;
            m_nextId = m_nextId >= 0x7FFFFFFF ? 1 : m_nextId + 1;
        } while (m_pending.count(id));
        request.pdu.requestId = id;
        bytes = EncodeMessage(request);
        Pending& p = m_pending[id];
        p.to = to;
        p.community = request.community;
        p.version = request.version;
        p.bytes = bytes;
        p.attemptsLeft = retries;
        p.attemptMs = std::max<uint32_t>(std::min(attemptMs, timeoutMs), 1);
        p.deadline = net::NetLoop::NowMs() + timeoutMs;
        p.done = std::move(done);
        p.timer = m_loop.After(p.attemptMs, [this, id] { OnAttemptOver(id); });
        ++m_stats.sent;
    }
    // A send that fails (no route) is left to the time-out like a lost
    // datagram: UDP says nothing more reliable.
    if (!SendTo(to, bytes) && net::NetTrace::Admit("SNMP requests not sent"))
        QXTRACE("request %d not sent: error %d", id, WSAGetLastError());
    return id;
}

// Runs `done` on the calling thread before returning true. A timer that has already fired does no
// harm, as OnAttemptOver then finds no entry.
bool SnmpClient::Cancel(RequestId id) {
    Done done;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) return false;
        m_loop.Cancel(it->second.timer);
        done = std::move(it->second.done);
        m_pending.erase(it);
    }
    done(BackendResult::kStopped, Message());
    return true;
}

void SnmpClient::OnAttemptOver(RequestId id) {
    Done done;
    BackendResult result = BackendResult::kTimedOut;
    sockaddr_in to{};
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) return;
        Pending& p = it->second;
        const uint64_t now = net::NetLoop::NowMs();
        if (p.attemptsLeft > 0 && now < p.deadline) {
            --p.attemptsLeft;
            const uint64_t left = p.deadline - now;
            // The last attempt gets all the time left, including what the division in Request
            // rounded away.
            const uint32_t next =
                p.attemptsLeft == 0 ? static_cast<uint32_t>(left)
                                    : std::min<uint32_t>(p.attemptMs, static_cast<uint32_t>(left));
            p.timer = m_loop.After(next, [this, id] { OnAttemptOver(id); });
            to = p.to;
            bytes = p.bytes;
            ++m_stats.sent;
            ++m_stats.retried;
        } else {
            result = p.sawMalformed ? BackendResult::kProtocolError : BackendResult::kTimedOut;
            done = std::move(p.done);
            m_pending.erase(it);
            ++m_stats.timedOut;
        }
    }
    // `done` was filled only if the request ended; otherwise this is a retry, sent from copies
    // because the entry may vanish once the lock is released.
    if (done) {
        done(result, Message());
    } else {
        SendTo(to, bytes);
    }
}

void SnmpClient::OnReceive(DWORD error, DWORD bytes) {
    if (error == 0) {
        Message m;
        const DecodeError de =
            DecodeMessage(reinterpret_cast<const uint8_t*>(m_buffer.data()), bytes, &m);
        Done done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (de != DecodeError::kNone) {
                ++m_stats.malformed;
                // Remembered for every request to that printer: if no good
                // answer follows, it ends as a protocol error, not silence.
                for (auto& [id, p] : m_pending)
                    if (SameEndpoint(p.to, m_from)) p.sawMalformed = true;
            } else {
                auto it = m_pending.find(m.pdu.requestId);
                if (m.pdu.type != PduType::kResponse || it == m_pending.end() ||
                    !SameEndpoint(it->second.to, m_from) || m.community != it->second.community ||
                    m.version != it->second.version) {
                    ++m_stats.unmatched;
                } else {
                    m_loop.Cancel(it->second.timer);
                    done = std::move(it->second.done);
                    m_pending.erase(it);
                    ++m_stats.answered;
                }
            }
        }
        if (de != DecodeError::kNone) {
            char addr[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &m_from.sin_addr, addr, sizeof addr);
            const std::string from = addr + (":" + std::to_string(ntohs(m_from.sin_port)));
            if (net::NetTrace::Admit("undecodable SNMP answers from " + from))
                QXTRACE("undecodable datagram from %s (%s), %lu bytes", from.c_str(),
                        DecodeErrorName(de), static_cast<unsigned long>(bytes));
        }
        if (done) done(BackendResult::kOk, m);
    } else if (error != WSAECONNRESET && error != WSAEMSGSIZE && error != ERROR_MORE_DATA &&
               error != ERROR_PORT_UNREACHABLE) {
        QXTRACE("receive failed: error %lu", static_cast<unsigned long>(error));
    }
    PostReceive();
}

SnmpClient::Stats SnmpClient::stats() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stats s = m_stats;
    // Taken from the table at this moment; the field in m_stats itself is not kept up to date.
    s.pending = m_pending.size();
    return s;
}

}  // namespace zirovu::snmp
