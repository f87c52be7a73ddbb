#include "CapturedProcess.h"

#include <cstdio>

namespace zirovu::test {

namespace {

// The quoting that CommandLineToArgvW and the C runtime undo: backslashes
// are literal except before a quote.
std::string QuoteForRuntime(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string NewTempFile() {
    char dir[MAX_PATH];
    char path[MAX_PATH];
    DWORD n = ::GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir || ::GetTempFileNameA(dir, "out", 0, path) == 0) return "";
    return path;
}

}  // namespace

CapturedProcess::~CapturedProcess() {
    Kill();
    if (!m_outputPath.empty()) ::DeleteFileA(m_outputPath.c_str());
}

void CapturedProcess::Kill() {
    if (m_process == nullptr) return;
    if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process, 1);
        ::WaitForSingleObject(m_process, 5000);
    }
    ::CloseHandle(m_process);
    m_process = nullptr;
}

bool CapturedProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    Kill();
    if (!m_outputPath.empty()) ::DeleteFileA(m_outputPath.c_str());
    m_outputPath = NewTempFile();
    if (m_outputPath.empty()) return false;

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = ::CreateFileA(m_outputPath.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;

    std::string commandLine = QuoteForRuntime(program);
    for (const std::string& a : args) commandLine += " " + QuoteForRuntime(a);
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info{};
    BOOL created = ::CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &info);
    ::CloseHandle(out);
    if (!created) return false;
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    return true;
}

long CapturedProcess::Wait(DWORD timeoutMs) {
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

std::string CapturedProcess::Output() const {
    std::string text;
    FILE* file = m_outputPath.empty() ? nullptr : std::fopen(m_outputPath.c_str(), "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

long CapturedProcess::Run(const std::string& program, const std::vector<std::string>& args,
                          std::string* output, DWORD timeoutMs) {
    CapturedProcess process;
    if (!process.Start(program, args)) return -1;
    long code = process.Wait(timeoutMs);
    if (output != nullptr) *output = process.Output();
    return code;
}

}  // namespace zirovu::test
