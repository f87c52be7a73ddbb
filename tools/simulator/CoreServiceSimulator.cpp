#include "CoreServiceSimulator.h"

#include <cstring>

#include "Hex.h"
#include "PacketBytes.h"
#include "PacketTypes.h"
#include "TransportTypes.h"

namespace zirovu::sim {

namespace {

constexpr char kCoreService[] = "CoreService";
constexpr char kResolver[] = "Resolver";
constexpr char kTcm[] = "TCM";

std::string FromField(const char* from) {
    return std::string(from, packet_bytes::BoundedLength(from, kReceiverNameField));
}

}  // namespace

// One receiver of the simulator: its endpoint and the gate that stops
// reading its mailbox.
struct CoreServiceSimulator::Receiver {
    CoreServiceSimulator* owner = nullptr;
    std::string name;
    CComEndpoint endpoint;
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool stopped = false;
};

CoreServiceSimulator::CoreServiceSimulator(SimulatorOptions options, SimulatorConfig config,
                                           SimLog& log)
    : m_options(std::move(options)),
      m_config(std::move(config)),
      m_log(log),
      m_handlers(m_printers, m_routes, m_config.initializeResult, m_config.unknownPrinterResult),
      m_segments(m_options.clientSegmentSize) {
    for (const auto& p : m_config.printers)
        m_printers.push_back(std::make_unique<VirtualPrinter>(p));
    m_quit.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

CoreServiceSimulator::~CoreServiceSimulator() {
    m_shuttingDown = true;
    ResumeAllMailboxes();
    m_requestLog.Abort();
    m_control.Stop();
    m_timers.Stop();
    CloseReceivers();
}

// ---------------------------------------------------------------------------
// Life

int CoreServiceSimulator::Run() {
    if (m_options.haveParent) {
        m_parent.Set(::OpenProcess(SYNCHRONIZE, FALSE, m_options.parentPid));
        if (!m_parent.IsValid()) {
            m_log.Line("process " + std::to_string(m_options.parentPid) +
                       " is not running: nothing to serve");
            return SIM_EXIT_OK;
        }
    }
    if (!m_objects.Create(m_options.serviceMode, m_options.localSession)) {
        m_log.Line("cannot create the core service's named objects");
        return SIM_EXIT_OBJECTS;
    }
    bool booting = m_options.bootDelayMs > 0 && m_objects.BeginBoot();
    m_handlers.SetBooting(booting);
    if (!m_options.lateReceivers && !CreateReceivers()) return SIM_EXIT_RECEIVERS;
    m_timers.Start();
    if (!m_control.Start(m_controlHandler)) {
        m_log.Line("cannot create the control pipe (another simulator runs?)");
        return SIM_EXIT_CONTROL;
    }
    if (!m_options.lateReceivers) SchedulePeriodicTraps();
    SignalReady();
    m_log.Line(std::string("serving") + (m_options.serviceMode ? " in service mode" : "") +
               (booting ? ", booting for " + std::to_string(m_options.bootDelayMs) + " ms" : "") +
               (m_options.haveParent
                    ? " until process " + std::to_string(m_options.parentPid) + " ends"
                    : ""));
    bool ended = false;
    if (booting) {
        ended = WaitForEnd(m_options.bootDelayMs);
        // The receivers exist before the boot is over: whoever waits for the
        // bootable mutex then finds "CoreService" and starts no second copy.
        if (!ended && m_options.lateReceivers) {
            if (!CreateReceivers()) {
                m_objects.EndBoot();
                return SIM_EXIT_RECEIVERS;
            }
            SchedulePeriodicTraps();
        }
        m_handlers.SetBooting(false);
        m_objects.EndBoot();
        if (!ended) m_log.Line("boot finished");
    } else if (m_options.lateReceivers) {
        if (!CreateReceivers()) return SIM_EXIT_RECEIVERS;
        SchedulePeriodicTraps();
    }
    if (!ended) WaitForEnd(INFINITE);
    m_log.Line("ending");
    m_shuttingDown = true;
    ResumeAllMailboxes();
    m_requestLog.Abort();
    m_control.Stop();
    m_timers.Stop();
    CloseReceivers();
    return SIM_EXIT_OK;
}

bool CoreServiceSimulator::WaitForEnd(DWORD timeoutMs) {
    HANDLE handles[2] = {m_quit.Get(), m_parent.Get()};
    DWORD count = m_parent.IsValid() ? 2 : 1;
    DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r == WAIT_OBJECT_0 + 1)
        m_log.Line("process " + std::to_string(m_options.parentPid) + " ended");
    return r != WAIT_TIMEOUT;
}

void CoreServiceSimulator::RequestQuit() {
    ::SetEvent(m_quit.Get());
}

void CoreServiceSimulator::SignalReady() {
    if (m_options.readyEvent.empty()) return;
    ScopedHandle ready(::OpenEventA(EVENT_MODIFY_STATE, FALSE, m_options.readyEvent.c_str()));
    if (ready.IsValid())
        ::SetEvent(ready.Get());
    else
        m_log.Line("no ready event " + m_options.readyEvent);
}

bool CoreServiceSimulator::CreateReceivers() {
    std::vector<std::string> names = {kResolver, kTcm};
    for (const auto& p : m_config.ProviderReceivers()) names.push_back(p);
    // Last: a client that finds "CoreService" finds every other receiver too.
    names.push_back(kCoreService);
    MutexGuard activity = m_objects.ActivityLock();
    for (const auto& name : names) {
        auto r = std::make_unique<Receiver>();
        r->owner = this;
        r->name = name;
        int32_t rc = r->endpoint.CreateEndpoint(name.c_str(), m_options.receiverSize, NAME_SHARED,
                                                &CoreServiceSimulator::EndpointCallback, r.get());
        if (rc != 0) {
            m_log.Line("cannot create receiver " + name + " (" + std::to_string(rc) +
                       (rc == QXER_NAME_IN_USE ? ": another core service runs)" : ")"));
            return false;
        }
        // In service mode no one but the core service makes the segments.
        if (m_options.serviceMode && !m_segments.Ensure(name)) {
            m_log.Line("cannot create the segment of receiver " + name);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_receiversLock);
        m_receiverOrder.push_back(name);
        m_receivers[name] = std::move(r);
    }
    return true;
}

void CoreServiceSimulator::CloseReceivers() {
    std::map<std::string, std::unique_ptr<Receiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(m_receiversLock);
        receivers.swap(m_receivers);
        m_receiverOrder.clear();
    }
    for (auto& r : receivers) r.second->endpoint.CloseEndpoint();
}

