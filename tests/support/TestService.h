// A Windows service registered for one test with the service manager of the
// prefix and deleted again when the object goes (also on a failed
// assertion). Its program path does not exist and nothing ever starts it, so
// that not even an automatic-start service runs at the prefix's next boot.
//
// Tests that use it hold the ctest lock "machine".
#pragma once

#include <windows.h>

#include <string>

#include "UniqueHandle.h"

namespace zirovu::test {

class TestService {
  public:
    // binaryPath: a path that does not exist (the default one, or a longer
    // one to make the service's configuration large); serviceType: a service
    // of its own process or one that shares a process with others.
    TestService(const std::string& name, DWORD startType,
                const std::string& binaryPath = "C:\\zirovu-test\\does-not-exist\\service.exe",
                DWORD serviceType = SERVICE_WIN32_OWN_PROCESS)
        : m_name(name) {
        DeleteIfPresent(name);
        UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager) return;
        UniqueServiceHandle service(
            ::CreateServiceA(manager.Get(), name.c_str(), ("zIROVU test " + name).c_str(),
                             SERVICE_ALL_ACCESS, serviceType, startType, SERVICE_ERROR_IGNORE,
                             binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        m_created = service.IsValid();
    }
    ~TestService() {
        if (m_created) DeleteIfPresent(m_name);
    }
    TestService(const TestService&) = delete;
    TestService& operator=(const TestService&) = delete;

    // Returns true iff the service was registered.
    bool Created() const { return m_created; }
    const std::string& Name() const { return m_name; }

    // Removes a service of that name left by an earlier, aborted run.
    static void DeleteIfPresent(const std::string& name) {
        UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager) return;
        UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(), DELETE));
        if (service) ::DeleteService(service.Get());
    }

  private:
    std::string m_name;
    bool m_created = false;
};

}  // namespace zirovu::test
