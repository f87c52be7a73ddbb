#include "LaunchedProcess.h"

namespace zirovu::test {

std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote: there each one is
        // doubled, and one more escapes the quote.
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = QuoteArgument(program);
    for (const std::string& a : args) line += " " + QuoteArgument(a);
    return line;
}

bool LaunchedProcess::Start(const std::string& program, const std::vector<std::string>& args,
                            const LaunchOptions& options) {
    Kill();
    std::string line = CommandLine(program, args);
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');

    std::string block;
    if (options.environment != nullptr) {
        for (const auto& [name, value] : *options.environment) block += name + "=" + value + '\0';
        block += '\0';
        if (options.environment->empty()) block += '\0';
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    if (options.output != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = options.output;
        startup.hStdError = options.output;
    }
    PROCESS_INFORMATION info{};
    // Wine now and then refuses a start with ERROR_INTERNAL_ERROR when the
    // machine is loaded (seen with many 64-bit test processes at once); the
    // same start succeeds a moment later. A few tries keep such a refusal
    // out of the tests' results; any other error is the test's to see.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr,
                             options.output != nullptr ? TRUE : FALSE, 0,
                             options.environment != nullptr ? &block[0] : nullptr,
                             options.workingDir.empty() ? nullptr : options.workingDir.c_str(),
                             &startup, &info)) {
            break;
        }
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) return false;
        ::Sleep(100 * attempt);
    }
    ScopedHandle thread(info.hThread);
    m_process.Set(info.hProcess);
    m_id = info.dwProcessId;
    return true;
}

bool LaunchedProcess::IsRunning() const {
    return m_process.IsValid() && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT;
}

long LaunchedProcess::Wait(DWORD timeoutMs) {
    if (!m_process.IsValid()) return -1;
    if (::WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(m_process.Get(), &code);
    m_process.Close();
    return static_cast<long>(code);
}

void LaunchedProcess::Kill(UINT exitCode, DWORD waitMs) {
    if (!m_process.IsValid()) return;
    if (::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process.Get(), exitCode);
        ::WaitForSingleObject(m_process.Get(), waitMs);
    }
    m_process.Close();
    m_id = 0;
}

}  // namespace zirovu::test
