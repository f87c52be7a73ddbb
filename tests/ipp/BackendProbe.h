// Drives a PrinterBackend from a test as the core would: records the events
// it raises, and turns its completion callbacks into waitable results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"

namespace zirovu::ipp::test {

// Keeps traps in arrival order under one mutex, so the backend may raise them from its own threads
// while the test thread waits or counts. Stream data is dropped. Clear belongs between waits, not
// during one, since a running WaitFor keeps its index into the list.
class RecordingEvents : public core::BackendEvents {
  public:
    struct Event {
        uint32_t type;
        std::vector<uint8_t> data;
    };
    void OnStreamData(core::StreamId, core::BackendResult, const uint8_t*, size_t) override {}
    void OnTrap(uint32_t trapType, std::vector<uint8_t> data) override {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.push_back(Event{trapType, std::move(data)});
        m_changed.notify_all();
    }
    // Waits until a trap of `type` arrives for which `match` is true, beyond
    // the first `skip` events; returns its data or nothing.
    template <typename Match>
    bool WaitFor(uint32_t type, unsigned timeoutMs, Match match,
                 std::vector<uint8_t>* data = nullptr) {
        std::unique_lock<std::mutex> g(m_mutex);
        // The scan starts at the first recorded event, so a trap that arrived before the call
        // matches too, and a second call with the same arguments finds the same one again.
        size_t seen = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (; seen < m_events.size(); ++seen) {
                // `match` runs with the mutex held, so it must not call Count or Clear, which lock
                // the same mutex.
                if (m_events[seen].type == type && match(m_events[seen].data)) {
                    if (data != nullptr) *data = m_events[seen].data;
                    return true;
                }
            }
            // A trap stored just as the time runs out leaves `seen` below the size, so it still
            // gets one more scan before the wait gives up.
            if (m_changed.wait_until(g, end) == std::cv_status::timeout && seen == m_events.size())
                return false;
        }
    }
    size_t Count(uint32_t type) const {
        std::lock_guard<std::mutex> g(m_mutex);
        size_t n = 0;
        for (const Event& e : m_events) n += e.type == type ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_mutex);
        m_events.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// One completion of a backend operation.
class Completion {
  public:
    core::PrinterBackend::BytesDone Callback() {
        // The callback holds a plain pointer to this object, so the Completion must outlive the
        // operation. A repeated call overwrites the result and raises m_calls, which lets tests
        // check for exactly one completion.
        return [this](core::BackendResult r, std::vector<uint8_t> bytes) {
            std::lock_guard<std::mutex> g(m_mutex);
            ++m_calls;
            m_result = r;
            m_bytes = std::move(bytes);
            m_at = std::chrono::steady_clock::now();
            m_done.notify_all();
        };
    }
    bool Wait(unsigned timeoutMs) {
        std::unique_lock<std::mutex> g(m_mutex);
        // The predicate also covers a completion that came before the wait began.
        return m_done.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_calls > 0; });
    }
    bool Done() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls > 0;
    }
    int Calls() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_calls;
    }
    core::BackendResult Result() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_result;
    }
    std::vector<uint8_t> Bytes() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_bytes;
    }
    std::string Text() const {
        // One copy is taken first, because two Bytes() calls would give iterators of two different
        // vectors.
        const auto b = Bytes();
        return std::string(b.begin(), b.end());
    }
    std::chrono::steady_clock::time_point At() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_at;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    int m_calls = 0;
    // This is also what Result() gives before any completion, so check Wait or Done first.
    core::BackendResult m_result = core::BackendResult::kOk;
    std::vector<uint8_t> m_bytes;
    std::chrono::steady_clock::time_point m_at;
};

}  // namespace zirovu::ipp::test
