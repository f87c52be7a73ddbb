// The thread that notices spooler printers that have gone or changed: every
// interval it runs its check (the core's: ask the printer table for stale
// spooler printers and remove them, which ends their channels). Owned by
// the core application; runs from Start to Stop. The check is its own job:
// it holds no lock of the watch while it runs.
//
// Thread safety: Start and Stop from the owner's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zirovu::core::spooler {

class SpoolerWatch {
  public:
    SpoolerWatch() = default;
    ~SpoolerWatch() { Stop(); }
    SpoolerWatch(const SpoolerWatch&) = delete;
    SpoolerWatch& operator=(const SpoolerWatch&) = delete;

    void Start(uint32_t intervalMs, std::function<void()> check);
    // Returns once the thread has ended (a check that runs is finished first).
    void Stop();

  private:
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

}  // namespace zirovu::core::spooler
