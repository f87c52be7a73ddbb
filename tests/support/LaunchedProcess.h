// The one way test support starts a program: the command line quoted as
// CommandLineToArgvW and the C runtime split it back, and a move-only owner
// of the started process that terminates it when it is still running at
// destruction.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ScopedHandle.h"

namespace zirovu::test {

// One argument as CommandLineToArgvW and the C runtime split it back:
// unchanged when it needs nothing, else in quotes, with the backslashes
// before a quote (and before the closing one) doubled and the quote itself
// escaped.
std::string QuoteArgument(const std::string& arg);

// The program, then every argument, each quoted.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

struct LaunchOptions {
    // The child's whole environment; null: this process's.
    const std::map<std::string, std::string>* environment = nullptr;
    std::string workingDir;  // "": this process's
    // When set (an inheritable handle), standard output and error go there.
    HANDLE output = nullptr;
};

class LaunchedProcess {
  public:
    LaunchedProcess() = default;
    ~LaunchedProcess() { Kill(); }
    LaunchedProcess(LaunchedProcess&&) noexcept = default;
    LaunchedProcess& operator=(LaunchedProcess&& other) noexcept {
        if (this != &other) {
            Kill();
            m_process = std::move(other.m_process);
            m_id = other.m_id;
        }
        return *this;
    }

    // Starts program with the arguments (a process held before is killed
    // first). Returns true iff the process was created.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const LaunchOptions& options = {});

    bool IsRunning() const;
    HANDLE Handle() const { return m_process.Get(); }
    DWORD Id() const { return m_id; }

    // Waits for the end; returns the exit code, or -1 when it did not end
    // within timeoutMs (it is then terminated). The process is let go.
    long Wait(DWORD timeoutMs = 30000);

    // Terminates it with exitCode when it still runs, waits up to waitMs
    // for the end, and lets it go.
    void Kill(UINT exitCode = 99, DWORD waitMs = 5000);

    // Lets the process run on without this owner; returns its handle.
    ScopedHandle Detach() {
        m_id = 0;
        return std::move(m_process);
    }

  private:
    ScopedHandle m_process;
    DWORD m_id = 0;
};

}  // namespace zirovu::test
