/*
 * Serves deliberately bad HTTP and IPP answers on a loopback port. The constructor opens the
 * listener and starts an acceptor thread, which gives each accepted connection a thread of its own
 * running Handle. Unless it closes at once, Handle reads the request for its IPP request-id,
 * builds a valid answer with it, and then sends, delays, cuts or replaces that answer as the
 * chosen behaviour says. Its return value decides who closes the socket: the connection's thread,
 * or the destructor for sockets parked in m_parked.
 */
#include "FaultPeer.h"

#include <ws2tcpip.h>

#include <mutex>

#include "core/backends/ipp/IppMessage.h"

namespace zirovu::ipp::test {
namespace {

struct WinsockUp {
    WinsockUp() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};

// Binding to port 0 lets the system choose a free port, which getsockname reads back, so several
// peers can run side by side. On failure *port keeps its old value.
SOCKET Listener(uint16_t* port) {
    // Runs once per process, at the first call, so Winsock is up even when ClosedPort is called
    // before a peer exists.
    static WinsockUp up;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// send may take only part of the bytes, so the loop goes on from off. A failure just ends it,
// since a client may hang up early, as on a time-out.
void SendAll(SOCKET s, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const int n = send(s, bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// The announced length is separate from the body so that kHugeBody can send the head alone and
// stream the body afterwards.
std::string HttpOk(const std::vector<uint8_t>& body, size_t announced) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(announced) + "\r\nConnection: close\r\n\r\n" +
           std::string(body.begin(), body.end());
}

// Reads the request head and enough of its body to hold the IPP request-id
// (its first 8 bytes), which may come in a segment of its own after the head;
// returns that request-id (0 when it did not arrive within the read time-out).
uint32_t ReadRequest(SOCKET s) {
    char buf[4096];
    // This limits one recv, not the whole request.
    DWORD ms = 300;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    std::string got;
    for (;;) {
        const size_t head = got.find("\r\n\r\n");
        if (head != std::string::npos && got.size() >= head + 4 + 8) break;
        const int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    const size_t body = got.find("\r\n\r\n");
    if (body == std::string::npos || got.size() < body + 4 + 8) return 0;
    // Skips the blank line's 4 bytes, then version and operation (2 + 2 bytes). The id is
    // big-endian: 00 00 01 02 gives 258.
    const auto* id = reinterpret_cast<const unsigned char*>(got.data() + body + 4 + 4);
    return (uint32_t{id[0]} << 24) | (uint32_t{id[1]} << 16) | (uint32_t{id[2]} << 8) | id[3];
}

}  // namespace

std::vector<uint8_t> FaultPeer::Answer(const std::string& deviceId, uint32_t requestId) {
    Message m;
    m.code = kSuccessfulOk;
    m.requestId = requestId;
    m.groups.push_back(Group{kOperationGroup,
                             {Attribute{"attributes-charset", {Value::Text(kCharset, "utf-8")}}}});
    m.groups.push_back(Group{kPrinterGroup,
                             {Attribute{"printer-device-id", {Value::Text(kText, deviceId)}},
                              Attribute{"printer-state", {Value::Integer(kEnum, 3)}}}});
    std::vector<uint8_t> bytes;
    EncodeMessage(m, &bytes);
    return bytes;
}

uint16_t FaultPeer::ClosedPort() {
    uint16_t port = 0;
    SOCKET s = Listener(&port);
    closesocket(s);  // nothing listens there now
    return port;
}

FaultPeer::FaultPeer(Behaviour behaviour, unsigned delayMs, std::string location)
    : m_behaviour(behaviour), m_delayMs(delayMs), m_location(std::move(location)) {
    m_listen = Listener(&m_port);
    m_acceptor = std::thread([this] { Serve(); });
}

FaultPeer::~FaultPeer() {
    // The order matters. m_stop cuts pauses and long sends short, and closing the listener makes
    // accept fail, which ends Serve. Once the acceptor is joined, m_threads no longer grows; once
    // those threads are joined, nothing adds to m_parked, so it is read without the lock.
    m_stop = true;
    closesocket(m_listen);
    m_acceptor.join();
    for (auto& t : m_threads) t.join();
    for (SOCKET s : m_parked) closesocket(s);
}

void FaultPeer::Serve() {
    for (;;) {
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        // Counted before the connection's thread starts, so a client that has its answer is
        // already in Connections().
        ++m_connections;
        m_threads.emplace_back([this, s] {
            if (!Handle(s)) closesocket(s);
        });
    }
}

bool FaultPeer::Handle(SOCKET s) {
    auto pause = [this](unsigned ms) {
        // Sleeps in 10 ms steps so that the destructor's join need not wait out a long delay.
        for (unsigned waited = 0; waited < ms && !m_stop; waited += 10) Sleep(10);
    };
    if (m_behaviour == Behaviour::kCloseAtOnce) return false;
    const uint32_t requestId = ReadRequest(s);
    const std::vector<uint8_t> answer = Answer("MFG:Fault;MDL:Peer;", requestId);
    switch (m_behaviour) {
        case Behaviour::kSilent: {
            // Held open without a thread, so that a benchmark's thread
            // count shows the backend's threads only.
            std::lock_guard<std::mutex> g(m_parkedMutex);
            m_parked.push_back(s);
            return true;
        }
        case Behaviour::kSlow:
            pause(m_delayMs);
            if (!m_stop) SendAll(s, HttpOk(answer, answer.size()));
            return false;
        case Behaviour::kTrickle: {
            const std::string all = HttpOk(answer, answer.size());
            for (char c : all) {
                if (m_stop) return false;
                SendAll(s, std::string(1, c));
                pause(m_delayMs);
            }
            return false;
        }
        case Behaviour::kGarbageHttp:
            SendAll(s, "\x01\x02 this is no HTTP at all\r\n\r\n\x7f\x7f\r\n");
            return false;
        case Behaviour::kHttpError:
            SendAll(s,
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
                    "Connection: close\r\n\r\n");
            return false;
        case Behaviour::kBadIpp:
            SendAll(s,
                    HttpOk(std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', 0, 1, 2, 3, 4}, 11));
            return false;
        case Behaviour::kTruncatedIpp: {
            // The last 5 bytes are the printer-state value (4) and the end-of-attributes tag (1).
            // Content-Length matches the cut body, so only the IPP is short, not the HTTP.
            std::vector<uint8_t> cut(answer.begin(), answer.end() - 5);
            SendAll(s, HttpOk(cut, cut.size()));
            return false;
        }
        case Behaviour::kHugeBody: {
            // 3 MiB, sent below as 48 blocks of 65536 bytes.
            const size_t size = 3u << 20;
            SendAll(s, HttpOk({}, size));
            const std::string block(65536, '\x02');
            for (size_t sent = 0; sent < size && !m_stop; sent += block.size()) SendAll(s, block);
            return false;
        }
        case Behaviour::kCloseAtOnce:
            return false;
        case Behaviour::kOtherRequestId: {
            const std::vector<uint8_t> other = Answer("MFG:Forged;MDL:Answer;", requestId + 1);
            SendAll(s, HttpOk(other, other.size()));
            return false;
        }
        case Behaviour::kRedirect:
            SendAll(s, "HTTP/1.1 " + std::to_string(m_delayMs) + " Moved\r\nLocation: " +
                           m_location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
    }
    return false;
}

}  // namespace zirovu::ipp::test
