// A message-only window (HWND_MESSAGE) of the thread that creates it, for
// tests that watch the messages the library posts (QXM_RECEIVE, QXM_STATUS,
// QXM_TRAP). Messages are read on that thread; waits block on the thread's
// message queue, so they end as soon as the messages are there.
//
// Thread safety: use it on the thread that created it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace zirovu::test {

class MessageWindow {
  public:
    MessageWindow() {
        m_hwnd = ::CreateWindowExA(0, "STATIC", "zirovu-test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   nullptr, nullptr);
    }
    ~MessageWindow() {
        if (m_hwnd != nullptr) ::DestroyWindow(m_hwnd);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // The handle, as VQXSetOption takes it for the window commands (an HWND:
    // 4 bytes in a 32-bit, 8 in a 64-bit build).
    HWND Get() const { return m_hwnd; }

    // Takes every queued message `msg` of the window, in order, without waiting.
    std::vector<MSG> Take(UINT msg) {
        std::vector<MSG> got;
        MSG m;
        while (::PeekMessageA(&m, m_hwnd, msg, msg, PM_REMOVE)) got.push_back(m);
        return got;
    }

    // Waits until `count` messages `msg` have arrived or timeoutMs has passed,
    // and returns those taken (in order; more than count if more came).
    std::vector<MSG> WaitFor(UINT msg, size_t count, DWORD timeoutMs = 10000) {
        std::vector<MSG> got;
        const DWORD start = ::GetTickCount();
        for (;;) {
            for (const MSG& m : Take(msg)) got.push_back(m);
            if (got.size() >= count) return got;
            DWORD elapsed = ::GetTickCount() - start;
            if (elapsed >= timeoutMs) return got;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - elapsed, QS_POSTMESSAGE);
        }
    }

  private:
    HWND m_hwnd = nullptr;
};

}  // namespace zirovu::test
