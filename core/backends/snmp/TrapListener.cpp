/*
 * Receives SNMP notifications over UDP and passes them to sinks chosen by the sender's address.
 * The first subscription opens the socket and posts a receive to the loop thread; each good
 * completion decodes the datagram, charges its source's token bucket, answers an accepted inform,
 * runs the sinks and posts the next receive. Removing the last subscription closes the socket and
 * raises the generation, which ends that chain of receives. Subscriptions, buckets and counters
 * share m_mutex, while the receive buffer belongs to the loop thread.
 */
#include "core/backends/snmp/TrapListener.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <utility>

#include "common/Trace.h"
#include "core/backends/netio/NetTrace.h"
#include "core/backends/snmp/SnmpNotification.h"

QX_TRACE_SOURCE("TrapListener");

namespace zirovu::snmp {
namespace {

std::mutex g_listenersMutex;
// Allocated once and not freed, so the map outlives static destructors at exit. Callers hold
// g_listenersMutex.
std::map<std::pair<uint32_t, uint16_t>, TrapListener*>& Listeners() {
    static auto* listeners = new std::map<std::pair<uint32_t, uint16_t>, TrapListener*>();
    return *listeners;
}

std::string AddressText(uint32_t address) {
    in_addr a;
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

TrapListener& TrapListener::ForPort(uint32_t bindAddress, uint16_t port) {
    std::lock_guard<std::mutex> lock(g_listenersMutex);
    // operator[] adds a null entry for a new pair; holding the lock over lookup and creation keeps
    // two callers from making two listeners for it.
    TrapListener*& l = Listeners()[{bindAddress, port}];
    if (!l) l = new TrapListener(bindAddress, port);
    return *l;
}

TrapListener::TrapListener(uint32_t bindAddress, uint16_t port)
    : m_loop(net::NetLoop::Instance()),
      m_bindAddress(bindAddress),
      m_port(port),
      m_buffer(kMaxMessageSize + 1) {}

// Needs m_mutex held. m_socket is set after both bind and Associate succeed, so a failed attempt
// leaves the listener closed and a later Subscribe tries again.
bool TrapListener::OpenLocked(std::string* error) {
    if (m_socket != INVALID_SOCKET) return true;
    SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
        *error = "no UDP socket (" + std::to_string(WSAGetLastError()) + ")";
        return false;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = m_bindAddress;
    at.sin_port = htons(m_port);
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || !m_loop.Associate(s)) {
        *error = "trap port " + std::to_string(m_port) + " not bound (" +
                 std::to_string(WSAGetLastError()) + ")";
        closesocket(s);
        return false;
    }
    m_socket = s;
    const uint64_t generation = ++m_generation;
    // PostReceive locks m_mutex, which the caller holds here, so calling it directly would
    // deadlock; posting it also keeps the buffer on the loop thread.
    m_loop.Post([this, generation] { PostReceive(generation); });
    QXTRACE("listening for traps on %s:%u", AddressText(m_bindAddress).c_str(), m_port);
    return true;
}

void TrapListener::CloseLocked() {
    if (m_socket == INVALID_SOCKET) return;
    closesocket(m_socket);  // the receive in flight completes, aborted
    m_socket = INVALID_SOCKET;
    // A queued PostReceive or an aborted completion that carries the old number now stops at the
    // generation check, even if the port has been opened again since.
    ++m_generation;
    QXTRACE("trap port %u closed", m_port);
}

TrapListener::Token TrapListener::Subscribe(uint32_t source, const Limits& limits, Sink sink,
                                            std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!OpenLocked(error)) return 0;
    const Token token = m_nextToken++;
    Source& s = m_sources[source];
    // Limits come from the first subscriber of an address; later ones share its bucket and their
    // limits are ignored. The bucket starts full, so the default burst lets 100 traps through at
    // once.
    if (s.subscribers.empty()) {
        s.limits = limits;
        s.tokens = limits.burst;
        s.lastRefillMs = net::NetLoop::NowMs();
    }
    s.subscribers.push_back({token, std::move(sink), 0});
    m_tokens[token] = source;
    return token;
}

// Needs m_mutex held for as long as the pointer is used, since adding or removing a subscriber can
// move the vector's elements.
TrapListener::Subscriber* TrapListener::FindLocked(Token token) {
    auto t = m_tokens.find(token);
    if (t == m_tokens.end()) return nullptr;
    auto s = m_sources.find(t->second);
    if (s == m_sources.end()) return nullptr;
    for (Subscriber& sub : s->second.subscribers) {
        if (sub.token == token) return &sub;
    }
    return nullptr;
}

uint64_t TrapListener::Unsubscribe(Token token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Subscriber* sub = FindLocked(token);
    // Read before the erase below, which removes the subscriber this points to.
    const uint64_t dropped = sub ? sub->dropped : 0;
    auto t = m_tokens.find(token);
    if (t == m_tokens.end()) return dropped;
    auto s = m_sources.find(t->second);
    if (s != m_sources.end()) {
        auto& subs = s->second.subscribers;
        subs.erase(std::remove_if(subs.begin(), subs.end(),
                                  [token](const Subscriber& x) { return x.token == token; }),
                   subs.end());
        // The address's bucket and drop count go with its last subscriber: DroppedFrom then gives
        // 0, and a new subscription starts with a full bucket.
        if (subs.empty()) m_sources.erase(s);
    }
    m_tokens.erase(t);
    if (m_tokens.empty()) CloseLocked();
    return dropped;
}

void TrapListener::PostReceive(uint64_t generation) {
    for (;;) {
        SOCKET s;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (generation != m_generation || m_socket == INVALID_SOCKET) return;
            s = m_socket;
        }
        WSABUF buf{static_cast<ULONG>(m_buffer.size()), m_buffer.data()};
        m_fromLength = sizeof m_from;
        m_flags = 0;
        auto* op =
            new net::IoOp(s, [this, generation](DWORD e, DWORD n) { OnReceive(generation, e, n); });
        // Immediate success returns just as a pending receive does, because the completion still
        // comes through the loop and needs op; op is deleted here only when the receive did not
        // start.
        if (WSARecvFrom(s, &buf, 1, nullptr, &m_flags, reinterpret_cast<sockaddr*>(&m_from),
                        &m_fromLength, &op->overlapped, nullptr) == 0 ||
            WSAGetLastError() == WSA_IO_PENDING)
            return;
        const int error = WSAGetLastError();
        delete op;
        // On a UDP socket WSAECONNRESET reports that an earlier send, such as the answer to an
        // inform, found no open port. The socket still works, so the receive is tried again.
        if (error == WSAECONNRESET || error == WSAEMSGSIZE) continue;
        if (error != WSAENOTSOCK) QXTRACE("trap receive not started: error %d", error);
        return;
    }
}

