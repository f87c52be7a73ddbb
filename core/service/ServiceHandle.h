// Owner of one handle of the service control manager (a manager or a
// service), closed with CloseServiceHandle.
//
// Thread safety: an owner is used by one thread at a time.
#pragma once

#include <windows.h>

namespace zirovu::service {

class ServiceHandle {
  public:
    ServiceHandle() = default;
    explicit ServiceHandle(SC_HANDLE h) : m_h(h) {}
    ~ServiceHandle() { Close(); }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ServiceHandle(ServiceHandle&& other) noexcept : m_h(other.m_h) { other.m_h = nullptr; }
    ServiceHandle& operator=(ServiceHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_h = other.m_h;
            other.m_h = nullptr;
        }
        return *this;
    }

    bool IsValid() const { return m_h != nullptr; }
    SC_HANDLE Get() const { return m_h; }
    void Close() {
        if (m_h != nullptr) ::CloseServiceHandle(m_h);
        m_h = nullptr;
    }

  private:
    SC_HANDLE m_h = nullptr;
};

}  // namespace zirovu::service
