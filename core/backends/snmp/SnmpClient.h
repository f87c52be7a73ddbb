// SnmpClient: the process's one UDP socket for SNMP requests. Every SNMP
// printer sends through it; answers are matched to their request by request
// id, by the address they come from and by the request's community and
// version (a forged answer that guessed the id is still not taken), so one
// receive operation on the
// NetLoop serves any number of printers. Each request is sent again after
// its share of the time-out (a bounded number of retries) and completes
// exactly once: with the response, kTimedOut, kProtocolError (only
// undecodable datagrams came back from the printer's address) or kStopped.
//
// Thread safety: every method may be called from any thread; completions
// run on the NetLoop thread (or on the caller's when the request cannot be
// sent at all).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/backend/PrinterBackend.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::snmp {

class SnmpClient {
  public:
    using Done = std::function<void(core::BackendResult, const Message& response)>;
    using RequestId = int32_t;

    struct Stats {
        uint64_t sent = 0;  // datagrams, retries included
        uint64_t retried = 0;
        uint64_t answered = 0;
        uint64_t timedOut = 0;
        uint64_t malformed = 0;  // datagrams that did not decode
        uint64_t unmatched = 0;  // answers to no pending request, from elsewhere, or
                                 // with another community or version
        size_t pending = 0;
    };

    // The process's client, made on first use and kept for the process's
    // life (its socket is shared by every printer).
    static SnmpClient& Instance();

    // Sends `request` (its request id is chosen here) to `to`; each attempt
    // waits attemptMs for the answer, and up to `retries` repetitions follow,
    // all inside timeoutMs. Returns the request id, or 0 when done already
    // ran.
    RequestId Request(const sockaddr_in& to, Message request, uint32_t attemptMs, uint32_t retries,
                      uint32_t timeoutMs, Done done);
    // Ends a request with kStopped; false when it had completed already.
    bool Cancel(RequestId id);

    Stats stats();

  private:
    SnmpClient();
    ~SnmpClient() = delete;

    struct Pending {
        sockaddr_in to{};
        std::string community;
        int32_t version = 0;
        std::vector<uint8_t> bytes;
        uint32_t attemptsLeft = 0;
        uint32_t attemptMs = 0;
        uint64_t deadline = 0;
        bool sawMalformed = false;
        net::NetLoop::TimerId timer = 0;
        Done done;
    };

    void PostReceive();
    void OnReceive(DWORD error, DWORD bytes);
    void OnAttemptOver(RequestId id);
    bool SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes);

    net::NetLoop& m_loop;
    SOCKET m_socket = INVALID_SOCKET;
    std::mutex m_mutex;  // guards the pending table and the counters
    std::unordered_map<RequestId, Pending> m_pending;
    RequestId m_nextId = 1;
    Stats m_stats;

    // The one receive operation in flight (only the loop thread touches it).
    std::vector<char> m_buffer;
    sockaddr_in m_from{};
    int m_fromLength = 0;
    DWORD m_flags = 0;
};

// The same address and port.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace zirovu::snmp
