// The simulated core service: its named objects, its receivers "CoreService",
// "Resolver", "TCM" and one per provider, the answers to every request
// (RequestHandlers), the faults it is told to make (FaultPlan), the log of
// every packet (RequestLog), and the notifications it pushes to clients.
//
// Thread safety: Run on the main thread. The packet handling runs on the
// receive thread of each receiver, delayed work on the timer thread, control
// commands on the control thread; all shared state guards itself. The
// operations for control commands may be called from any thread while Run
// is serving.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "ChannelRoutes.h"
#include "ControlChannel.h"
#include "FaultPlan.h"
#include "RequestHandlers.h"
#include "RequestLog.h"
#include "ScopedHandle.h"
#include "ServiceObjects.h"
#include "ServiceSegments.h"
#include "SimLog.h"
#include "SimulatorConfig.h"
#include "SimulatorOptions.h"
#include "TimerQueue.h"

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

class CoreServiceSimulator {
  public:
    CoreServiceSimulator(SimulatorOptions options, SimulatorConfig config, SimLog& log);
    ~CoreServiceSimulator();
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
    int RaiseConfiguredTraps(int printer, uint32_t trapType);
    // Any packet from one of the simulator's receivers.
    std::string SendRaw(const std::string& from, const std::string& to, uint32_t kind, uint32_t id,
                        const std::vector<uint8_t>& bytes);
    // Stops or resumes reading the mailbox of one receiver ("" all).
    std::string SetMailboxStopped(const std::string& receiver, bool stopped);
    void ResumeAllMailboxes();

    // -1 when no printer has that name (Windows name, port, IPX or provider printer name).
    int FindPrinter(const std::string& name) const;
    VirtualPrinter& Printer(int index) { return *m_printers[index]; }
    FaultPlan& Faults() { return m_faults; }
    RequestLog& Log() { return m_requestLog; }
    ChannelRoutes& Routes() { return m_routes; }
    ServiceObjects& Objects() { return m_objects; }
    std::vector<std::string> ReceiverNames() const;
    const SimulatorOptions& Options() const { return m_options; }

  private:
    struct Receiver;

    static int32_t EndpointCallback(int32_t kind, void* record, void* context);
    void OnPacket(Receiver& receiver, Incoming in);
    void WaitWhileStopped(Receiver& receiver);
    void Deliver(const Outgoing& out);
    void DeliverAll(const Reaction& reaction, uint32_t delayMs);
    void LogPacket(const Incoming& in, const PreparedRequest& request, const std::string& text);

    bool CreateReceivers();
    void CloseReceivers();
    void SchedulePeriodicTraps();
    void SchedulePeriodicTrap(int printer, size_t trap);
    void SignalReady();
    // Returns true iff the simulator is to end (quit, or the /PID process
    // ended) within timeoutMs.
    bool WaitForEnd(DWORD timeoutMs);
    std::string RouteFor(uint32_t handle, const std::string& to, ChannelRoute* route,
                         std::string* client) const;

    SimulatorOptions m_options;
    SimulatorConfig m_config;
    SimLog& m_log;
    RequestHandlers::Printers m_printers;
    ChannelRoutes m_routes;
    RequestHandlers m_handlers;
    FaultPlan m_faults;
    RequestLog m_requestLog;
    ServiceObjects m_objects;
    ServiceSegments m_segments;
    TimerQueue m_timers;
    ControlChannel m_control;
    ControlChannel::Handler m_controlHandler;
    ScopedHandle m_quit;
    ScopedHandle m_parent;
    std::atomic<bool> m_shuttingDown{false};

    Receiver* FindReceiver(const std::string& name) const;

    // Filled by CreateReceivers (possibly while the control channel already
    // serves), emptied only after it has stopped.
    mutable std::mutex m_receiversLock;
    std::map<std::string, std::unique_ptr<Receiver>> m_receivers;
    std::vector<std::string> m_receiverOrder;
};

}  // namespace zirovu::sim
