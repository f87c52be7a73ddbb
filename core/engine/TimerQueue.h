// Work to run later on one thread of its own: delayed answers and
// periodic traps.
//
// Thread safety: After may be called from any thread, also from inside a
// task; Start and Stop from one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zirovu::core {

class TimerQueue {
  public:
    TimerQueue() = default;
    ~TimerQueue() { Stop(); }
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    void Start();
    // Ends the thread; tasks not yet due are dropped.
    void Stop();
    // Runs `task` about ms milliseconds from now (tasks due at the same
    // time run in the order they were given).
    void After(uint32_t ms, std::function<void()> task);

  private:
    using Clock = std::chrono::steady_clock;
    void Loop();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::multimap<Clock::time_point, std::function<void()>> m_tasks;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace zirovu::core
