#include "core/backends/netio/NetLoop.h"

#include <vector>

namespace zirovu::net {
namespace {

// Completion keys: 0 for socket operations (the OVERLAPPED is an IoOp),
// these two for the loop's own wake-ups.
constexpr ULONG_PTR kKeyWake = 1;

struct Posted {
    std::function<void()> fn;
};

}  // namespace

NetLoop& NetLoop::Instance() {
    // Made once and never destroyed: callbacks may still be running on its
    // thread while the process's static objects go away.
    static NetLoop* loop = new NetLoop();
    return *loop;
}

NetLoop::NetLoop() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    m_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
}

uint64_t NetLoop::NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart) * 1000u / static_cast<uint64_t>(frequency.QuadPart);
}

bool NetLoop::Associate(SOCKET socket) {
    return CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), m_port, 0, 0) != nullptr;
}

NetLoop::TimerId NetLoop::After(uint32_t delayMs, std::function<void()> fn) {
    TimerId id;
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nextId++;
        const uint64_t due = NowMs() + delayMs;
        first = m_queue.empty() || due < m_queue.begin()->first;
        m_queue.emplace(due, id);
        m_timers.emplace(id, Timer{due, std::move(fn)});
    }
    // The loop sleeps until its earliest timer: wake it when this one is
    // earlier (from the loop thread itself it recomputes anyway).
    if (first && !OnLoopThread()) PostQueuedCompletionStatus(m_port, 0, kKeyWake, nullptr);
    return id;
}

bool NetLoop::Cancel(TimerId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    auto range = m_queue.equal_range(it->second.due);
    for (auto q = range.first; q != range.second; ++q) {
        if (q->second == id) {
            m_queue.erase(q);
            break;
        }
    }
    m_timers.erase(it);
    return true;
}

size_t NetLoop::TimerCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers.size();
}

void NetLoop::Post(std::function<void()> fn) {
    Posted* p = new Posted{std::move(fn)};
    if (!PostQueuedCompletionStatus(m_port, 0, kKeyWake, reinterpret_cast<LPOVERLAPPED>(p)))
        delete p;
}

void NetLoop::Fence() {
    if (OnLoopThread()) return;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Post([&] {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

void NetLoop::Run() {
    std::vector<std::function<void()>> due;
    for (;;) {
        DWORD wait = INFINITE;
        due.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const uint64_t now = NowMs();
            while (!m_queue.empty() && m_queue.begin()->first <= now) {
                auto it = m_timers.find(m_queue.begin()->second);
                m_queue.erase(m_queue.begin());
                if (it == m_timers.end()) continue;
                due.push_back(std::move(it->second.fn));
                m_timers.erase(it);
            }
            if (!m_queue.empty()) {
                const uint64_t next = m_queue.begin()->first;
                wait = static_cast<DWORD>(next > now ? next - now : 0);
            }
        }
        for (auto& fn : due) fn();
        if (!due.empty()) continue;  // timers may have added earlier timers

        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(m_port, &bytes, &key, &overlapped, wait);
        if (!overlapped) continue;  // a wake-up or the timer's time
        if (key == kKeyWake) {
            std::unique_ptr<Posted> p(reinterpret_cast<Posted*>(overlapped));
            p->fn();
            continue;
        }
        std::unique_ptr<IoOp> op(reinterpret_cast<IoOp*>(overlapped));
        DWORD error = 0;
        if (!ok) {
            error = GetLastError();
            // The port reports Win32 codes; the operation's own status gives
            // the Winsock one while its socket is open.
            DWORD flags = 0, transferred = 0;
            if (op->socket != INVALID_SOCKET &&
                !WSAGetOverlappedResult(op->socket, &op->overlapped, &transferred, FALSE, &flags)) {
                const int wsa = WSAGetLastError();
                if (wsa != WSAENOTSOCK && wsa != 0) error = static_cast<DWORD>(wsa);
            }
            if (error == 0) error = ERROR_GEN_FAILURE;
        }
        op->done(error, bytes);
    }
}

}  // namespace zirovu::net
