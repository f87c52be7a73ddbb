// zirovu-core in executable mode: loads the configuration while it holds
// the bootable mutex (clients are told "not ready yet" meanwhile), serves
// every client of any process, and ends by itself once no client process has
// been alive for the grace period. The process that started it (/PID) counts
// as a client until it has initialised or ended, so a core started for one
// application neither ends before it connects nor with it while others
// still use the core. Its control pipe "\\.\pipe\zirovu-core" answers
// "status", "explain <name>", "ping", "pid" and "quit".
//
// As a Windows service (RunAsService) it serves in service mode instead: it
// provides the service-mode objects and creates every mailbox's segment
// (Global\ names), its clients' too; it never ends by itself, only when the stop
// event is set; and "quit" is refused (the service manager, whose rights
// decide who may stop a service, is the only way to stop it).
//
// Thread safety: Run or RunAsService on one thread (the service's thread
// under the service manager); the control pipe's commands run on its own
// thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/ScopedHandle.h"
#include "core/app/CoreAppOptions.h"
#include "core/app/CoreConfig.h"
#include "core/backend/BackendFactory.h"
#include "core/engine/ControlChannel.h"
#include "core/engine/CoreService.h"
#include "core/spooler/SpoolerDiscovery.h"
#include "core/spooler/SpoolerWatch.h"

namespace zirovu::core {

enum CoreExit : int {
    CORE_EXIT_OK = 0,
    CORE_EXIT_USAGE = 1,
    CORE_EXIT_CONFIG = 2,
    CORE_EXIT_OBJECTS = 3,
    CORE_EXIT_RECEIVERS = 4,
    CORE_EXIT_CONTROL = 5,
    CORE_EXIT_SERVICE = 6,  // install, uninstall, start or stop did not succeed
};

// How the service manager runs the core: it ends when stopEvent is set, and
// onServing is called once it serves (its boot is over).
struct ServiceRun {
    HANDLE stopEvent = nullptr;
    std::function<void()> onServing;
    // A printer whose requests keep failing to reach it: once per streak,
    // with a line that names it and the backend's last error.
    std::function<void(const std::string& text)> onPrinterFailing;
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

    // Executable mode; returns a CoreExit.
    int Run();
    // Service mode; returns a CoreExit.
    int RunAsService(const ServiceRun& run);

  private:
    int Serve(const ServiceRun* service);
    // Waits for the quit or stop event, or (executable mode) the end of
    // the grace period after the last client.
    void ServeUntilTheEnd(CoreService& core, HANDLE stopEvent);
    void Log(const std::string& line);
    std::string Control(const std::string& command);
    // Reads the configuration file again. A file that is refused (or a
    // printer whose backend cannot be made) changes nothing: the running
    // configuration stays and the reply names the line and the fault.
    // Otherwise printers that have gone or changed are removed (their
    // clients' channels end) and new or changed ones added; unchanged ones
    // keep their channels. The core-wide settings (grace, limits, mailbox
    // size, ad-hoc printers) take effect at the next start.
    std::string Reload();
    // Returns true iff a client process (or the starter) is alive.
    bool AnyClientAlive();

    CoreAppOptions m_options;
    CoreConfig m_config;  // its printers: those being served (Reload changes them)
    std::string m_configPath;
    BackendFactory m_factory;
    CoreService* m_core = nullptr;
    std::unique_ptr<spooler::SpoolerDiscovery> m_spooler;
    spooler::SpoolerWatch m_spoolerWatch;  // after m_spooler: ends before it
    ControlChannel m_control;
    ScopedHandle m_quit;
    ScopedHandle m_starter;
    bool m_starterConnected = false;
    bool m_serviceMode = false;
    uint32_t m_graceMs = 60000;
};

}  // namespace zirovu::core
