// The simulator: the core service (core/engine) with virtual printers, and
// its own layer around it: the faults it is told to make (FaultPlan), the
// log of every packet (RequestLog), mailboxes that stop being read, the
// control pipe, and the notifications it pushes on command.
//
// Thread safety: Run on the main thread. The core's threads call the
// observer hooks; control commands run on the control thread and may call
// the operations below while Run is serving.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FaultPlan.h"
#include "RequestLog.h"
#include "SimLog.h"
#include "SimulatorConfig.h"
#include "SimulatorOptions.h"
#include "common/ScopedHandle.h"
#include "core/backends/virtual/VirtualBackend.h"
#include "core/engine/ControlChannel.h"
#include "core/engine/CoreObserver.h"
#include "core/engine/CoreService.h"

namespace zirovu::sim {

// Exit codes of the simulator.
enum SimulatorExit : int {
    SIM_EXIT_OK = 0,
    SIM_EXIT_USAGE = 1,
    SIM_EXIT_CONFIG = 2,
    SIM_EXIT_OBJECTS = 3,
    SIM_EXIT_RECEIVERS = 4,
    SIM_EXIT_CONTROL = 5,
    SIM_EXIT_CRASH = 0xC5,  // a "crash" fault
};

class CoreServiceSimulator : private CoreObserver {
  public:
    CoreServiceSimulator(SimulatorOptions options, SimulatorConfig config, SimLog& log);
    ~CoreServiceSimulator() override;
    CoreServiceSimulator(const CoreServiceSimulator&) = delete;
    CoreServiceSimulator& operator=(const CoreServiceSimulator&) = delete;

    // The interpreter of the control pipe's commands (set before Run).
    void SetControlHandler(ControlChannel::Handler handler) {
        m_controlHandler = std::move(handler);
    }

    // Serves until "quit" or until the /PID process ends. Returns an exit code.
    int Run();

    // --- For control commands ---
    void RequestQuit();
    // MSG_RECEIVE_DATA (n, and n > 0 data bytes) for a handle, to `to` or to
    // the client that last used the handle. Returns "" or what went wrong.
    std::string PushReceiveData(uint32_t handle, int32_t n, const std::vector<uint8_t>& data,
                                const std::string& to);
    std::string PushTrap(uint32_t handle, uint32_t trapType, const std::string& text,
                         const std::vector<uint8_t>& data, const std::string& to);
    // Raises the configured traps of a printer (of one type, 0 all) on every
    // handle registered for them. Returns the number of notifications.
    int RaiseConfiguredTraps(const std::string& printer, uint32_t trapType);
    // Any packet from one of the simulator's receivers.
    std::string SendRaw(const std::string& from, const std::string& to, uint32_t kind, uint32_t id,
                        const std::vector<uint8_t>& bytes);
    // Stops or resumes reading the mailbox of one receiver ("" all).
    std::string SetMailboxStopped(const std::string& receiver, bool stopped);
    void ResumeAllMailboxes();

    // The virtual printer with that name (Windows name, port, IPX or
    // provider printer name); null when none.
    VirtualBackend* FindPrinter(const std::string& name);
    FaultPlan& Faults() { return m_faults; }
    RequestLog& Log() { return m_requestLog; }
    CoreService& Core() { return m_core; }
    const SimulatorOptions& Options() const { return m_options; }

  private:
    // CoreObserver
    void OnReceived(const IncomingPacket& in, const PreparedRequest& request) override;
    RequestVerdict OnRequest(const IncomingPacket& in, const PreparedRequest& request) override;
    void OnDelivered(const OutgoingPacket& packet, int32_t status) override;

    void SignalReady();
    // Returns true iff the simulator is to end (quit, or the /PID process
    // ended) within timeoutMs.
    bool WaitForEnd(DWORD timeoutMs);
    void Shutdown();

    SimulatorOptions m_options;
    SimulatorConfig m_config;
    SimLog& m_log;
    CoreService m_core;
    std::map<std::string, VirtualBackend*> m_virtual;  // by Windows name, owned by the core
    FaultPlan m_faults;
    RequestLog m_requestLog;
    ControlChannel m_control;
    ControlChannel::Handler m_controlHandler;
    ScopedHandle m_quit;
    ScopedHandle m_parent;
    std::atomic<bool> m_shuttingDown{false};

    // Mailboxes not read now, by receiver name.
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    std::set<std::string> m_stopped;
};

}  // namespace zirovu::sim
