// FaultPeer: a small HTTP server in the test process on 127.0.0.1 and a free
// port that misbehaves in one chosen way, for the IPP backend's fault cases.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zirovu::ipp::test {

class FaultPeer {
  public:
    enum class Behaviour {
        kSilent,          // accepts, reads, never answers
        kSlow,            // a valid answer after `delayMs`
        kTrickle,         // a valid answer, one byte every `delayMs`
        kGarbageHttp,     // not HTTP at all
        kHttpError,       // HTTP 500
        kBadIpp,          // HTTP 200, a body that is not IPP
        kTruncatedIpp,    // HTTP 200, the IPP message cut short
        kHugeBody,        // HTTP 200 announcing and sending more than the limit
        kCloseAtOnce,     // accepts and closes without a byte
        kOtherRequestId,  // a valid answer to another request-id than the request's
        kRedirect,        // HTTP `delayMs` (a 3xx) with Location: `location`
    };

    FaultPeer(Behaviour behaviour, unsigned delayMs = 0, std::string location = std::string());
    ~FaultPeer();
    FaultPeer(const FaultPeer&) = delete;
    FaultPeer& operator=(const FaultPeer&) = delete;

    uint16_t Port() const { return m_port; }
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(m_port) + "/ipp/print"; }
    unsigned Connections() const { return m_connections; }

    // A port on 127.0.0.1 where nothing listens.
    static uint16_t ClosedPort();

    // A valid Get-Printer-Attributes answer with this device ID.
    static std::vector<uint8_t> Answer(const std::string& deviceId, uint32_t requestId = 1);

  private:
    void Serve();
    // Returns true iff the connection is to stay open (kept in m_parked)
    // after its thread has ended.
    bool Handle(SOCKET s);

    Behaviour m_behaviour;
    unsigned m_delayMs;
    std::string m_location;
    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_connections{0};
    std::vector<std::thread> m_threads;
    std::mutex m_parkedMutex;
    std::vector<SOCKET> m_parked;  // silent connections, closed at destruction
    std::thread m_acceptor;
};

}  // namespace zirovu::ipp::test
