// zirovu-core in executable mode: loads the configuration while it holds
// the bootable mutex (clients are told "not ready yet" meanwhile), serves
// every client of any process, and ends by itself once no client process has
// been alive for the grace period. The process that started it (/PID) counts
// as a client until it has initialised or ended, so a core started for one
// application neither ends before it connects nor with it while others
// still use the core. Its control pipe "\\.\pipe\zirovu-core" answers
// "status", "ping", "pid" and "quit".
//
// Thread safety: Run on the main thread; the control pipe's commands run on
// its own thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/ScopedHandle.h"
#include "core/app/CoreAppOptions.h"
#include "core/app/CoreConfig.h"
#include "core/backend/BackendFactory.h"
#include "core/engine/ControlChannel.h"
#include "core/engine/CoreService.h"

namespace zirovu::core {

enum CoreExit : int {
    CORE_EXIT_OK = 0,
    CORE_EXIT_USAGE = 1,
    CORE_EXIT_CONFIG = 2,
    CORE_EXIT_OBJECTS = 3,
    CORE_EXIT_RECEIVERS = 4,
    CORE_EXIT_CONTROL = 5,
};

// Every kind of backend this build knows.
void RegisterBackends(BackendFactory* factory);

// The configuration file to use: --config, else the "Config" value under
// HKLM\SOFTWARE\VARNO\zIROVU\vQXSvc, else zirovu-core.json next to the
// program ("" when none of them names a file).
std::string ConfigPathFor(const CoreAppOptions& options);

class CoreApp {
  public:
    CoreApp(CoreAppOptions options, CoreConfig config, std::string configPath);
    ~CoreApp();
    CoreApp(const CoreApp&) = delete;
    CoreApp& operator=(const CoreApp&) = delete;

    int Run();

  private:
    void Log(const std::string& line);
    std::string Control(const std::string& command);
    // Returns true iff a client process (or the starter) is alive.
    bool AnyClientAlive();

    CoreAppOptions m_options;
    CoreConfig m_config;
    std::string m_configPath;
    BackendFactory m_factory;
    CoreService* m_core = nullptr;
    ControlChannel m_control;
    ScopedHandle m_quit;
    ScopedHandle m_starter;
    bool m_starterConnected = false;
    uint32_t m_graceMs = 60000;
};

}  // namespace zirovu::core
