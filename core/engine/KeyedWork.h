// A few worker threads that run tasks posted under keys: tasks of one key
// run one at a time in the order they were posted, tasks of different keys
// run side by side. The core posts every backend call under its printer, so
// a backend that blocks (which it must not, but may) delays only requests
// for its own printer, never the receive threads or other printers.
//
// Thread safety: Post from any thread (also from a task); Start and Stop
// from one thread. Stop runs no task that has not started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zirovu::core {

class KeyedWork {
  public:
    explicit KeyedWork(uint32_t threads) : m_threadCount(threads) {}
    ~KeyedWork() { Stop(); }
    KeyedWork(const KeyedWork&) = delete;
    KeyedWork& operator=(const KeyedWork&) = delete;

    void Start();
    void Stop();
    // Returns false once stopped (the task is dropped).
    bool Post(uint64_t key, std::function<void()> task);

    enum class Placement { kRanHere, kQueued, kStopped };
    // Runs the task on the calling thread when no task of its key is queued
    // or running (later tasks of the key wait for it, as for a worker's);
    // otherwise queues it as Post does. For tasks that never block: the
    // caller's thread is held for as long as the task runs.
    Placement RunHereOrPost(uint64_t key, std::function<void()> task);

  private:
    struct Queue {
        std::deque<std::function<void()>> tasks;
        bool running = false;
    };
    void Loop();
    // After a task of `key` ended: the key's next task becomes ready, or the
    // key is forgotten. Called with m_lock held.
    void TaskEnded(uint64_t key);

    const uint32_t m_threadCount;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint64_t, Queue> m_queues;
    std::deque<uint64_t> m_ready;  // keys with tasks and none running
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zirovu::core
