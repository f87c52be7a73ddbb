// The floors the library is measured against, each a client in this process
// and a peer process that is this same program (BenchHarness's PeerProcess):
//
//   RawRoundTrip    request and reply through two mailboxes by hand
//                   (RawMailbox), one thread on each side
//   RawStream       a peer writes N records into our mailbox by hand as fast
//                   as the protocol lets it; we read them
//   EventPingPong   two named auto-reset events, set and waited for in turn
//   PipeRoundTrip   a message-mode named pipe, WriteFile then ReadFile, as a
//                   Windows developer might connect two processes instead
//
// RunFloorPeer is the peer side of all of them.
//
// Thread safety: each client object is used by one thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "RawMailbox.h"

namespace zirovu::bench {

// Runs the peer of a floor; returns its exit code, or -1 for a kind that is
// not a floor's.
int RunFloorPeer(const PeerArguments& peer);

class RawRoundTrip {
  public:
    // The peer's mailbox takes `peerCapacity` bytes, ours `ownCapacity`; the
    // peer answers every record with a record of `replyLength` bytes (0: the
    // record itself).
    bool Start(uint32_t peerCapacity, uint32_t ownCapacity, uint32_t replyLength);
    // One request of `length` bytes and its reply. Returns true iff the reply came.
    bool RoundTrip(const uint8_t* record, uint32_t length);

  private:
    std::string m_peerName;
    RawMailbox m_own;
    PeerProcess m_peer;
    uint32_t m_replyLength = 0;
};

class RawStream {
  public:
    // Our mailbox, for records of up to `capacity` bytes.
    bool Create(uint32_t capacity);
    // A peer writes `count` records of `length` bytes; returns the
    // microseconds from its start signal until we have read the last one,
    // or a negative value on failure. *fullWaits: the peer's 20 ms pauses.
    double Run(int count, uint32_t length, int* fullWaits);

  private:
    std::string m_name;
    RawMailbox m_own;
};

class EventPingPong {
  public:
    bool Start();
    void RoundTrip();
    ~EventPingPong();

  private:
    HANDLE m_ping = nullptr;
    HANDLE m_pong = nullptr;
    PeerProcess m_peer;
};

class PipeRoundTrip {
  public:
    // The peer answers each message with one of `replyLength` bytes.
    bool Start(uint32_t replyLength);
    // Writes one message and reads the reply. Returns true iff it came whole.
    bool RoundTrip(const uint8_t* message, uint32_t length);
    ~PipeRoundTrip();

  private:
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    std::vector<uint8_t> m_reply;
    uint32_t m_replyLength = 0;
    PeerProcess m_peer;
};

}  // namespace zirovu::bench
