// Runs another program of the build as a child process for one test, with
// an environment block of the test's choosing, and makes sure it is gone
// when the test ends: a child still running at destruction is terminated.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "LaunchedProcess.h"

namespace zirovu::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The environment of this process without the variables named in
    // `drop` (case-insensitive), with `set` added or replacing.
    static std::map<std::string, std::string> Environment(
        const std::vector<std::string>& drop, const std::map<std::string, std::string>& set = {});

    // A program that lies next to this test program.
    static std::string SiblingProgram(const std::string& fileName);

    // Starts `program` with the arguments (each quoted as the C runtime
    // splits them back), the given environment and working directory
    // ("" = this one's).
    // Returns true iff the process was created.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment,
               const std::string& workingDir = "");

    // Waits for the end; returns the exit code, or -1 when it did not end
    // within timeoutMs (it is then terminated).
    long WaitForExit(DWORD timeoutMs = 30000) { return m_process.Wait(timeoutMs); }

    void Kill() { m_process.Kill(99); }
    // Its process id (0 when none runs).
    DWORD Id() const { return m_process.Id(); }

  private:
    LaunchedProcess m_process;
};

// A fresh, empty directory under the temp folder, removed with its files
// at destruction.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "\\" + name; }
    // The names of the files in it.
    std::vector<std::string> Files() const;

  private:
    std::string m_path;
};

// The whole content of a file ("" when it does not exist).
std::string ReadWholeFile(const std::string& path);
// Returns true iff a file or directory of that path exists.
bool PathExists(const std::string& path);

}  // namespace zirovu::test
