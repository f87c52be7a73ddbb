/*
 * Sets up and clears away what the service tests need, and asks Windows directly what is there.
 * Remove serves both clean-up paths: ~ServiceGuard calls it for one test's service,
 * RemoveLeftoverTestServices for every listed name that begins with kTestServicePrefix. That
 * prefix is the only link between UniqueServiceName and the sweep, so a test service named
 * otherwise is not swept up after an aborted run. The counter in UniqueServiceName is the only
 * state kept between calls.
 */
#include "ServiceTestUtil.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ScopedHandle.h"
#include "UniqueHandle.h"
#include "RegistryFixture.h"
#include "common/ScopedHandle.h"

namespace zirovu::test {
// The letters keep the numbers apart: process 120 at tick 5000 gets ZirovuSvcTest120t5000n1 on its
// first call. The count separates names made within the same tick.
std::string UniqueServiceName() {
    static int count = 0;
    // Process ids come back in later tests: the tick count tells them apart.
    return std::string(kTestServicePrefix) + std::to_string(::GetCurrentProcessId()) + "t" +
           std::to_string(::GetTickCount()) + "n" + std::to_string(++count);
}

void ServiceGuard::Remove(const std::string& name) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return;
    UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS status = {};
    // Also when it is stopping already (the control is then refused).
    ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    // Waits at most 200 times 50 ms, about 10 seconds, and gives up early if the query fails. The
    // deletion is requested in either case; Windows drops the entry only once the service has
    // stopped and its handles are closed.
    for (int i = 0; i < 200 && ::QueryServiceStatus(service.Get(), &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
        ::Sleep(50);
    }
    ::DeleteService(service.Get());
}

int RemoveLeftoverTestServices() {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    // Wine fills the entries only when the whole list fits: one big buffer.
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, returned = 0, resume = 0;
    // A list that does not fit the buffer fails here too, and then nothing is removed.
    if (!::EnumServicesStatusA(manager.Get(), SERVICE_WIN32, SERVICE_STATE_ALL,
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
    // Counts the names found, whether or not Remove could delete them.
    return static_cast<int>(leftovers.size());
}

bool ServiceExists(const std::string& name) {
    UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueServiceHandle service(::OpenServiceA(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS));
    return service.IsValid();
}

bool EventExists(const std::string& name) {
    // The handle is a temporary, so the look itself does not keep the event alive: a named event
    // lasts as long as some handle to it is open.
    return ScopedHandle(::OpenEventA(SYNCHRONIZE, FALSE, name.c_str())).IsValid();
}

bool ProcessEnds(DWORD pid, DWORD timeoutMs) {
    ScopedHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A process id that cannot be opened counts as ended.
    if (!process) return true;
    return ::WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0;
}

int CountProcesses(const std::string& exeName) {
    ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // Minus one keeps a failed snapshot apart from a count of zero.
    if (!snapshot.IsValid()) return -1;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = ::Process32First(snapshot.Get(), &entry); more;
         more = ::Process32Next(snapshot.Get(), &entry)) {
        if (::lstrcmpiA(entry.szExeFile, exeName.c_str()) == 0) ++count;
    }
    return count;
}

bool KeyExists(const std::string& path) {
    return hklm::KeyExists(path);
}

bool WriteSettingsString(const std::string& path, const char* name, const std::string& value) {
    // The size of a REG_SZ value includes the terminating null: "kept" is stored as 5 bytes.
    return hklm::WriteValue(path, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>(value.size() + 1));
}

std::string ReadSettingsString(const std::string& path, const char* name) {
    UniqueRegistryKey key = hklm::OpenKey(path, KEY_READ);
    // Holds 511 characters and the null; a longer value makes the read fail and gives "".
    char text[512] = {0};
    DWORD size = sizeof text;
    if (!key || ::RegGetValueA(key.Get(), nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
                    ERROR_SUCCESS) {
        return std::string();
    }
    return text;
}

bool ReadSettingsDword(const std::string& path, const char* name, DWORD* value) {
    UniqueRegistryKey key = hklm::OpenKey(path, KEY_READ);
    DWORD size = sizeof *value;
    return key && ::RegGetValueA(key.Get(), nullptr, name, RRF_RT_REG_DWORD, nullptr, value,
                                 &size) == ERROR_SUCCESS;
}

bool DeleteSettingsValue(const std::string& path, const char* name) {
    UniqueRegistryKey key = hklm::OpenKey(path, KEY_SET_VALUE);
    return key && ::RegDeleteValueA(key.Get(), name) == ERROR_SUCCESS;
}

void DeleteSettingsTree(const std::string& path) {
    hklm::DeleteTree(path);
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    // Binary mode keeps "\n" as one byte.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that it runs even after a short write. It also flushes the buffer, so
    // a write error may show only here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace zirovu::test
