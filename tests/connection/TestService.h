// A Windows service registered with the prefix's service manager for one
// test and deleted afterwards. Its program does not exist, so it never runs:
// an automatic-start service with a real program would be started at the
// next boot of the prefix.
//
// Tests that use it must hold the ctest lock "machine".
#pragma once

#include <windows.h>

#include <string>

namespace zirovu::test {

class TestService {
  public:
    // startType: SERVICE_AUTO_START or SERVICE_DEMAND_START.
    TestService(const std::string& name, DWORD startType) : m_name(name) {
        SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager == nullptr) return;
        DeleteExisting(manager);
        SC_HANDLE service = ::CreateServiceA(
            manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
            startType, SERVICE_ERROR_IGNORE, "C:\\zirovu-test-missing\\core-service.exe", nullptr,
            nullptr, nullptr, nullptr, nullptr);
        if (service != nullptr) {
            m_created = true;
            ::CloseServiceHandle(service);
        }
        ::CloseServiceHandle(manager);
    }
    ~TestService() {
        if (!m_created) return;
        SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager == nullptr) return;
        DeleteExisting(manager);
        ::CloseServiceHandle(manager);
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Returns true iff the service was registered.
    bool Created() const { return m_created; }
    const std::string& Name() const { return m_name; }

  private:
    void DeleteExisting(SC_HANDLE manager) {
        SC_HANDLE old = ::OpenServiceA(manager, m_name.c_str(), DELETE);
        if (old == nullptr) return;
        ::DeleteService(old);
        ::CloseServiceHandle(old);
    }

    std::string m_name;
    bool m_created = false;
};

}  // namespace zirovu::test
