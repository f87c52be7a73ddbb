/*
 * Runs line printer daemon exchanges over one StreamConnection. Exchange and ReadToEnd store their
 * completion and arm a timer under the lock, then write. The daemon's byte, the end of the stream,
 * the time-out and a failed write all lead to Finish, which takes the completion out under the
 * lock, so that only one of them can run it. m_end records how the connection ended and makes
 * later calls of those two answer at once. Write stays outside this and passes on the stream's own
 * result.
 */
#include "core/backends/lpr/LpdConnection.h"

namespace zirovu::lpr {

using core::BackendResult;
using net::NetLoop;

std::shared_ptr<LpdConnection> LpdConnection::Open(
    const sockaddr_in& to, const sock::StreamConnection::Timeouts& timeouts) {
    std::shared_ptr<LpdConnection> c(new LpdConnection());
    // The stream's callbacks hold the connection weakly; a strong pointer would form a cycle with
    // m_stream and keep both alive.
    std::weak_ptr<LpdConnection> weak = c;
    auto stream = sock::StreamConnection::Open(
        to, timeouts,
        [weak](const uint8_t* d, size_t n) {
            if (auto self = weak.lock()) self->OnData(d, n);
        },
        [weak](BackendResult r) {
            if (auto self = weak.lock()) self->OnEnd(r);
        });
    std::lock_guard<std::mutex> lock(c->m_mutex);
    c->m_stream = std::move(stream);
    return c;
}

LpdConnection::~LpdConnection() {
    if (m_stream) m_stream->Close();
}

uint16_t LpdConnection::SourcePort() {
    std::shared_ptr<sock::StreamConnection> s;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        s = m_stream;
    }
    return s ? s->SourcePort() : 0;
}

void LpdConnection::ArmTimer(uint32_t timeoutMs) {
    // Called with the lock held.
    if (m_timer) NetLoop::Instance().Cancel(m_timer);
    // Cancel may come too late for a callback that has already started. If timer 5 is waiting for
    // the lock while Finish raises m_serial to 6, it finds the mismatch and leaves the next
    // operation alone.
    const uint64_t serial = ++m_serial;
    std::weak_ptr<LpdConnection> weak = shared_from_this();
    m_timer = NetLoop::Instance().After(timeoutMs, [weak, serial] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> l(self->m_mutex);
            if (self->m_serial != serial) return;
            self->m_timer = 0;
        }
        self->Finish(BackendResult::kTimedOut, 0);
    });
}

void LpdConnection::Exchange(std::string bytes, uint32_t timeoutMs, AckDone done) {
    std::shared_ptr<sock::StreamConnection> stream;
    BackendResult end;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        end = m_end;
        if (end == BackendResult::kOk) {
            // The completion and timer are in place before the write starts, because the answer
            // can arrive on the loop thread before Write returns.
            m_ackDone = std::move(done);
            ArmTimer(timeoutMs);
            stream = m_stream;
        }
    }
    // done was moved from only in the kOk branch, so it is still intact here. It runs on the
    // caller's thread, after the lock is released.
    if (end != BackendResult::kOk) return done(end, 0);
    std::weak_ptr<LpdConnection> weak = shared_from_this();
    stream->Write(std::vector<uint8_t>(bytes.begin(), bytes.end()), timeoutMs,
                  [weak](BackendResult r, int32_t) {
                      // A successful write completes nothing yet: the acknowledgement, through
                      // OnData, does that.
                      if (r == BackendResult::kOk) return;
                      if (auto self = weak.lock()) self->Finish(r, 0);
                  });
}

void LpdConnection::Write(std::vector<uint8_t> bytes, uint32_t timeoutMs, WriteDone done) {
    std::shared_ptr<sock::StreamConnection> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream = m_stream;
    }
    // No completion is stored for the daemon's side, so a byte that arrives during a plain Write
    // ends the connection as a protocol error in OnData.
    stream->Write(std::move(bytes), timeoutMs, [done](BackendResult r, int32_t) { done(r); });
}

