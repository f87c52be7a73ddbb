/*
 * Creates a message-only window and pumps its queue until one particular notification arrives or
 * the time is up. The constructor registers the window class and leaves the handle null if either
 * step fails, so Valid() has to be asked before the window is used.
 */
#include "MessageWindow.h"

namespace qxcli {
namespace {

const char kClassName[] = "qxcliNotifications";

bool RegisterOnce(HINSTANCE instance) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    // A class left by an earlier window of this process is as good as a new one.
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

MessageWindow::MessageWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterOnce(instance)) return;
    m_hwnd =
        CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

MessageWindow::~MessageWindow() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
}

bool MessageWindow::WaitFor(UINT message, LPARAM lParam, DWORD timeoutMs, MSG* msg,
                            DWORD* elapsedMs) {
    // The unsigned difference of two tick counts stays right when the counter wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    for (;;) {
        // The queue is emptied before the time is checked, so a message already posted is found
        // even with a timeout of 0.
        while (PeekMessageA(msg, m_hwnd, 0, 0, PM_REMOVE)) {
            if (msg->message == message && msg->lParam == lParam) {
                *elapsedMs = GetTickCount() - start;
                return true;
            }
            DispatchMessageA(msg);
        }
        DWORD waited = GetTickCount() - start;
        DWORD remaining = INFINITE;
        if (timeoutMs != INFINITE) {
            if (waited >= timeoutMs) return false;
            remaining = timeoutMs - waited;
        }
        // MWMO_INPUTAVAILABLE also wakes for input that an earlier peek has seen but not removed.
        MsgWaitForMultipleObjectsEx(0, nullptr, remaining, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace qxcli
