/*
 * Gives each key its own task queue and lets worker threads take keys, not tasks, from m_ready. A
 * key stands there at most once and is absent while its task runs, which keeps its tasks in order;
 * TaskEnded puts it back or erases it. m_lock guards the queues, and tasks run without it, so they
 * may post.
 */
#include "core/engine/KeyedWork.h"

namespace zirovu::core {

void KeyedWork::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    for (uint32_t i = 0; i < m_threadCount; ++i) m_threads.emplace_back([this] { Loop(); });
}

void KeyedWork::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    // Joined without the lock, which a worker needs to finish its task. A task must not call Stop,
    // or a worker would join itself.
    for (auto& t : m_threads) t.join();
    m_threads.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    m_queues.clear();
    m_ready.clear();
}

bool KeyedWork::Post(uint64_t key, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stop) return false;
    Queue& q = m_queues[key];
    q.tasks.push_back(std::move(task));
    if (!q.running && q.tasks.size() == 1) {
        m_ready.push_back(key);
        m_changed.notify_one();
    }
    return true;
}

KeyedWork::Placement KeyedWork::RunHereOrPost(uint64_t key, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop) return Placement::kStopped;
        Queue& q = m_queues[key];
        if (q.running || !q.tasks.empty()) {
            q.tasks.push_back(std::move(task));
            return Placement::kQueued;
        }
        // Set before unlocking, so that a Post during the task queues behind it without making the
        // key ready.
        q.running = true;
    }
    task();
    std::lock_guard<std::mutex> lock(m_lock);
    TaskEnded(key);
    return Placement::kRanHere;
}

void KeyedWork::TaskEnded(uint64_t key) {
    Queue& after = m_queues[key];
    after.running = false;
    if (!after.tasks.empty()) {
        // At the back, so a busy key takes turns with the others.
        m_ready.push_back(key);
        m_changed.notify_one();
    } else {
        m_queues.erase(key);
    }
}

void KeyedWork::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (true) {
        m_changed.wait(lock, [this] { return m_stop || !m_ready.empty(); });
        if (m_stop) return;
        const uint64_t key = m_ready.front();
        m_ready.pop_front();
        Queue& q = m_queues[key];
        std::function<void()> task = std::move(q.tasks.front());
        q.tasks.pop_front();
        q.running = true;
        lock.unlock();
        task();
        lock.lock();
        TaskEnded(key);
    }
}

}  // namespace zirovu::core