CoreServiceSimulator::Receiver* CoreServiceSimulator::FindReceiver(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_receiversLock);
    auto it = m_receivers.find(name);
    return it == m_receivers.end() ? nullptr : it->second.get();
}

std::vector<std::string> CoreServiceSimulator::ReceiverNames() const {
    std::lock_guard<std::mutex> lock(m_receiversLock);
    return m_receiverOrder;
}

// ---------------------------------------------------------------------------
// Packets

int32_t CoreServiceSimulator::EndpointCallback(int32_t kind, void* record, void* context) {
    auto* receiver = static_cast<Receiver*>(context);
    CoreServiceSimulator* self = receiver->owner;
    if (kind == HANDLER_SENT) {
        auto* sent = static_cast<SendResult*>(record);
        if (sent->status != DELIVERY_OK) {
            self->m_requestLog.CountDeliveryFailure();
            self->m_log.Line(receiver->name + ": delivery to " + sent->to + " failed, status " +
                             std::to_string(sent->status));
        }
        return 0;
    }
    if (kind != HANDLER_RECEIVED) return 0;
    auto* packet = static_cast<ReceivedPacket*>(record);
    Incoming in;
    in.receiver = receiver->name;
    in.kind = packet->kind;
    in.id = packet->id;
    in.from = FromField(packet->from);
    in.bytes.assign(packet->data, packet->data + packet->length);
    receiver->endpoint.FreeReceived(packet->data);
    self->OnPacket(*receiver, std::move(in));
    return 1;
}

void CoreServiceSimulator::WaitWhileStopped(Receiver& receiver) {
    std::unique_lock<std::mutex> lock(receiver.gateLock);
    receiver.gateChanged.wait(lock, [&] { return !receiver.stopped || m_shuttingDown; });
}

std::string CoreServiceSimulator::SetMailboxStopped(const std::string& name, bool stopped) {
    std::vector<Receiver*> targets;
    {
        std::lock_guard<std::mutex> lock(m_receiversLock);
        for (auto& r : m_receivers) {
            if (name.empty() || r.first == name) targets.push_back(r.second.get());
        }
    }
    if (targets.empty()) return "no receiver " + name;
    for (Receiver* r : targets) {
        {
            std::lock_guard<std::mutex> lock(r->gateLock);
            r->stopped = stopped;
        }
        r->gateChanged.notify_all();
    }
    m_log.Line(std::string("mailbox ") + (stopped ? "stopped: " : "resumed: ") +
               (name.empty() ? std::string("all") : name));
    return std::string();
}

void CoreServiceSimulator::ResumeAllMailboxes() {
    std::lock_guard<std::mutex> lock(m_receiversLock);
    for (auto& r : m_receivers) {
        {
            std::lock_guard<std::mutex> gate(r.second->gateLock);
            r.second->stopped = false;
        }
        r.second->gateChanged.notify_all();
    }
}

