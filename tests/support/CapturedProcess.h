// Runs a program of the build with its standard output and error going to a
// file, so that a test can read what it printed: the command-line client,
// the example program. A process still running at destruction is
// terminated, and the file is removed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "LaunchedProcess.h"

namespace zirovu::test {

class CapturedProcess {
  public:
    CapturedProcess() = default;
    ~CapturedProcess();
    CapturedProcess(const CapturedProcess&) = delete;
    CapturedProcess& operator=(const CapturedProcess&) = delete;

    // Starts `program` with the arguments, each quoted as the C runtime
    // splits them back. Returns true iff the process was created.
    bool Start(const std::string& program, const std::vector<std::string>& args);

    // Waits for the end; returns the exit code, or -1 when it did not end
    // within timeoutMs (it is then terminated).
    long Wait(DWORD timeoutMs = 30000) { return m_process.Wait(timeoutMs); }

    // Everything written to standard output and error so far.
    std::string Output() const;

    // Start, Wait and Output in one call; *output may be null.
    static long Run(const std::string& program, const std::vector<std::string>& args,
                    std::string* output, DWORD timeoutMs = 30000);

  private:
    LaunchedProcess m_process;
    std::string m_outputPath;
};

}  // namespace zirovu::test
