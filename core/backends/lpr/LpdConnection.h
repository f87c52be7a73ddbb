// LpdConnection: one TCP connection to a line printer daemon, as RFC 1179
// speaks it: a line or a file goes out, then one acknowledgement byte comes
// back (0: accepted, anything else: refused) before the next may go; or a
// queue-state command whose answer is the text up to the connection's end.
// Made on a StreamConnection (the NetLoop's overlapped I/O); each wait has
// its own time-out.
//
// One operation at a time: a caller starts the next from the completion of
// the one before. Every completion runs once, on the loop thread (or on the
// caller's when the connection had already ended), with no lock held.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/socket/StreamConnection.h"

namespace zirovu::lpr {

class LpdConnection : public std::enable_shared_from_this<LpdConnection> {
  public:
    // kOk with the acknowledgement byte, or how the connection ended
    // (kUnreachable, kTimedOut, kBroken when the daemon closed it,
    // kProtocolError when it sent more than one byte).
    using AckDone = std::function<void(core::BackendResult, uint8_t ack)>;
    using WriteDone = std::function<void(core::BackendResult)>;
    using TextDone = std::function<void(core::BackendResult, std::string text)>;

    static std::shared_ptr<LpdConnection> Open(const sockaddr_in& to,
                                               const sock::StreamConnection::Timeouts& timeouts);
    ~LpdConnection();

    // Writes `bytes` and waits up to timeoutMs for the acknowledgement.
    void Exchange(std::string bytes, uint32_t timeoutMs, AckDone done);
    // Writes `bytes` and expects nothing back (part of a file; the file's
    // last part goes through Exchange).
    void Write(std::vector<uint8_t> bytes, uint32_t timeoutMs, WriteDone done);
    // Writes a queue-state command and collects the answer (at most
    // maxBytes) until the daemon closes the connection.
    void ReadToEnd(std::string command, size_t maxBytes, uint32_t timeoutMs, TextDone done);
    // Ends the connection; a pending completion gets kStopped.
    void Close();
    // Ends the connection the way the daemon keeps a job: a half close, then
    // the daemon's own close (at most waitMs), never a reset, which makes
    // BSD lpd throw away the job's last data file.
    void CloseGracefully(uint32_t waitMs);

    uint16_t SourcePort();

  private:
    LpdConnection() = default;
    void OnData(const uint8_t* data, size_t length);
    void OnEnd(core::BackendResult result);
    void Finish(core::BackendResult result, uint8_t ack);
    void ArmTimer(uint32_t timeoutMs);

    std::shared_ptr<sock::StreamConnection> m_stream;
    std::mutex m_mutex;  // guards everything below
    AckDone m_ackDone;
    TextDone m_textDone;
    std::string m_text;
    size_t m_maxText = 0;
    net::NetLoop::TimerId m_timer = 0;
    uint64_t m_serial = 0;  // of the operation the timer belongs to
    core::BackendResult m_end = core::BackendResult::kOk;
};

}  // namespace zirovu::lpr
