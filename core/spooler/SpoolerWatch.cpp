/*
 * Runs a callback on a worker thread after each interval, waiting on a condition variable so that
 * Stop can cut the wait short.
 */
#include "core/spooler/SpoolerWatch.h"

#include <chrono>

namespace zirovu::core::spooler {

void SpoolerWatch::Start(uint32_t intervalMs, std::function<void()> check) {
    Stop();
    m_stop = false;
    m_thread = std::thread([this, intervalMs, check = std::move(check)] {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                [this] { return m_stop; })) {
            lock.unlock();
            check();
            lock.lock();
        }
    });
}

void SpoolerWatch::Stop() {
    {
        // Setting the flag under the lock keeps the notification from falling between the thread's
        // test and its wait.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace zirovu::core::spooler
