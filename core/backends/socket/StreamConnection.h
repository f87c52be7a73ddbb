// StreamConnection: one TCP connection to a printer's raw port, driven by
// overlapped I/O on the NetLoop: ConnectEx, a queue of writes (WSASend, one
// at a time, each with its own time-out) and one receive always in flight.
// Every event of the connection runs on the loop thread. Reading stops
// while the connection is paused (no receive is in flight, so the peer's
// TCP window closes and the printer waits) and starts again on Resume. It
// ends once, with
// a result: kUnreachable (refused, no route), kTimedOut (connect, write or
// idle time-out), kBroken (the peer closed or reset it), kStopped (closed
// here); then queued writes fail and later writes get kBroken.
//
// Thread safety: every method may be called from any thread; the handlers
// run on the loop thread with no lock of the connection held.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/backend/PrinterBackend.h"
#include "core/backends/netio/NetLoop.h"

namespace zirovu::sock {

class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
  public:
    struct Timeouts {
        uint32_t connectMs = 5000;
        uint32_t idleMs = 0;  // 0: none
        size_t maxQueuedBytes = 4u << 20;
        // Local ports to connect from, tried in turn from a rotating start
        // (an LPD wants one of 721-731); when none is free or allowed, any
        // port. 0: any port.
        uint16_t sourcePortFirst = 0;
        uint16_t sourcePortLast = 0;
    };
    using OnData = std::function<void(const uint8_t* data, size_t length)>;
    using OnEnd = std::function<void(core::BackendResult)>;
    using SendDone = core::PrinterBackend::SendDone;

    static std::shared_ptr<StreamConnection> Open(const sockaddr_in& to, const Timeouts& timeouts,
                                                  OnData onData, OnEnd onEnd);

    // Queues bytes; done runs once: kOk with the count when all are
    // written, else the connection's end result (or kLimit when the queue is
    // full, kBroken when it had ended already).
    void Write(std::vector<uint8_t> bytes, uint32_t timeoutMs, SendDone done);
    // Ends the connection with `result` (kStopped by default); the handlers
    // are not called afterwards if `silent`.
    void Close(core::BackendResult result = core::BackendResult::kStopped, bool silent = true);
    // Ends the connection gracefully: what is queued is still written (each
    // write within its time-out), then the socket is closed with a FIN, so
    // the printer gets every byte before the end. The handlers are not
    // called afterwards.
    void Finish();
    bool Ended();
    // Stops reading after the receive in flight (whose bytes still arrive
    // through onData), until Resume. Both return at once; a Resume without
    // a Pause, or on an ended connection, does nothing.
    void Pause();
    void Resume();
    // Tells the peer that nothing more comes (a half close): its reads end
    // while the connection stays open for what it still sends, and its end.
    void Shutdown();
    // The local port the connection was made from (0 before it is bound).
    uint16_t SourcePort();

  private:
    StreamConnection(const Timeouts& timeouts, OnData onData, OnEnd onEnd);
    void Start(const sockaddr_in& to);
    bool BindSource(SOCKET s);
    void OnConnected(DWORD error);
    void PostReceive();
    void OnReceived(DWORD error, DWORD bytes);
    void WriteNextLocked(std::vector<std::function<void()>>& after);
    void OnWritten(DWORD error, DWORD bytes);
    void EndLocked(core::BackendResult result, std::vector<std::function<void()>>& after,
                   bool graceful = false);
    // After Finish: closes gracefully once nothing is queued or being written.
    void FinishIfDrainedLocked(std::vector<std::function<void()>>& after);
    void TouchLocked();
    static void Run(std::vector<std::function<void()>>& after);

    struct Pending {
        std::vector<uint8_t> bytes;
        size_t written = 0;
        SendDone done;
        net::NetLoop::TimerId timer = 0;
        uint64_t serial = 0;
    };

    net::NetLoop& m_loop;
    const Timeouts m_timeouts;
    OnData m_onData;
    OnEnd m_onEnd;

    std::mutex m_mutex;  // guards everything below
    SOCKET m_socket = INVALID_SOCKET;
    uint16_t m_sourcePort = 0;
    bool m_connected = false;
    bool m_ended = false;
    bool m_silent = false;
    bool m_finishing = false;
    bool m_writing = false;
    bool m_receiving = false;   // a WSARecv is in flight
    bool m_delivering = false;  // onData is reading m_buffer
    bool m_paused = false;
    core::BackendResult m_result = core::BackendResult::kOk;
    std::deque<Pending> m_queue;
    size_t m_queuedBytes = 0;
    uint64_t m_nextSerial = 1;
    net::NetLoop::TimerId m_connectTimer = 0;
    net::NetLoop::TimerId m_idleTimer = 0;
    uint64_t m_lastActivity = 0;
    std::vector<char> m_buffer;
};

}  // namespace zirovu::sock