void CoreServiceSimulator::LogPacket(const Incoming& in, const PreparedRequest& request,
                                     const std::string& text) {
    m_log.Line(in.receiver + ": " + MessageTypeName(request.type) + " from " + in.from +
               " id=" + std::to_string(in.id) + " " + text);
}

void CoreServiceSimulator::OnPacket(Receiver& receiver, Incoming in) {
    m_routes.Seen(in.from);
    // In service mode the client's receive thread waits for the segment
    // that only the core service makes; it must exist before the answer.
    if (m_options.serviceMode && !m_segments.Ensure(in.from))
        m_log.Line("cannot create the segment of client " + in.from);
    PreparedRequest request = m_handlers.Prepare(in);
    m_requestLog.Add(LoggedPacket{0, in.receiver, in.kind, request.type, in.id, in.from, in.bytes});
    // A stopped mailbox: the packet is logged, but this thread reads nothing
    // more until it is resumed, so the mailbox fills.
    WaitWhileStopped(receiver);
    if (in.kind != PACKET_REQUEST) {
        LogPacket(in, request, "of kind " + std::to_string(in.kind) + ", ignored");
        return;
    }
    const VirtualPrinter* printer =
        request.printer >= 0 ? m_printers[request.printer].get() : nullptr;
    FaultEffect fault = m_faults.Apply(request.type, printer);
    if (fault.any && fault.action == FaultAction::Crash) {
        LogPacket(in, request, "-> crash");
        ::TerminateProcess(::GetCurrentProcess(), SIM_EXIT_CRASH);
    }
    if (fault.any && fault.action == FaultAction::Drop) {
        LogPacket(in, request, "-> dropped");
        return;
    }
    Reaction reaction;
    if (fault.any && fault.action == FaultAction::Result) {
        reaction.hasAnswer = true;
        reaction.answer = Outgoing{in.receiver, in.from, PACKET_ANSWER, in.id,
                                   ResultOnlyAnswer(request.type, fault.result)};
        reaction.summary = "-> result " + std::to_string(fault.result) + " (fault)";
    } else {
        reaction = m_handlers.Handle(in, request);
    }
    if (fault.any && reaction.hasAnswer && fault.action == FaultAction::WrongType) {
        uint32_t other = request.type == MSG_INITIALIZE ? MSG_SEND : MSG_INITIALIZE;
        reaction.answer.bytes = ResultOnlyAnswer(other, 0);
        reaction.summary += " (answered as " + MessageTypeName(other) + ")";
    }
    if (fault.any && reaction.hasAnswer && fault.action == FaultAction::Malformed) {
        reaction.answer.bytes.resize(6);
        std::fill(reaction.answer.bytes.begin() + 4, reaction.answer.bytes.end(), 0);
        reaction.summary += " (answered malformed)";
    }
    if (fault.any && reaction.hasAnswer && fault.action == FaultAction::Answer) {
        reaction.answer.bytes = fault.answer;
        reaction.summary +=
            " (answered with " + std::to_string(fault.answer.size()) + " given bytes)";
    }
    if (fault.delayMs > 0) reaction.summary += " (in " + std::to_string(fault.delayMs) + " ms)";
    LogPacket(in, request, reaction.summary);
    DeliverAll(reaction, fault.delayMs);
}

void CoreServiceSimulator::DeliverAll(const Reaction& reaction, uint32_t delayMs) {
    std::vector<Outgoing> packets;
    if (reaction.hasAnswer) packets.push_back(reaction.answer);
    packets.insert(packets.end(), reaction.notifications.begin(), reaction.notifications.end());
    if (packets.empty()) return;
    if (delayMs == 0) {
        for (const auto& p : packets) Deliver(p);
        return;
    }
    m_timers.After(delayMs, [this, packets] {
        for (const auto& p : packets) Deliver(p);
    });
}

void CoreServiceSimulator::Deliver(const Outgoing& out) {
    Receiver* from = FindReceiver(out.from);
    if (from == nullptr) from = FindReceiver(kCoreService);
    if (from == nullptr) return;
    if (m_options.serviceMode) m_segments.Ensure(out.to);
    int32_t rc = from->endpoint.Send(out.kind, out.id, out.to.c_str(), out.bytes.data(),
                                     static_cast<uint32_t>(out.bytes.size()));
    if (rc != 0) {
        m_log.Line(out.from + ": cannot send to " + out.to + " (" + std::to_string(rc) + ")");
        return;
    }
    if (out.kind == PACKET_ANSWER)
        m_requestLog.CountAnswer();
    else
        m_requestLog.CountNotification();
}

