/*
 * Collects what a child prints in a temporary file. Start creates the file and passes it to
 * LaunchedProcess as output; Output reads it back by path, even while the child runs. Another
 * Start, like the destructor, ends the old child before deleting its file.
 */
#include "CapturedProcess.h"

#include <cstdio>

namespace zirovu::test {

namespace {

std::string NewTempFile() {
    char dir[MAX_PATH];
    char path[MAX_PATH];
    DWORD n = ::GetTempPathA(sizeof dir, dir);
    // A result of sizeof dir or more means the path did not fit. Given 0, GetTempFileNameA also
    // creates the file, which reserves the name.
    if (n == 0 || n >= sizeof dir || ::GetTempFileNameA(dir, "out", 0, path) == 0) return "";
    return path;
}

}  // namespace

CapturedProcess::~CapturedProcess() {
    m_process.Kill(1);
    if (!m_outputPath.empty()) ::DeleteFileA(m_outputPath.c_str());
}

bool CapturedProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    m_process.Kill(1);
    if (!m_outputPath.empty()) ::DeleteFileA(m_outputPath.c_str());
    m_outputPath = NewTempFile();
    if (m_outputPath.empty()) return false;

    // The child can only use an inheritable handle. It keeps its own copy when this one closes on
    // return.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ScopedHandle out(::CreateFileA(m_outputPath.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    LaunchOptions options;
    options.output = out.Get();
    return m_process.Start(program, args, options);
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
    // After a timeout this still gives what was printed before the termination.
    if (output != nullptr) *output = process.Output();
    return code;
}

}  // namespace zirovu::test
