// NetLoop: the one I/O thread that the network backends of a process share.
// It waits on one I/O completion port for the overlapped socket operations
// of every SNMP printer, trap listener and raw-socket stream, and runs the
// timers (poll intervals, request and connection time-outs) from one ordered
// queue, so that neither threads nor handles grow with the number of
// printers.
//
// Everything the loop runs (completions, timers, posted work) runs on its
// thread, one at a time, with no lock of the loop held. A callback must not
// block: it starts the next operation and returns.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zirovu::net {

// One overlapped operation: the OVERLAPPED the system fills, then what to do
// when it completes (error 0 on success, else a Winsock error code). Made
// with new; the loop deletes it after its completion ran.
struct IoOp {
    OVERLAPPED overlapped{};
    SOCKET socket;  // for the operation's Winsock error code
    std::function<void(DWORD error, DWORD bytes)> done;
    IoOp(SOCKET s, std::function<void(DWORD, DWORD)> d) : socket(s), done(std::move(d)) {}
};

class NetLoop {
  public:
    using TimerId = uint64_t;

    // The process's loop, started on first use. It lives as long as the
    // process (a service's lifetime): its one thread is parked in the
    // completion port while nothing happens.
    static NetLoop& Instance();
    NetLoop(const NetLoop&) = delete;
    NetLoop& operator=(const NetLoop&) = delete;

    // Ties a socket's overlapped operations to the loop's completion port.
    bool Associate(SOCKET socket);

    // Runs fn on the loop thread after delayMs. Cancel returns true when
    // the timer was still waiting (it then never runs).
    TimerId After(uint32_t delayMs, std::function<void()> fn);
    bool Cancel(TimerId id);
    // Runs fn on the loop thread as soon as it can.
    void Post(std::function<void()> fn);
    // Waits until everything posted or due before this call has run (no-op
    // on the loop thread itself): after it, a callback that checked a flag
    // set before the call has finished.
    void Fence();

    bool OnLoopThread() const { return std::this_thread::get_id() == m_threadId; }
    // Milliseconds of a monotonic clock.
    static uint64_t NowMs();
    // Timers waiting now (for the benchmark and traces).
    size_t TimerCount();

  private:
    NetLoop();
    ~NetLoop() = delete;
    void Run();

    struct Timer {
        uint64_t due;
        std::function<void()> fn;
    };

    HANDLE m_port = nullptr;
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_mutex;  // guards the timers
    std::multimap<uint64_t, TimerId> m_queue;
    std::unordered_map<TimerId, Timer> m_timers;
    TimerId m_nextId = 1;
};

}  // namespace zirovu::net
