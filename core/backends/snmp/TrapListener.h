// TrapListener: one UDP socket per trap port, shared by every SNMP printer
// that listens on that port. A datagram is decoded once; v1 traps, SNMPv2
// notifications and informs from an address that a printer subscribed go to
// that printer's sinks; an inform is answered (only when it is accepted, so
// that its sender repeats a dropped one). Each source address has a token
// bucket: traps beyond its rate are dropped, counted (for the address, and
// for each subscriber of it: the printers that lost them) and traced (one
// line a second at most), so a flood from one printer costs the others
// nothing but the decoding.
//
// Thread safety: every method may be called from any thread; sinks run on
// the NetLoop thread, with no lock of the listener held.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/backends/netio/NetLoop.h"
#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::snmp {

class TrapListener {
  public:
    using Sink = std::function<void(const Message&)>;
    using Token = uint64_t;

    struct Limits {
        uint32_t ratePerSecond = 50;  // sustained traps a second from one address
        uint32_t burst = 100;         // traps taken at once before the rate applies
    };

    struct Stats {
        uint64_t received = 0;   // datagrams
        uint64_t delivered = 0;  // notifications handed to sinks
        uint64_t dropped = 0;    // over the rate of their address
        uint64_t unknownSource = 0;
        uint64_t malformed = 0;
        uint64_t informsAnswered = 0;
    };

    // The listener of a port (bindAddress in network order, e.g. INADDR_ANY
    // or 127.0.0.1), made on first use and kept for the process's life; its
    // socket is open while it has subscribers.
    static TrapListener& ForPort(uint32_t bindAddress, uint16_t port);

    // Delivers notifications from `source` (network order) to `sink`.
    // Returns 0 with *error set when the port cannot be bound.
    Token Subscribe(uint32_t source, const Limits& limits, Sink sink, std::string* error);
    // Returns how many traps the subscription lost over its address's rate.
    uint64_t Unsubscribe(Token token);

    Stats stats();
    // Dropped traps from one address.
    uint64_t DroppedFrom(uint32_t source);
    // Traps that reached the subscription's address while it was
    // subscribed and were dropped over the address's rate.
    uint64_t DroppedFor(Token token);
    uint16_t port() const { return m_port; }

  private:
    TrapListener(uint32_t bindAddress, uint16_t port);
    ~TrapListener() = delete;

    struct Subscriber {
        Token token;
        Sink sink;
        uint64_t dropped = 0;
    };
    Subscriber* FindLocked(Token token);
    struct Source {
        Limits limits;
        double tokens = 0;
        uint64_t lastRefillMs = 0;
        uint64_t dropped = 0;
        uint64_t droppedSinceTrace = 0;
        uint64_t lastTraceMs = 0;
        std::vector<Subscriber> subscribers;
    };

    bool OpenLocked(std::string* error);
    void CloseLocked();
    void PostReceive(uint64_t generation);
    void OnReceive(uint64_t generation, DWORD error, DWORD bytes);

    net::NetLoop& m_loop;
    const uint32_t m_bindAddress;
    const uint16_t m_port;
    std::mutex m_mutex;  // guards everything below except the receive buffer
    SOCKET m_socket = INVALID_SOCKET;
    uint64_t m_generation = 0;  // counts opens: a stale receive does not re-post
    std::map<uint32_t, Source> m_sources;
    std::map<Token, uint32_t> m_tokens;
    Token m_nextToken = 1;
    Stats m_stats;

    std::vector<char> m_buffer;  // the receive in flight (loop thread only)
    sockaddr_in m_from{};
    int m_fromLength = 0;
    DWORD m_flags = 0;
};

}  // namespace zirovu::snmp
