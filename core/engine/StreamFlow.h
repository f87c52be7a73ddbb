// StreamFlow: which printer streams are paused because their client's
// delivery queue is full. Data of a stream are never given up for room:
// once a client's queue holds more than the high-water mark after a burst
// of a stream, that stream is paused (its backend stops reading, and the
// printer's transport holds the printer back); once the queue has drained
// to the low-water mark, every stream paused for that client is resumed.
// The marks leave room below the queue's limit for answers and for the
// bursts already read when the pause takes effect.
//
// The queue's size is read through `queued` inside this object's lock, both
// when a burst asks whether to pause and when a delivery asks whether to
// resume: a drain that happens between a burst's post and its question is
// seen by the question, so a pause is never left without a delivery after
// it to end it.
//
// The backend's pause and resume run with this object's lock held, so that
// they reach the backend in the order they were decided here (a resume
// overtaking the pause it ends would leave the stream paused for good).
//
// Thread safety: every method from any thread. `queued` and the pause and
// resume actions are called with this object's lock held; they return at
// once and do not call back into it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/PrinterTable.h"

namespace zirovu::core {

class StreamFlow {
  public:
    using QueuedBytes = std::function<size_t(const std::string& client)>;
    struct Paused {
        PrinterPtr printer;
        StreamId stream = 0;
    };

    StreamFlow(size_t highWater, size_t lowWater, QueuedBytes queued);

    using Action = std::function<void(const Paused&)>;

    // After a burst of `stream` was queued for `client`: when the queue is
    // above the high-water mark and the stream is not paused yet, remembers
    // it, runs `pause` and returns true.
    bool PauseAfterBurst(const std::string& client, const PrinterPtr& printer, StreamId stream,
                         const Action& pause);
    // After a delivery to `client`: once its queue is at the low-water mark,
    // runs `resume` for each of its paused streams and forgets them.
    // Returns how many were resumed.
    size_t ResumeDrained(const std::string& client, const Action& resume);
    // The client went away: its streams are closed, nothing resumes.
    void Forget(const std::string& client);
    // Streams paused now, and pauses since the start (status report).
    size_t PausedCount() const;
    size_t PauseTotal() const;

    size_t HighWater() const { return m_highWater; }
    size_t LowWater() const { return m_lowWater; }

  private:
    const size_t m_highWater;
    const size_t m_lowWater;
    QueuedBytes m_queued;
    mutable std::mutex m_lock;
    std::map<std::string, std::vector<Paused>> m_paused;  // by client
    size_t m_pauseTotal = 0;
};

}  // namespace zirovu::core
