// A hidden message-only window (it needs no display) that the library posts
// its notifications to, and a wait for one of them.
//
// Thread-safety: the window belongs to the thread that created it; only
// that thread may wait on it.
#pragma once

#include <windows.h>

namespace qxcli {

class MessageWindow {
  public:
    MessageWindow();
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Returns true iff the window exists.
    bool Valid() const { return m_hwnd != nullptr; }
    HWND Handle() const { return m_hwnd; }

    // Waits up to timeoutMs (INFINITE allowed) for `message` posted to this
    // window with the given lParam (the channel handle); other messages are
    // dispatched. Returns true iff it arrived; *msg then holds it and
    // *elapsedMs how long the wait took.
    bool WaitFor(UINT message, LPARAM lParam, DWORD timeoutMs, MSG* msg, DWORD* elapsedMs);

  private:
    HWND m_hwnd = nullptr;
};

}  // namespace qxcli