void LpdConnection::ReadToEnd(std::string command, size_t maxBytes, uint32_t timeoutMs,
                              TextDone done) {
    std::shared_ptr<sock::StreamConnection> stream;
    BackendResult end;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        end = m_end;
        if (end == BackendResult::kOk) {
            m_textDone = std::move(done);
            m_text.clear();
            m_maxText = maxBytes;
            // This timer covers the whole answer; arriving text does not restart it.
            ArmTimer(timeoutMs);
            stream = m_stream;
        }
    }
    if (end != BackendResult::kOk) return done(end, {});
    std::weak_ptr<LpdConnection> weak = shared_from_this();
    stream->Write(std::vector<uint8_t>(command.begin(), command.end()), timeoutMs,
                  [weak](BackendResult r, int32_t) {
                      if (r == BackendResult::kOk) return;
                      if (auto self = weak.lock()) self->Finish(r, 0);
                  });
}

void LpdConnection::OnData(const uint8_t* data, size_t length) {
    bool finish = false;
    BackendResult result = BackendResult::kOk;
    uint8_t ack = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_textDone) {
            // Taking the smaller value first keeps the subtraction from wrapping. With a limit of
            // 100 and 90 bytes held, a block of 30 adds 10 and the rest is dropped, while the wait
            // for the end goes on.
            const size_t room = m_maxText - std::min(m_maxText, m_text.size());
            m_text.append(reinterpret_cast<const char*>(data), std::min(room, length));
            return;
        }
        if (!m_ackDone) {
            // Nothing was asked: a daemon that talks out of turn.
            result = BackendResult::kProtocolError;
            finish = true;
        } else {
            finish = true;
            ack = data[0];
            // A non-zero byte is still kOk here: the refusal reaches the caller as ack. Two or
            // more bytes in one block are a protocol error.
            result = length == 1 ? BackendResult::kOk : BackendResult::kProtocolError;
        }
    }
    if (finish) Finish(result, ack);
}

void LpdConnection::OnEnd(BackendResult result) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before Finish, so that a completion which starts another operation is told of the
        // end.
        m_end = result;
    }
    Finish(result, 0);
}

void LpdConnection::Finish(BackendResult result, uint8_t ack) {
    AckDone ackDone;
    TextDone textDone;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timer) NetLoop::Instance().Cancel(m_timer);
        m_timer = 0;
        ++m_serial;
        ackDone = std::move(m_ackDone);
        textDone = std::move(m_textDone);
        // A moved-from std::function has an unspecified state, and OnData tests these two to tell
        // what is awaited, so they are cleared explicitly.
        m_ackDone = nullptr;
        m_textDone = nullptr;
        text.swap(m_text);
        // Keeps the first failure; a later Close does not replace it with kStopped.
        if (result != BackendResult::kOk && m_end == BackendResult::kOk) m_end = result;
    }
    if (result != BackendResult::kOk && m_stream) m_stream->Close(result, true);
    // Run without the lock, since a completion may start the next Exchange, which takes it again.
    if (ackDone) ackDone(result, ack);
    // A queue state ends with the connection: the daemon's close is its end.
    if (textDone)
        textDone(result == BackendResult::kBroken ? BackendResult::kOk : result, std::move(text));
}

void LpdConnection::Close() {
    Finish(BackendResult::kStopped, 0);
}

void LpdConnection::CloseGracefully(uint32_t waitMs) {
    if (!m_stream) return;
    m_stream->Shutdown();
    // The connection lives until the daemon closes it (OnEnd) or the wait
    // is over; the timer holds it.
    auto self = shared_from_this();
    // The timer's id is not put in m_timer, where the next Finish would cancel it and drop the
    // reference that keeps the destructor from closing the stream early.
    NetLoop::Instance().After(waitMs, [self] { self->Close(); });
}

}  // namespace zirovu::lpr