void TrapListener::OnReceive(uint64_t generation, DWORD error, DWORD bytes) {
    if (error != 0) {
        if (error != ERROR_OPERATION_ABORTED && error != WSA_OPERATION_ABORTED &&
            error != WSAECONNRESET && error != ERROR_MORE_DATA && error != WSAEMSGSIZE)
            QXTRACE("trap receive failed: error %lu", static_cast<unsigned long>(error));
        // The generation check in PostReceive decides what follows: the aborted receive of a
        // closed socket ends there, other failures lead to a new receive.
        PostReceive(generation);
        return;
    }
    const sockaddr_in from = m_from;
    Message m;
    const DecodeError de =
        DecodeMessage(reinterpret_cast<const uint8_t*>(m_buffer.data()), bytes, &m);
    std::vector<Sink> sinks;
    bool answer = false;
    SOCKET socket = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.received;
        auto s = m_sources.find(from.sin_addr.s_addr);
        // These cases are sorted out before the bucket is touched, so a malformed datagram uses up
        // no tokens of its address.
        if (de != DecodeError::kNone || !IsNotification(m)) {
            ++m_stats.malformed;
        } else if (s == m_sources.end()) {
            ++m_stats.unknownSource;
        } else {
            Source& src = s->second;
            const uint64_t now = net::NetLoop::NowMs();
            // At 50 a second, 200 ms add 10 tokens; with 95 left that makes 105, cut to the burst
            // of 100. Fractions are kept, so even 1 ms adds 0.05.
            src.tokens = std::min<double>(src.limits.burst,
                                          src.tokens + static_cast<double>(now - src.lastRefillMs) *
                                                           src.limits.ratePerSecond / 1000.0);
            src.lastRefillMs = now;
            if (src.tokens >= 1.0) {
                src.tokens -= 1.0;
                // Copied so that the sinks can run after the lock is released and may call
                // Subscribe or Unsubscribe themselves.
                for (const Subscriber& sub : src.subscribers) sinks.push_back(sub.sink);
                ++m_stats.delivered;
                answer = m.pdu.type == PduType::kInformRequest;
                socket = m_socket;
            } else {
                ++m_stats.dropped;
                ++src.dropped;
                for (Subscriber& sub : src.subscribers) ++sub.dropped;
                ++src.droppedSinceTrace;
                // Drops within a second of the last line add up in droppedSinceTrace and are
                // reported by a later one.
                if (now - src.lastTraceMs >= 1000) {
                    QXTRACE("trap flood from %s: %llu dropped (%llu in all)",
                            AddressText(s->first).c_str(),
                            static_cast<unsigned long long>(src.droppedSinceTrace),
                            static_cast<unsigned long long>(src.dropped));
                    src.droppedSinceTrace = 0;
                    src.lastTraceMs = now;
                }
            }
        }
        if (answer) ++m_stats.informsAnswered;
    }
    if (de != DecodeError::kNone &&
        net::NetTrace::Admit("undecodable datagrams on trap port " + std::to_string(m_port) +
                             " from " + AddressText(from.sin_addr.s_addr)))
        QXTRACE("undecodable datagram on trap port %u from %s (%s)", m_port,
                AddressText(from.sin_addr.s_addr).c_str(), DecodeErrorName(de));
    // Sent before the sinks run, so a slow sink does not delay the acknowledgement.
    if (answer && socket != INVALID_SOCKET) {
        const std::vector<uint8_t> r = EncodeMessage(InformResponse(m));
        sendto(socket, reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()), 0,
               reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
    for (const Sink& sink : sinks) sink(m);
    // Comes last because it reuses the buffer and m_from; until the sinks return, no further
    // datagram is taken from this port.
    PostReceive(generation);
}

TrapListener::Stats TrapListener::stats() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

uint64_t TrapListener::DroppedFor(Token token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Subscriber* sub = FindLocked(token);
    return sub ? sub->dropped : 0;
}

uint64_t TrapListener::DroppedFrom(uint32_t source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto s = m_sources.find(source);
    return s == m_sources.end() ? 0 : s->second.dropped;
}

}  // namespace zirovu::snmp
