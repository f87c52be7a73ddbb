// A Windows thread running a function, joined when the object goes. Unlike
// std::thread it gives a HANDLE, so a test can wait for it with a time-out
// ("did the thread get through?").
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "ScopedHandle.h"

namespace zirovu::test {

class Win32Thread {
  public:
    explicit Win32Thread(std::function<void()> fn) : m_fn(std::move(fn)) {
        m_handle.Set(::CreateThread(nullptr, 0, &Win32Thread::Run, this, 0, nullptr));
    }
    ~Win32Thread() { Join(); }
    Win32Thread(const Win32Thread&) = delete;
    Win32Thread& operator=(const Win32Thread&) = delete;

    // Returns true iff the thread was started.
    bool Started() const { return m_handle.IsValid(); }
    // Returns true iff the thread ended within waitMs.
    bool Ended(DWORD waitMs) {
        return m_handle && ::WaitForSingleObject(m_handle.Get(), waitMs) == WAIT_OBJECT_0;
    }
    void Join() {
        if (!m_handle) return;
        ::WaitForSingleObject(m_handle.Get(), INFINITE);
        m_handle.Close();
    }

  private:
    static DWORD WINAPI Run(void* self) {
        static_cast<Win32Thread*>(self)->m_fn();
        return 0;
    }
    std::function<void()> m_fn;
    ScopedHandle m_handle;
};

}  // namespace zirovu::test
