/*
 * Links a Windows test process to Linux programs and servers through files in one shared folder.
 * Addresses are the first lines of small files, read again on each call, so nothing is cached.
 * Linux commands go through RunLinux, which writes a script, starts it and polls for the file
 * holding its exit status; IpptoolValue and Cups build on it, and WaitUntilIdle polls
 * IpptoolValue. Call Available first, since the other paths start with the folder it checks.
 */
#include "IppPeers.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zirovu::ipp::test {
namespace {

std::string Folder() {
    const char* f = std::getenv("ZIROVU_IPP_PEERS");
    return f == nullptr ? "" : f;
}

// "Z:/work/x" -> "/work/x"
std::string UnixPath(const std::string& windowsPath) {
    std::string p = windowsPath;
    // Only drive Z is cut, which Wine maps to the Linux root by default; "C:\a" would become
    // "C:/a".
    if (p.size() > 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

// A file that is missing or cannot be opened reads as "", which RunLinux and Available take as
// "not there yet" or "not started".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FirstLine(const std::string& path) {
    std::string text = ReadFile(path);
    const size_t nl = text.find_first_of("\r\n");
    return nl == std::string::npos ? text : text.substr(0, nl);
}

}  // namespace

bool IppPeers::Available(std::string* why) {
    if (Folder().empty()) {
        *why = "ZIROVU_IPP_PEERS is not set (run through ctest, fixture ipp_peers)";
        return false;
    }
    if (IppeveUri().empty() || CupsdUri().empty()) {
        *why = "the test peers did not start (see " + Folder() + ")";
        return false;
    }
    return true;
}

std::string IppPeers::IppeveUri() {
    return FirstLine(Folder() + "/ippeve.uri");
}
std::string IppPeers::CupsdUri() {
    return FirstLine(Folder() + "/cupsd.uri");
}
std::string IppPeers::CupsdQueue() {
    return FirstLine(Folder() + "/cupsd.queue");
}

int IppPeers::RunLinux(const std::string& shellCommand, std::string* output, unsigned timeoutMs) {
    // Wine starts a Linux program from CreateProcess but gives no handle
    // to wait on: the script reports its end through a file.
    static std::atomic<unsigned> counter{0};
    // Process ID plus counter keep the files of parallel test processes and threads apart.
    const std::string base = Folder() + "/run-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++counter);
    const std::string script = base + ".sh", out = base + ".out", done = base + ".done";
    {
        std::ofstream s(script, std::ios::binary);
        // The parentheses make a subshell, so an "exit" in the command still lets the status be
        // written. The status goes to a .tmp file first and is then renamed, so the polling loop
        // cannot read a half-written one.
        s << "(" << shellCommand << ") >'" << UnixPath(out) << "' 2>&1\n"
          << "echo $? >'" << UnixPath(done) << ".tmp'\n"
          << "mv '" << UnixPath(done) << ".tmp' '" << UnixPath(done) << "'\n";
    }
    std::string commandLine = "/bin/sh " + UnixPath(script);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return -1;
    }
    if (pi.hProcess != nullptr) CloseHandle(pi.hProcess);
    if (pi.hThread != nullptr) CloseHandle(pi.hThread);
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    int status = -1;
    while (GetTickCount64() < end) {
        const std::string d = ReadFile(done);
        if (!d.empty()) {
            status = std::atoi(d.c_str());
            break;
        }
        Sleep(20);
    }
    if (output != nullptr) *output = ReadFile(out);
    DeleteFileA(script.c_str());
    DeleteFileA(out.c_str());
    DeleteFileA(done.c_str());
    return status;
}

std::string IppPeers::IpptoolValue(const std::string& uri, const std::string& attribute) {
    std::string out;
    RunLinux("ipptool -tv '" + uri + "' /usr/share/cups/ipptool/get-printer-attributes.test", &out);
    std::istringstream lines(out);
    std::string line;
    // The " (" ends the name: "printer-state" must not match the line of "printer-state-reasons".
    const std::string key = attribute + " (";
    while (std::getline(lines, line)) {
        const size_t at = line.find(key);
        // The name must be the first text on its line, after spaces only.
        if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
        const size_t eq = line.find(") = ", at);
        if (eq != std::string::npos) return line.substr(eq + 4);
    }
    return "";
}

bool IppPeers::WaitUntilIdle(const std::string& uri, unsigned timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // Checks at least once, even with a timeout of 0.
    do {
        if (IpptoolValue(uri, "printer-state") == "idle") return true;
        Sleep(200);
    } while (GetTickCount64() < end);
    return false;
}

int IppPeers::Cups(const std::string& commandLine) {
    // The variable reaches only the first simple command, so a pipeline has to be wrapped in sh
    // -c.
    return RunLinux("CUPS_SERVER=127.0.0.1:" + FirstLine(Folder() + "/cupsd.port") + " " +
                    commandLine);
}

}  // namespace zirovu::ipp::test
