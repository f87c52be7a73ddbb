/*
 * Prepares and starts child programs for tests, and provides scratch directories and file reads to
 * go with them. A test typically builds a variable map with Environment, finds the program with
 * SiblingProgram and hands both to Start, which forwards them to LaunchedProcess. TempDirectory
 * claims its directory in the constructor and empties and removes it in the destructor; an empty
 * path marks one that was never created.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace zirovu::test {

namespace {

// FindFirstFile's search handles, closed with FindClose.
struct FindHandleTraits : KernelHandleTraits {
    // FindFirstFile reports failure with INVALID_HANDLE_VALUE, not null, so that is the empty
    // state here.
    static Handle Null() { return INVALID_HANDLE_VALUE; }
    static void Close(Handle h) { ::FindClose(h); }
};
using UniqueFindHandle = UniqueHandle<FindHandleTraits>;

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 127 can
               // have.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::map<std::string, std::string> ChildProcess::Environment(
    const std::vector<std::string>& drop, const std::map<std::string, std::string>& set) {
    std::map<std::string, std::string> env;
    char* block = ::GetEnvironmentStringsA();
    // The block is a run of null-terminated "name=value" strings ended by an empty one, so each
    // step skips one string and its terminator.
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
        // Windows ignores case in variable names but the map does not: setting "PATH" has to
        // remove an inherited "Path", or the child would get both.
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
    LaunchOptions options;
    // Only the address is stored, which is enough because the map is read during the call below.
    options.environment = &environment;
    options.workingDir = workingDir;
    return m_process.Start(program, args, options);
}

TempDirectory::TempDirectory() {
    char base[MAX_PATH];
    ::GetTempPathA(sizeof(base), base);
    static LONG counter = 0;
    // The process id separates parallel test programs and the counter separates directories within
    // one. A leftover directory of the same name just leads to the next number; any other error
    // ends the loop with m_path empty.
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
    UniqueFindHandle find(::FindFirstFileA((m_path + "\\*").c_str(), &data));
    if (!find) return names;
    do {
        std::string name = data.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(find.Get(), &data));
    return names;
}

TempDirectory::~TempDirectory() {
    // With an empty path, Files would list the root of the current drive and the loop below would
    // delete there.
    if (m_path.empty()) return;
    for (const auto& name : Files()) ::DeleteFileA(File(name).c_str());
    ::RemoveDirectoryA(m_path.c_str());
}

std::string ReadWholeFile(const std::string& path) {
    // Sharing everything lets a file be read while another process still has it open for writing.
    ScopedHandle f(::CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return {};
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both conditions are needed to
    // stop.
    while (::ReadFile(f.Get(), chunk, sizeof(chunk), &got, nullptr) && got > 0)
        text.append(chunk, got);
    return text;
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zirovu::test
