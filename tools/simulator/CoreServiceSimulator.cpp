/*
 * Runs the core service with virtual printers and acts as its observer. The constructor builds the
 * core and its printers; Run starts the core, then the control pipe, signals readiness and waits
 * for the quit event or the end of the parent process. Meanwhile the core's hooks log packets,
 * hold those of stopped mailboxes, apply faults to requests and count deliveries. Control commands
 * arrive on another thread and meet the hooks in the fault plan, the request log and the set of
 * stopped mailboxes, which m_gateLock guards. Shutdown releases blocked threads before it stops
 * the pipe and the core.
 */
#include "CoreServiceSimulator.h"

#include <algorithm>
#include <cstring>

#include "common/CoreContract.h"
#include "common/packet/PacketTypes.h"
#include "core/engine/Hex.h"
#include "core/engine/MessageNames.h"

namespace zirovu::sim {

namespace {

CoreOptions MakeCoreOptions(const SimulatorOptions& o, const SimulatorConfig& c) {
    CoreOptions core;
    core.serviceMode = o.serviceMode;
    core.localSession = o.localSession;
    core.receiverSize = o.receiverSize;
    core.clientSegmentSize = o.clientSegmentSize;
    core.initializeResult = c.initializeResult;
    core.unknownPrinterResult = c.unknownPrinterResult;
    // Test clients talk to printers without initialising first.
    core.acceptUnknownClients = true;
    // The sense is inverted. With lateReceivers set, Run has to call EndBoot even when there is no
    // boot delay.
    core.receiversBeforeBoot = !o.lateReceivers;
    // As a test peer it keeps every packet until its target takes it, also
    // a flood into a client that does not read for a while.
    core.delivery.deadlineMs = kNeverGiveUp;
    // Bounds the queue by size, since time does not: 512 << 20 is 536,870,912 bytes.
    core.delivery.maxQueuedBytes = size_t(512) << 20;
    return core;
}

}  // namespace

// Members are initialised in the order of their declaration, and the core's options are made from
// m_options and m_config, not from the moved-from parameters. Both must therefore stay declared
// ahead of m_core in the class.
CoreServiceSimulator::CoreServiceSimulator(SimulatorOptions options, SimulatorConfig config,
                                           SimLog& log)
    : m_options(std::move(options)),
      m_config(std::move(config)),
      m_log(log),
      m_core(MakeCoreOptions(m_options, m_config), nullptr,
             [this](const std::string& line) { m_log.Line(line); }) {
    // Done in the body, when every member exists, so the hooks find the fault plan, the request
    // log and the gate already built.
    m_core.SetObserver(this);
    for (const auto& p : m_config.printers) {
        auto backend = std::make_unique<VirtualBackend>(p, "virtual://" + p.provider);
        // Taken before the move hands the backend to the core. The pointer is kept only if the
        // core accepts the printer; a refused one is logged and the others are still served.
        VirtualBackend* raw = backend.get();
        std::string error;
        if (m_core.AddPrinter(p.Names(), std::move(backend), &error))
            m_virtual[p.name] = raw;
        else
            m_log.Line("printer " + p.name + " not served: " + error);
    }
    // A manual-reset event: once set it stays set, so a quit that arrives before Run reaches its
    // wait is not lost.
    m_quit.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

CoreServiceSimulator::~CoreServiceSimulator() {
    // Also cleans up after the early returns of Run. After a normal Run this is the second call,
    // so each step of Shutdown must bear being repeated.
    Shutdown();
}

void CoreServiceSimulator::Shutdown() {
    // Must come first: a mailbox stopped again after the next step would otherwise hold its
    // thread. The resume then takes the gate lock and notifies, so a waiting thread cannot miss
    // the new flag.
    m_shuttingDown = true;
    ResumeAllMailboxes();
    // Comes before the control channel is stopped, so that a "wait" command does not hold up its
    // thread.
    m_requestLog.Abort();
    m_control.Stop();
    m_core.Stop();
}

// ---------------------------------------------------------------------------
// Life

int CoreServiceSimulator::Run() {
    if (m_options.haveParent) {
        // The right to wait is all that is needed. The open handle keeps meaning this process even
        // if its id is used again later.
        m_parent.Set(::OpenProcess(SYNCHRONIZE, FALSE, m_options.parentPid));
        // A parent that cannot be opened counts as already ended, which is a success; nothing has
        // been started yet.
        if (!m_parent.IsValid()) {
            m_log.Line("process " + std::to_string(m_options.parentPid) +
                       " is not running: nothing to serve");
            return SIM_EXIT_OK;
        }
    }
    const bool boot = m_options.bootDelayMs > 0;
    int rc = m_core.Start(boot);
    // Start's 3 is reported as the objects exit code, and every other nonzero result as the
    // receivers one.
    if (rc == 3) return SIM_EXIT_OBJECTS;
    if (rc != 0) return SIM_EXIT_RECEIVERS;
    const bool booting = m_core.IsBooting();
    // Comes after the core's start, so commands find it running, and before SignalReady, so
    // whoever waits for that event can send commands at once.
    if (!m_control.Start(m_controlHandler)) {
        m_log.Line("cannot create the control pipe (another simulator runs?)");
        return SIM_EXIT_CONTROL;
    }
    SignalReady();
    m_log.Line(std::string("serving") + (m_options.serviceMode ? " in service mode" : "") +
               (booting ? ", booting for " + std::to_string(m_options.bootDelayMs) + " ms" : "") +
               (m_options.haveParent
                    ? " until process " + std::to_string(m_options.parentPid) + " ends"
                    : ""));
    bool ended = false;
    if (booting) {
        // The delay also watches for the end. With a delay of 2000 ms, a quit after 500 ms sets
        // ended; EndBoot still runs, but the second wait is skipped.
        ended = WaitForEnd(m_options.bootDelayMs);
        if (!m_core.EndBoot()) return SIM_EXIT_RECEIVERS;
        if (!ended) m_log.Line("boot finished");
    } else if (m_options.lateReceivers && !m_core.EndBoot()) {
        return SIM_EXIT_RECEIVERS;
    }
    if (!ended) WaitForEnd(INFINITE);
    m_log.Line("ending");
    Shutdown();
    return SIM_EXIT_OK;
}

bool CoreServiceSimulator::WaitForEnd(DWORD timeoutMs) {
    HANDLE handles[2] = {m_quit.Get(), m_parent.Get()};
    // Quit is index 0 and the parent index 1. With a count of 1 the second slot is not looked at,
    // so an invalid parent handle does no harm.
    DWORD count = m_parent.IsValid() ? 2 : 1;
    DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0 + 1)
        m_log.Line("process " + std::to_string(m_options.parentPid) + " ended");
    // Everything except a timeout means the end, a failed wait included, so an error cannot leave
    // the simulator serving without a way to notice its end.
    return r != WAIT_TIMEOUT;
}

void CoreServiceSimulator::RequestQuit() {
    ::SetEvent(m_quit.Get());
}

void CoreServiceSimulator::SignalReady() {
    if (m_options.readyEvent.empty()) return;
    // Opens the event but does not create it, so it must exist before this point. If it does not,
    // that is logged and serving goes on.
    ScopedHandle ready(::OpenEventA(EVENT_MODIFY_STATE, FALSE, m_options.readyEvent.c_str()));
    if (ready.IsValid())
        ::SetEvent(ready.Get());
    else
        m_log.Line("no ready event " + m_options.readyEvent);
}

// ---------------------------------------------------------------------------
// The layer around the core

void CoreServiceSimulator::OnReceived(const IncomingPacket& in, const PreparedRequest& request) {
    // Logging comes before the gate, so "count" and "wait" also see the packet on which a stopped
    // mailbox gets stuck.
    m_requestLog.Add(LoggedPacket{0, in.receiver, in.kind, request.type, in.id, in.from, in.bytes});
    // A stopped mailbox: the packet is logged, but this receiver reads
    // nothing more until it is resumed, so its mailbox fills.
    std::unique_lock<std::mutex> lock(m_gateLock);
    // The wait gives up the lock, so control commands can change the set meanwhile. A notification
    // wakes the waiters of all receivers, and the condition sends back those whose mailbox is
    // still stopped.
    m_gateChanged.wait(lock, [&] { return m_stopped.count(in.receiver) == 0 || m_shuttingDown; });
}

RequestVerdict CoreServiceSimulator::OnRequest(const IncomingPacket& in,
                                               const PreparedRequest& request) {
    RequestVerdict verdict;
    FaultEffect fault =
        m_faults.Apply(request.type, request.printer ? &request.printer->names : nullptr);
    // Copied ahead of the switch so that a delay can go along with another action; this is why the
    // Delay case has nothing left to do.
    verdict.delayMs = fault.delayMs;
    if (!fault.any) return verdict;
    switch (fault.action) {
        case FaultAction::Crash:
            // Logged first, because TerminateProcess ends the process without running destructors.
            m_log.Line(in.receiver + ": " + MessageTypeName(request.type) + " from " + in.from +
                       " id=" + std::to_string(in.id) + " -> crash");
            ::TerminateProcess(::GetCurrentProcess(), SIM_EXIT_CRASH);
            break;
        case FaultAction::Drop:
            verdict.action = RequestVerdict::Action::Drop;
            // Without an answer there is nothing to delay.
            verdict.delayMs = 0;
            break;
        case FaultAction::Result:
            verdict.action = RequestVerdict::Action::Result;
            verdict.result = fault.result;
            break;
        case FaultAction::WrongType: {
            // Picks a type that is sure to differ: MSG_SEND for an initialise request,
            // MSG_INITIALIZE for all others.
            const uint32_t other = request.type == MSG_INITIALIZE ? MSG_SEND : MSG_INITIALIZE;
            // Captured by value, because the function object leaves with the verdict and runs when
            // this method's locals are gone.
            verdict.spoil = [other](std::vector<uint8_t>* answer, std::string* summary) {
                *answer = ResultOnlyAnswer(other, 0);
                *summary += " (answered as " + MessageTypeName(other) + ")";
            };
            break;
        }
        case FaultAction::Malformed:
            verdict.spoil = [](std::vector<uint8_t>* answer, std::string* summary) {
                // Cuts a longer answer and pads a shorter one to six bytes. The first four keep
                // their values and the last two become 0, so 01 00 00 00 05 00 00 00 turns into 01
                // 00 00 00 00 00.
                answer->resize(6);
                std::fill(answer->begin() + 4, answer->end(), 0);
                *summary += " (answered malformed)";
            };
            break;
        case FaultAction::Answer: {
            std::vector<uint8_t> bytes = fault.answer;
            verdict.spoil = [bytes](std::vector<uint8_t>* answer, std::string* summary) {
                *answer = bytes;
                *summary += " (answered with " + std::to_string(bytes.size()) + " given bytes)";
            };
            break;
        }
        case FaultAction::Delay:
            break;
    }
    return verdict;
}

void CoreServiceSimulator::OnDelivered(const OutgoingPacket& packet, int32_t status) {
    // Failure is tested before the kind, so an answer that was not delivered counts only as a
    // failed delivery.
    if (status != 0) {
        m_requestLog.CountDeliveryFailure();
    } else if (packet.kind == PACKET_ANSWER) {
        m_requestLog.CountAnswer();
    } else {
        m_requestLog.CountNotification();
    }
}

std::string CoreServiceSimulator::SetMailboxStopped(const std::string& name, bool stopped) {
    // The names are collected before the lock is taken, so the core is not called while the gate
    // is held. An unknown name changes nothing.
    std::vector<std::string> targets;
    for (const auto& r : m_core.ReceiverNames()) {
        if (name.empty() || r == name) targets.push_back(r);
    }
    if (targets.empty()) return "no receiver " + name;
    {
        // All targets change under one lock. A stop takes hold at the receiver's next packet,
        // which is logged and then waits in OnReceived.
        std::lock_guard<std::mutex> lock(m_gateLock);
        for (const auto& t : targets) {
            if (stopped)
                m_stopped.insert(t);
            else
                m_stopped.erase(t);
        }
    }
    m_gateChanged.notify_all();
    m_log.Line(std::string("mailbox ") + (stopped ? "stopped: " : "resumed: ") +
               (name.empty() ? std::string("all") : name));
    return std::string();
}

void CoreServiceSimulator::ResumeAllMailboxes() {
    {
        std::lock_guard<std::mutex> lock(m_gateLock);
        m_stopped.clear();
    }
    m_gateChanged.notify_all();
}

// ---------------------------------------------------------------------------
// Pushed notifications

std::string CoreServiceSimulator::PushReceiveData(uint32_t handle, int32_t n,
                                                  const std::vector<uint8_t>& data,
                                                  const std::string& to) {
    ChannelView route;
    // Looked up even when `to` is given, because the route also decides the sender's name.
    bool known = m_core.Clients().LastUserOf(handle, &route);
    // An explicit `to` wins, then the handle's last user, then the client seen last. If A last
    // used handle 7, the packet goes to A, but with to=B it goes to B.
    std::string client = !to.empty() ? to : known ? route.client : std::string();
    if (client.empty() && !m_core.Clients().LastSeen(&client))
        return "no client has used handle " + std::to_string(handle) + " and none is known";
    // The sender is the provider of the handle's printer, or the core service itself when the
    // handle or its printer is not known.
    std::string from =
        known && route.printer ? route.printer->names.provider : contract::kCoreServiceReceiver;
    std::string problem = m_core.SendReceiveData(from, client, handle, n, data);
    if (!problem.empty()) return problem;
    m_log.Line(from + ": MSG_RECEIVE_DATA to " + client + " handle " + std::to_string(handle) +
               " n=" + std::to_string(n));
    return std::string();
}

std::string CoreServiceSimulator::PushTrap(uint32_t handle, uint32_t trapType,
                                           const std::string& text,
                                           const std::vector<uint8_t>& data,
                                           const std::string& to) {
    ChannelView route;
    bool known = m_core.Clients().LastUserOf(handle, &route);
    std::string client = !to.empty() ? to : known ? route.client : std::string();
    if (client.empty() && !m_core.Clients().LastSeen(&client))
        return "no client has used handle " + std::to_string(handle) + " and none is known";
    // Unlike in PushReceiveData, the core service's name does not step in here: without a known
    // printer an empty name is passed on.
    std::string name = known && route.printer ? route.printer->names.provider : std::string();
    std::string problem = m_core.SendTrap(name, client, handle, trapType, text, data);
    if (!problem.empty()) return problem;
    m_log.Line(std::string("TCM: MSG_TRAP_DATA to ") + client + " handle " +
               std::to_string(handle) + " type " + std::to_string(trapType));
    return std::string();
}

int CoreServiceSimulator::RaiseConfiguredTraps(const std::string& name, uint32_t trapType) {
    PrinterPtr printer = m_core.Printers().FindNamed(name);
    VirtualBackend* backend = FindPrinter(name);
    if (!printer || backend == nullptr) return 0;
    int registered = 0;
    for (const auto& trap : backend->Traps()) {
        if (trapType != 0 && trap.type != trapType) continue;
        // Counts registrations just before the traps are raised, not confirmed deliveries. With
        // two handles registered for type 3 and one for type 5, and one trap of each configured,
        // type 0 gives 3 and type 5 gives 1.
        registered +=
            static_cast<int>(m_core.Clients().RegisteredFor(printer.get(), trap.type).size());
    }
    backend->RaiseConfiguredTraps(trapType);
    return registered;
}

std::string CoreServiceSimulator::SendRaw(const std::string& from, const std::string& to,
                                          uint32_t kind, uint32_t id,
                                          const std::vector<uint8_t>& bytes) {
    std::vector<std::string> receivers = m_core.ReceiverNames();
    // Only the sender is checked here; kind, id and bytes go out as given, so a test can send
    // packets that make no sense.
    if (std::find(receivers.begin(), receivers.end(), from) == receivers.end())
        return "no receiver " + from;
    std::string problem = m_core.Send(OutgoingPacket{from, to, kind, id, bytes});
    if (!problem.empty()) return "send failed (" + problem + ")";
    m_log.Line(from + ": raw packet of kind " + std::to_string(kind) + " to " + to + ", " +
               std::to_string(bytes.size()) + " bytes");
    return std::string();
}

VirtualBackend* CoreServiceSimulator::FindPrinter(const std::string& name) {
    PrinterPtr p = m_core.Printers().FindNamed(name);
    if (!p) return nullptr;
    // Gives null for a backend that is not virtual, so callers have one test for both cases. The
    // pointer does not keep the printer alive; it is valid only as long as the core holds the
    // printer.
    return dynamic_cast<VirtualBackend*>(p->backend.get());
}

}  // namespace zirovu::sim
