/*
 * Records a backend's events under one mutex and turns its asynchronous calls into blocking ones
 * with a time limit. OnStreamData and OnTrap store what arrives and wake every waiter, and the
 * Wait methods sleep on the same condition variable until their predicate holds or time runs out.
 * DeviceId, Status and Send go through Run instead, which keeps a separate lock and state for each
 * call.
 */
#include "BackendProbe.h"

#include <memory>

namespace zirovu::test {

using Clock = std::chrono::steady_clock;

void BackendProbe::OnStreamData(core::StreamId stream, core::BackendResult result,
                                const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // On any result but kOk the data and length are ignored and only the stream's end is stored; a
    // later end replaces an earlier one. So m_ends never holds kOk.
    if (result == core::BackendResult::kOk)
        m_streams[stream].append(reinterpret_cast<const char*>(data), length);
    else
        m_ends[stream] = result;
    m_cv.notify_all();
}

void BackendProbe::OnTrap(uint32_t trapType, std::vector<uint8_t> data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_traps.push_back({trapType, std::move(data)});
    m_cv.notify_all();
}

template <typename Call>
BackendProbe::Outcome BackendProbe::Run(Call call, uint32_t waitMs) {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        Outcome out;
    };
    // Shared ownership is needed because the completion may still come after Run has timed out and
    // returned; state on the stack would be gone by then.
    auto shared = std::make_shared<Shared>();
    const auto start = Clock::now();
    auto finish = [shared, start](core::BackendResult r, std::vector<uint8_t> bytes, int32_t n) {
        std::lock_guard<std::mutex> lock(shared->m);
        // The first completion fixes the result. Later ones only raise `calls`, which the caller
        // sees if they come before the copy below.
        if (shared->out.calls++ == 0) {
            shared->out.result = r;
            shared->out.bytes = std::move(bytes);
            shared->out.accepted = n;
            shared->out.elapsedMs = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count());
        }
        shared->cv.notify_all();
    };
    // The lock is taken after the call because a completion may run inside it and would block on
    // the mutex. Its notification is not lost, since the wait tests `calls` first.
    call(finish);
    std::unique_lock<std::mutex> lock(shared->m);
    shared->cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [&] { return shared->out.calls > 0; });
    Outcome out = shared->out;
    // After a timeout the result is still the default kStopped, so `calls` == 0 is what tells a
    // timeout from a reported kStopped.
    if (out.calls == 0) out.elapsedMs = waitMs;
    return out;
}

BackendProbe::Outcome BackendProbe::DeviceId(core::PrinterBackend& b, uint32_t timeoutMs,
                                             uint32_t waitMs) {
    return Run(
        [&](auto finish) {
            b.GetDeviceId(timeoutMs, [finish](core::BackendResult r, std::vector<uint8_t> bytes) {
                finish(r, std::move(bytes), 0);
            });
        },
        waitMs);
}

BackendProbe::Outcome BackendProbe::Status(core::PrinterBackend& b, uint32_t timeoutMs,
                                           uint32_t waitMs) {
    return Run(
        [&](auto finish) {
            b.GetStatus(2, timeoutMs, [finish](core::BackendResult r, std::vector<uint8_t> bytes) {
                finish(r, std::move(bytes), 0);
            });
        },
        waitMs);
}

BackendProbe::Outcome BackendProbe::Send(core::PrinterBackend& b, core::StreamId stream,
                                         const std::string& bytes, uint32_t timeoutMs,
                                         uint32_t waitMs) {
    return Run(
        [&](auto finish) {
            b.Send(stream, 2, std::vector<uint8_t>(bytes.begin(), bytes.end()), timeoutMs,
                   [finish](core::BackendResult r, int32_t n) { finish(r, {}, n); });
        },
        waitMs);
}

std::vector<BackendProbe::Trap> BackendProbe::WaitTraps(uint32_t type, size_t count,
                                                        uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto matching = [&] {
        std::vector<Trap> out;
        for (const Trap& t : m_traps)
            if (t.type == type) out.push_back(t);
        return out;
    };
    // On a timeout the matching traps so far are returned, possibly fewer than `count`.
    m_cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                  [&] { return matching().size() >= count; });
    return matching();
}

size_t BackendProbe::TrapCount(uint32_t type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Trap& t : m_traps) n += t.type == type;
    return n;
}

std::string BackendProbe::WaitStream(core::StreamId stream, size_t bytes, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // operator[] adds an empty entry for an unknown stream, so a timeout without data returns an
    // empty string.
    m_cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                  [&] { return m_streams[stream].size() >= bytes || m_ends.count(stream); });
    return m_streams[stream];
}

core::BackendResult BackendProbe::StreamEnd(core::StreamId stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ends.find(stream);
    return it == m_ends.end() ? core::BackendResult::kOk : it->second;
}

bool BackendProbe::WaitStreamEnd(core::StreamId stream, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [&] { return m_ends.count(stream) > 0; });
}

}  // namespace zirovu::test
