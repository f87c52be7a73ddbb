/*
 * Runs copies of a stub program for the core start tests and offers the core service's named
 * objects without one. The constructor puts the log path and mode into the environment, so a
 * CoreStub must exist before the library starts a copy. Each copy appends a line to the log, and
 * that log is the one record of what ran: waiting for starts and ending copies both work from it.
 * The two other classes make the receiver and session objects, or hold a mutex on a separate
 * thread.
 */
#include "CoreStub.h"

#include <sstream>

#include "SvcCheck.h"

namespace zirovu::test {

namespace {

constexpr char kLogVariable[] = "ZIROVU_CORE_STUB_LOG";
constexpr char kModeVariable[] = "ZIROVU_CORE_STUB_MODE";
constexpr char kQuitEvent[] = "ZirovuCoreStubQuit";
constexpr DWORD kEndGraceMs = 5000;

// A failed query counts as no match, so EndAll leaves a process it cannot identify alone. Case is
// ignored, as in Windows paths.
bool IsProgram(HANDLE process, const std::string& module) {
    char image[MAX_PATH] = {};
    DWORD size = sizeof(image);
    if (!::QueryFullProcessImageNameA(process, 0, image, &size)) return false;
    return _stricmp(image, module.c_str()) == 0;
}

}  // namespace

std::string SharedObjectName(const char* name) {
    return AddNamePrefix(name, NAME_SHARED, KIND_SYNC);
}

CoreStub::CoreStub(const std::string& mode) : m_mode(mode) {
    m_log = m_dir.File("starts.log");
    ::SetEnvironmentVariableA(kLogVariable, m_log.c_str());
    ::SetEnvironmentVariableA(kModeVariable, m_mode.c_str());
    m_quit = ::CreateEventA(nullptr, TRUE, FALSE, kQuitEvent);
}

CoreStub::~CoreStub() {
    // Must come first: it reads the log deleted below, and Windows refuses to delete the file of a
    // running program.
    EndAll();
    ::SetEnvironmentVariableA(kLogVariable, nullptr);
    ::SetEnvironmentVariableA(kModeVariable, nullptr);
    if (m_quit != nullptr) ::CloseHandle(m_quit);
    for (const std::string& path : m_installed) ::DeleteFileA(path.c_str());
    ::DeleteFileA(m_log.c_str());
}

std::string CoreStub::Install(const std::string& fileName) {
    std::string path = m_dir.File(fileName);
    if (!::CopyFileA(ChildProcess::SiblingProgram("core_stub.exe").c_str(), path.c_str(), FALSE))
        return std::string();
    m_installed.push_back(path);
    return path;
}

std::vector<CoreStub::Start> CoreStub::Starts() const {
    std::vector<Start> starts;
    std::istringstream lines(ReadWholeFile(m_log));
    std::string line;
    while (std::getline(lines, line)) {
        // "41|C:\t\a.exe|a.exe /PID 7" gives a = 2 and b = 13, so the module is the 10 characters
        // from index 3. Further bars stay in the command line, and a line with fewer than two is
        // skipped.
        size_t a = line.find('|');
        size_t b = a == std::string::npos ? a : line.find('|', a + 1);
        if (b == std::string::npos) continue;
        Start s;
        s.pid = static_cast<DWORD>(std::stoul(line.substr(0, a)));
        s.module = line.substr(a + 1, b - a - 1);
        s.commandLine = line.substr(b + 1);
        starts.push_back(s);
    }
    return starts;
}

bool CoreStub::WaitForStarts(size_t count, DWORD timeoutMs) const {
    const DWORD begin = ::GetTickCount();
    for (;;) {
        if (Starts().size() >= count) return true;
        // The unsigned difference stays right when the tick count wraps. The log is read before
        // this check, so a time-out of 0 still looks once.
        if (::GetTickCount() - begin >= timeoutMs) return false;
        ::Sleep(10);
    }
}

void CoreStub::EndAll() {
    if (m_quit != nullptr) ::SetEvent(m_quit);
    for (const Start& s : Starts()) {
        HANDLE process = ::OpenProcess(
            SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, s.pid);
        if (process == nullptr) continue;     // already gone
        if (!IsProgram(process, s.module)) {  // the id has been given to another process
            ::CloseHandle(process);
            continue;
        }
        if (::WaitForSingleObject(process, kEndGraceMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, kEndGraceMs);
        }
        ::CloseHandle(process);
    }
    // The event is manual-reset: left set, it would end the next "receiver" copy at once.
    if (m_quit != nullptr) ::ResetEvent(m_quit);
}

FakeCoreObjects::~FakeCoreObjects() {
    Close();
}

bool FakeCoreObjects::CreateReceiver() {
    if (m_receiver == nullptr)
        m_receiver = ::CreateMutexA(nullptr, FALSE,
                                    SharedObjectName("Mutex_QXReceiver@CoreService").c_str());
    return m_receiver != nullptr;
}

bool FakeCoreObjects::CreateLocalSessionEvent(bool signalled) {
    // A second call keeps the existing event and ignores its argument until Close().
    if (m_localSession == nullptr) {
        std::string name =
            AddNamePrefix("VarnoBidirectionalService_LocalSessionEvent", NAME_LOCAL, KIND_SYNC);
        m_localSession = ::CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, name.c_str());
    }
    return m_localSession != nullptr;
}

void FakeCoreObjects::Close() {
    if (m_receiver != nullptr) ::CloseHandle(m_receiver);
    if (m_localSession != nullptr) ::CloseHandle(m_localSession);
    m_receiver = m_localSession = nullptr;
}

BootableMutexHolder::BootableMutexHolder(const char* name) : m_name(name) {
    m_acquired = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Started last, because Run uses the name and both events through this pointer.
    m_thread = ::CreateThread(nullptr, 0, &BootableMutexHolder::Run, this, 0, nullptr);
    if (m_thread != nullptr) m_held = ::WaitForSingleObject(m_acquired, 5000) == WAIT_OBJECT_0;
}

BootableMutexHolder::~BootableMutexHolder() {
    ::SetEvent(m_release);
    // The thread must end before the events it uses are closed.
    if (m_thread != nullptr) {
        ::WaitForSingleObject(m_thread, INFINITE);
        ::CloseHandle(m_thread);
    }
    ::CloseHandle(m_acquired);
    ::CloseHandle(m_release);
}

DWORD WINAPI BootableMutexHolder::Run(void* self) {
    auto* holder = static_cast<BootableMutexHolder*>(self);
    // Created unowned and then waited for, so an already existing mutex is handled the same way as
    // a new one.
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, SharedObjectName(holder->m_name.c_str()).c_str());
    if (mutex == nullptr) return 1;
    if (::WaitForSingleObject(mutex, 5000) == WAIT_OBJECT_0) {
        ::SetEvent(holder->m_acquired);
        ::WaitForSingleObject(holder->m_release, INFINITE);
        ::ReleaseMutex(mutex);
    }
    ::CloseHandle(mutex);
    return 0;
}

}  // namespace zirovu::test