// ---------------------------------------------------------------------------
// Pushed notifications

std::string CoreServiceSimulator::RouteFor(uint32_t handle, const std::string& to,
                                           ChannelRoute* route, std::string* client) const {
    bool known = m_routes.Find(handle, route);
    if (!to.empty()) {
        *client = to;
    } else if (known) {
        *client = route->client;
    } else if (!m_routes.LastClient(client)) {
        return "no client has used handle " + std::to_string(handle) + " and none is known";
    }
    if (!known) route->printer = -1;
    return std::string();
}

std::string CoreServiceSimulator::PushReceiveData(uint32_t handle, int32_t n,
                                                  const std::vector<uint8_t>& data,
                                                  const std::string& to) {
    ChannelRoute route;
    std::string client;
    std::string error = RouteFor(handle, to, &route, &client);
    if (!error.empty()) return error;
    CPeerPacketWriter w;
    if (!w.BuildReceiveData(handle, n, data.data())) return "cannot build MSG_RECEIVE_DATA";
    std::string from = route.printer >= 0 ? m_printers[route.printer]->Provider() : kCoreService;
    Deliver(Outgoing{from, client, PACKET_NOTIFICATION, 0,
                     std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length())});
    m_log.Line(from + ": MSG_RECEIVE_DATA to " + client + " handle " + std::to_string(handle) +
               " n=" + std::to_string(n));
    return std::string();
}

std::string CoreServiceSimulator::PushTrap(uint32_t handle, uint32_t trapType,
                                           const std::string& text,
                                           const std::vector<uint8_t>& data,
                                           const std::string& to) {
    ChannelRoute route;
    std::string client;
    std::string error = RouteFor(handle, to, &route, &client);
    if (!error.empty()) return error;
    CPeerPacketWriter w;
    const char* name = route.printer >= 0 ? m_printers[route.printer]->Provider().c_str() : "";
    if (!w.BuildTrapData(name, handle, trapType, text.data(), static_cast<int32_t>(text.size()),
                         data.data(), static_cast<int32_t>(data.size())))
        return "cannot build MSG_TRAP_DATA";
    Deliver(Outgoing{kTcm, client, PACKET_NOTIFICATION, 0,
                     std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length())});
    m_log.Line(std::string("TCM: MSG_TRAP_DATA to ") + client + " handle " +
               std::to_string(handle) + " type " + std::to_string(trapType));
    return std::string();
}

int CoreServiceSimulator::RaiseConfiguredTraps(int printer, uint32_t trapType) {
    int sent = 0;
    const VirtualPrinter& p = *m_printers[printer];
    for (const auto& trap : p.Traps()) {
        if (trapType != 0 && trap.type != trapType) continue;
        for (const auto& route : m_routes.RegisteredFor(printer, trap.type)) {
            if (PushTrap(route.handle, trap.type, trap.text, trap.data, route.client).empty())
                ++sent;
        }
    }
    return sent;
}

void CoreServiceSimulator::SchedulePeriodicTraps() {
    for (size_t p = 0; p < m_printers.size(); ++p) {
        for (size_t t = 0; t < m_printers[p]->Traps().size(); ++t) {
            if (m_printers[p]->Traps()[t].everyMs > 0) SchedulePeriodicTrap(static_cast<int>(p), t);
        }
    }
}

void CoreServiceSimulator::SchedulePeriodicTrap(int printer, size_t trap) {
    const TrapConfig& config = m_printers[printer]->Traps()[trap];
    m_timers.After(config.everyMs, [this, printer, trap] {
        const TrapConfig& c = m_printers[printer]->Traps()[trap];
        for (const auto& route : m_routes.RegisteredFor(printer, c.type))
            PushTrap(route.handle, c.type, c.text, c.data, route.client);
        SchedulePeriodicTrap(printer, trap);
    });
}

std::string CoreServiceSimulator::SendRaw(const std::string& from, const std::string& to,
                                          uint32_t kind, uint32_t id,
                                          const std::vector<uint8_t>& bytes) {
    Receiver* r = FindReceiver(from);
    if (r == nullptr) return "no receiver " + from;
    if (m_options.serviceMode) m_segments.Ensure(to);
    int32_t rc =
        r->endpoint.Send(kind, id, to.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (rc != 0) return "send failed (" + std::to_string(rc) + ")";
    m_log.Line(from + ": raw packet of kind " + std::to_string(kind) + " to " + to + ", " +
               std::to_string(bytes.size()) + " bytes");
    return std::string();
}

int CoreServiceSimulator::FindPrinter(const std::string& name) const {
    for (size_t i = 0; i < m_printers.size(); ++i) {
        if (m_printers[i]->IsNamed(name)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zirovu::sim
