// A stand-in for the core service's executable in the tests of the core
// start: it notes how it was started and, when asked, makes the receiver
// "CoreService" exist until its client ends.
//
// Environment (inherited from the test that makes the library start it):
//   ZIROVU_CORE_STUB_LOG   file to which "<pid>|<module path>|<command line>"
//                          is appended at start
//   ZIROVU_CORE_STUB_MODE  "exit" (default): end at once;
//                          "receiver": create the receiver's mutex and the
//                          signalled local-session event, then wait until the
//                          process named by /PID ends, the event
//                          "ZirovuCoreStubQuit" is set, or 30 s have passed.
//   ZIROVU_CORE_STUB_PROBE a handle value (hex) of an event of the starter:
//                          the stub sets that event through the value, which
//                          works only when the start let it inherit handles
//   ZIROVU_CORE_STUB_TRAITS file to which "group=<0|1>" is written: 1 when the
//                          stub leads a process group of its own (Ctrl+C is
//                          then off for it)
// Both are done before the start is noted in the log.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The stub runs from the test's directory, away from the build's DLLs, so it
// links nothing of the library and names the objects itself: "Global\" or
// "Local\" on systems with sessions, as the library's prefix rule does.
bool HasSessions() {
    HMODULE kernel = ::GetModuleHandleA("KERNEL32.DLL");
    using SessionIdFn = BOOL(WINAPI*)(DWORD, DWORD*);
    auto fn = kernel != nullptr ? reinterpret_cast<SessionIdFn>(reinterpret_cast<void*>(
                                      ::GetProcAddress(kernel, "ProcessIdToSessionId")))
                                : nullptr;
    DWORD session = 0;
    return fn != nullptr && fn(::GetCurrentProcessId(), &session) != FALSE;
}

std::string Variable(const char* name) {
    char value[1024];
    DWORD n = ::GetEnvironmentVariableA(name, value, sizeof(value));
    return (n > 0 && n < sizeof(value)) ? std::string(value, n) : std::string();
}

void NoteStart() {
    std::string log = Variable("ZIROVU_CORE_STUB_LOG");
    if (log.empty()) return;
    char module[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, module, sizeof(module));
    // Retried: two stubs may start at once and the file is opened exclusively.
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE f = ::CreateFileA(log.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            ::Sleep(10);
            continue;
        }
        std::string line = std::to_string(::GetCurrentProcessId()) + "|" + module + "|" +
                           ::GetCommandLineA() + "\n";
        DWORD wrote = 0;
        ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
        ::CloseHandle(f);
        return;
    }
}

// The handle value named by ZIROVU_CORE_STUB_PROBE is set as an event.
void ProbeInheritedHandle() {
    std::string value = Variable("ZIROVU_CORE_STUB_PROBE");
    if (value.empty()) return;
    auto handle =
        reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::strtoull(value.c_str(), nullptr, 16)));
    ::SetEvent(handle);
}

// A process started with CREATE_NEW_PROCESS_GROUP has Ctrl+C disabled from
// its start: bit 0 of the console flags of its process parameters (the slot
// after the console handle).
void NoteTraits() {
    std::string file = Variable("ZIROVU_CORE_STUB_TRAITS");
    if (file.empty()) return;
    using CurrentPebFn = PEB*(WINAPI*)();
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    auto currentPeb = ntdll != nullptr ? reinterpret_cast<CurrentPebFn>(reinterpret_cast<void*>(
                                             ::GetProcAddress(ntdll, "RtlGetCurrentPeb")))
                                       : nullptr;
    if (currentPeb == nullptr) return;
    const PEB* peb = currentPeb();
    const auto consoleFlags =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(peb->ProcessParameters->Reserved2[1]));
    std::string text = std::string("group=") + ((consoleFlags & 1) != 0 ? "1" : "0");
    HANDLE f = ::CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    ::CloseHandle(f);
}

DWORD ParentPid() {
    const char* p = std::strstr(::GetCommandLineA(), "/PID ");
    return p != nullptr ? static_cast<DWORD>(std::strtoul(p + 5, nullptr, 10)) : 0;
}

void ServeUntilClientEnds() {
    const bool sessions = HasSessions();
    std::string mutexName =
        std::string(sessions ? "Global\\" : "") + "Mutex_QXReceiver@CoreService";
    std::string eventName =
        std::string(sessions ? "Local\\" : "") + "VarnoBidirectionalService_LocalSessionEvent";
    HANDLE receiver = ::CreateMutexA(nullptr, FALSE, mutexName.c_str());
    HANDLE local = ::CreateEventA(nullptr, TRUE, TRUE, eventName.c_str());
    HANDLE quit = ::CreateEventA(nullptr, TRUE, FALSE, "ZirovuCoreStubQuit");
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, ParentPid());
    HANDLE waits[2] = {quit, parent};
    ::WaitForMultipleObjects(parent != nullptr ? 2 : 1, waits, FALSE, 30000);
    if (parent != nullptr) ::CloseHandle(parent);
    ::CloseHandle(quit);
    ::CloseHandle(local);
    ::CloseHandle(receiver);
}

}  // namespace

int main() {
    ProbeInheritedHandle();
    NoteTraits();
    NoteStart();
    if (Variable("ZIROVU_CORE_STUB_MODE") == "receiver") ServeUntilClientEnds();
    return 0;
}
