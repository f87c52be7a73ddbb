/*
 * Runs delayed tasks one after another on a single thread. After files them by due time under
 * m_lock, Loop takes them from the front, and m_changed wakes it for a new earliest task or a
 * stop. Once stopped, the queue refuses tasks until Start clears m_stop.
 */
#include "core/engine/TimerQueue.h"

namespace zirovu::core {

void TimerQueue::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Loop(); });
}

void TimerQueue::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    // Joins without m_lock, which Loop needs to leave; a task already running finishes first.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_tasks.clear();
}

void TimerQueue::After(uint32_t ms, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop) return;
        auto added = m_tasks.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(task));
        // The thread sleeps until the earliest task: only a new earliest
        // changes when it must wake.
        if (added != m_tasks.begin()) return;
    }
    m_changed.notify_all();
}

void TimerQueue::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        if (m_tasks.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto due = m_tasks.begin()->first;
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        auto task = std::move(m_tasks.begin()->second);
        m_tasks.erase(m_tasks.begin());
        // Unlocked so that the task may itself call After, which takes the same lock.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace zirovu::core
