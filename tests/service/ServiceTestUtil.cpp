#include "ServiceTestUtil.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace zirovu::test {
namespace {

struct Scm {
    SC_HANDLE h;
    explicit Scm(SC_HANDLE handle) : h(handle) {}
    ~Scm() {
        if (h != nullptr) ::CloseServiceHandle(h);
    }
    Scm(const Scm&) = delete;
    Scm& operator=(const Scm&) = delete;
};

}  // namespace

std::string UniqueServiceName() {
    static int count = 0;
    // Process ids come back in later tests: the tick count tells them apart.
    return std::string(kTestServicePrefix) + std::to_string(::GetCurrentProcessId()) + "t" +
           std::to_string(::GetTickCount()) + "n" + std::to_string(++count);
}

void ServiceGuard::Remove(const std::string& name) {
    Scm manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.h == nullptr) return;
    Scm service(::OpenServiceA(manager.h, name.c_str(), SERVICE_ALL_ACCESS));
    if (service.h == nullptr) return;
    SERVICE_STATUS status = {};
    // Also when it is stopping already (the control is then refused).
    ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 200 && ::QueryServiceStatus(service.h, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
        ::Sleep(50);
    }
    ::DeleteService(service.h);
}

int RemoveLeftoverTestServices() {
    Scm manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (manager.h == nullptr) return 0;
    // Wine fills the entries only when the whole list fits: one big buffer.
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, returned = 0, resume = 0;
    if (!::EnumServicesStatusA(manager.h, SERVICE_WIN32, SERVICE_STATE_ALL,
                               reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                               static_cast<DWORD>(buffer.size()), &needed, &returned, &resume)) {
        return 0;
    }
    std::vector<std::string> leftovers;
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUSA*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        const char* name = services[i].lpServiceName;
        if (name != nullptr &&
            std::strncmp(name, kTestServicePrefix, std::strlen(kTestServicePrefix)) == 0) {
            leftovers.push_back(name);
        }
    }
    for (const std::string& name : leftovers) ServiceGuard::Remove(name);
    return static_cast<int>(leftovers.size());
}

bool ServiceExists(const std::string& name) {
    Scm manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.h == nullptr) return false;
    Scm service(::OpenServiceA(manager.h, name.c_str(), SERVICE_QUERY_STATUS));
    return service.h != nullptr;
}

bool EventExists(const std::string& name) {
    HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (event == nullptr) return false;
    ::CloseHandle(event);
    return true;
}

bool ProcessEnds(DWORD pid, DWORD timeoutMs) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    const bool ended = ::WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace zirovu::test
