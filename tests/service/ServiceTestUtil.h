// What the service tests share: names of their own that no other test uses,
// removal of every service an aborted run left behind, a guard that takes
// the service of one test away again whatever happens in it, and looks at
// the prefix from outside (named events, processes, the vQXSvc key).
//
// Everything here talks to the service manager directly, not through the
// code under test, so that a fault there cannot hide behind its own cleanup.
#pragma once

#include <windows.h>

#include <string>

namespace zirovu::test {

constexpr const char* kTestServicePrefix = "ZirovuSvcTest";

// "ZirovuSvcTest<pid>t<ticks>n<count>": a name no earlier test used.
std::string UniqueServiceName();

// Stops and deletes every service whose name starts with kTestServicePrefix.
// Returns how many were there.
int RemoveLeftoverTestServices();

// Stops (bounded) and deletes the service of that name on destruction.
class ServiceGuard {
  public:
    explicit ServiceGuard(std::string name) : m_name(std::move(name)) {}
    ~ServiceGuard() { Remove(m_name); }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;
    static void Remove(const std::string& name);

  private:
    std::string m_name;
};

// Returns true iff the service manager knows a service of that name.
bool ServiceExists(const std::string& name);

// Returns true iff an event of that name exists now.
bool EventExists(const std::string& name);

// Returns true iff the process has ended (or never was) within timeoutMs.
bool ProcessEnds(DWORD pid, DWORD timeoutMs);

// How many processes run the program of that file name (e.g.
// "zirovu-core.exe"; letter case aside).
int CountProcesses(const std::string& exeName);

// The settings' registry, looked at past the code under test, in the view
// that both builds of the library share (on x64, the 32-bit one).
// Returns true iff HKLM has that key.
bool KeyExists(const std::string& path);
// Returns true iff the string value was written (the key made if need be).
bool WriteSettingsString(const std::string& path, const char* name, const std::string& value);
// The string value, or "" when there is none.
std::string ReadSettingsString(const std::string& path, const char* name);
// Returns true iff the DWORD value is there; *value gets it.
bool ReadSettingsDword(const std::string& path, const char* name, DWORD* value);
// Returns true iff the value was there and is gone.
bool DeleteSettingsValue(const std::string& path, const char* name);
// Deletes the key and everything below it, if it is there.
void DeleteSettingsTree(const std::string& path);

// Writes text to a file; returns true iff all was written.
bool WriteTextFile(const std::string& path, const std::string& text);

}  // namespace zirovu::test
