#include "ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace zirovu::test {

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    return "\"" + arg + "\"";
}

}  // namespace

std::map<std::string, std::string> ChildProcess::Environment(
    const std::vector<std::string>& drop, const std::map<std::string, std::string>& set) {
    std::map<std::string, std::string> env;
    char* block = ::GetEnvironmentStringsA();
    for (const char* p = block; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        std::string entry(p);
        // Entries such as "=C:=C:\dir" keep their leading '='.
        size_t eq = entry.find('=', 1);
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::string& d) {
            return SameNameIgnoringCase(d, name);
        });
        if (!dropped) env[name] = entry.substr(eq + 1);
    }
    if (block != nullptr) ::FreeEnvironmentStringsA(block);
    for (const auto& [name, value] : set) {
        for (auto it = env.begin(); it != env.end();) {
            it = SameNameIgnoringCase(it->first, name) ? env.erase(it) : std::next(it);
        }
        env[name] = value;
    }
    return env;
}

std::string ChildProcess::SiblingProgram(const std::string& fileName) {
    char self[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string dir(self, n);
    size_t slash = dir.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + fileName;
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment,
                         const std::string& workingDir) {
    Kill();
    std::string commandLine = Quoted(program);
    for (const auto& a : args) commandLine += " " + Quoted(a);
    std::string block;
    for (const auto& [name, value] : environment) block += name + "=" + value + '\0';
    block += '\0';
    if (environment.empty()) block += '\0';

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    if (!::CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, &block[0],
                          workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    return true;
}

long ChildProcess::WaitForExit(DWORD timeoutMs) {
    if (m_process == nullptr) return -1;
    if (::WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    ::CloseHandle(m_process);
    m_process = nullptr;
    return static_cast<long>(code);
}

void ChildProcess::Kill() {
    if (m_process == nullptr) return;
    if (::WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(m_process, 99);
        ::WaitForSingleObject(m_process, 5000);
    }
    ::CloseHandle(m_process);
    m_process = nullptr;
}

TempDirectory::TempDirectory() {
    char base[MAX_PATH];
    ::GetTempPathA(sizeof(base), base);
    static LONG counter = 0;
    for (;;) {
        char path[MAX_PATH];
        snprintf(path, sizeof(path), "%szirovu-dir-%lu-%ld", base,
                 static_cast<unsigned long>(::GetCurrentProcessId()),
                 static_cast<long>(::InterlockedIncrement(&counter)));
        if (::CreateDirectoryA(path, nullptr)) {
            m_path = path;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

std::vector<std::string> TempDirectory::Files() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((m_path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = data.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return names;
}

TempDirectory::~TempDirectory() {
    if (m_path.empty()) return;
    for (const auto& name : Files()) ::DeleteFileA(File(name).c_str());
    ::RemoveDirectoryA(m_path.c_str());
}

std::string ReadWholeFile(const std::string& path) {
    HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(f, chunk, sizeof(chunk), &got, nullptr) && got > 0) text.append(chunk, got);
    ::CloseHandle(f);
    return text;
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zirovu::test
