// A zirovu-core.exe of this build run for one test: its configuration
// written to a temporary folder, started by hand (the library then finds it
// running), asked through its control pipe, and ended when the object goes
// (quit, then killed if it does not end).
//
// Tests that use it hold the ctest lock "machine": the core owns the
// prefix's fixed names and its control pipe.
//
// Thread safety: owned by the test thread; Control and Answers may run on
// any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace zirovu::test {

// Returns true iff `condition` held within timeoutMs (checked every 20 ms).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

class RunningCore {
  public:
    RunningCore() = default;
    ~RunningCore() { Stop(); }
    RunningCore(const RunningCore&) = delete;
    RunningCore& operator=(const RunningCore&) = delete;

    // Writes `json` as the configuration and starts the core with it (and
    // `args`); true once it answers on its control pipe, else false with
    // the reason in *why. A core still running from an earlier test is
    // waited for first.
    bool Start(const std::string& json, std::string* why,
               const std::vector<std::string>& args = {});
    // Asks it to quit and waits; kills it when it does not end in time.
    void Stop();

    // The reply of the control command ("" when no core answers).
    static std::string Control(const std::string& command);
    static bool Answers() { return Control("ping") == "ok"; }

    const std::string& ConfigPath() const { return m_configPath; }

  private:
    TempDirectory m_dir;
    std::string m_configPath;
    ChildProcess m_process;
    bool m_started = false;
};

}  // namespace zirovu::test
