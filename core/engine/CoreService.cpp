#include "core/engine/CoreService.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "common/CRegistryKey.h"
#include "common/CoreContract.h"
#include "common/packet/PacketBytes.h"
#include "common/packet/PacketTypes.h"
#include "common/packet/peer/CPeerPacketWriter.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"
#include "core/engine/AnswerResults.h"
#include "core/engine/MailboxRoom.h"
#include "core/engine/MessageNames.h"
#include "core/formats/TrapData.h"

namespace zirovu::core {

namespace {

constexpr uint32_t kDefaultClientTimeoutMs = 60000;
// The library's mailbox payload when ReceiverSize is not set, or set below 1.
constexpr int32_t kDefaultClientReceiverSize = 8192;
// The largest client mailbox the core makes in service mode (as large as its
// own receivers may be): a ReceiverSize beyond it is not worth a mapping
// that may fail for every client.
constexpr int32_t kLargestClientReceiverSize = 16 << 20;
// What the core keeps back of the client's time-out: the backend gets the
// rest less this, and the core answers by the rest less half of it.
constexpr uint32_t kTimeoutMarginMs = 1000;
constexpr uint32_t kMinBackendTimeoutMs = 200;
// The sweeper's period: the end of a client's process is noticed after about a quarter of a
// second.
constexpr DWORD kSweepMs = 250;
// How long the core holds a segment of a receiver that is not a client's
// after it last wrote to it.
constexpr DWORD kSegmentHoldMs = 10000;

// Whether the channel's registration of `trapType` lets this alert through.
bool WantedBy(const ChannelView& channel, uint32_t trapType, const formats::AlertTrap& alert) {
    // Registering a type again replaces the earlier registration, so the first match decides. A
    // channel without the type wants nothing.
    for (const auto& t : channel.traps) {
        if (t.trapType == trapType) return t.WantsAlert(alert.reasons, alert.severity);
    }
    return false;
}

// The field need not end in a zero byte, so the length is looked for only within its
// kReceiverNameField bytes.
std::string FromField(const char* from) {
    return std::string(from, packet_bytes::BoundedLength(from, kReceiverNameField));
}

// The option goes before the registry and the registry before the default; 0 means not set in
// both. The dispatcher's time limits are derived from the result.
uint32_t ReadClientTimeout(uint32_t configured) {
    if (configured != 0) return configured;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey);
    uint32_t v = key.IsOpen() ? key.ReadDword("RequestTimeoutLong", 0) : 0;
    return v == 0 ? kDefaultClientTimeoutMs : v;
}

// The payload room of a client's mailbox as the library sizes it: its
// ReceiverSize, read as the library reads it (a signed value, below 1 the
// default).
uint32_t ReadClientReceiverSize(uint32_t configured) {
    if (configured != 0) return configured;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey);
    const int32_t v = key.IsOpen()
                          ? static_cast<int32_t>(key.ReadDword(
                                "ReceiverSize", static_cast<uint32_t>(kDefaultClientReceiverSize)))
                          : kDefaultClientReceiverSize;
    if (v < 1) return kDefaultClientReceiverSize;
    return static_cast<uint32_t>(std::min(v, kLargestClientReceiverSize));
}

// Answers wait for a slow client as long as the client waits for them.
DeliveryOptions WithAnswerDeadline(DeliveryOptions d, uint32_t clientTimeoutMs) {
    if (d.answerDeadlineMs == 0) d.answerDeadlineMs = clientTimeoutMs;
    return d;
}

DispatchOptions MakeDispatchOptions(const CoreOptions& o, uint32_t clientTimeoutMs) {
    DispatchOptions d;
    d.initializeResult = o.initializeResult;
    d.unknownPrinterResult = o.unknownPrinterResult;
    uint32_t usable = clientTimeoutMs > kTimeoutMarginMs + kMinBackendTimeoutMs
                          ? clientTimeoutMs - kTimeoutMarginMs
                          : kMinBackendTimeoutMs;
    d.backendTimeoutMs = usable;
    d.deadlineMs = usable + kTimeoutMarginMs / 2;
    d.onFailing = o.onPrinterFailing;
    return d;
}

}  // namespace

// One receiver of the core: its endpoint (receiving only; the core sends
// through Delivery).
struct CoreService::Receiver {
    // The endpoint callback gets a pointer to this struct as its context, so the struct must stay
    // at its address while the endpoint is open.
    CoreService* owner = nullptr;
    std::string name;
    CComEndpoint endpoint;
};

// The core's side of one printer's backend events.
class CoreService::PrinterEvents : public PrinterEventSink {
  public:
    // Both pointers are plain: the core and the printer must outlive this sink.
    PrinterEvents(CoreService* core, CorePrinter* printer) : m_core(core), m_printer(printer) {}
    void OnStreamData(StreamId stream, BackendResult result, const uint8_t* data,
                      size_t length) override {
        m_core->OnStreamData(m_printer, stream, result, data, length);
    }
    void OnTrap(uint32_t trapType, std::vector<uint8_t> data) override {
        m_core->OnTrap(m_printer, trapType, std::string(), data);
    }
    void OnTrapText(uint32_t trapType, const std::string& text,
                    std::vector<uint8_t> data) override {
        m_core->OnTrap(m_printer, trapType, text, data);
    }

  private:
    CoreService* m_core;
    CorePrinter* m_printer;
};

CoreService::CoreService(CoreOptions options, const BackendFactory* factory, LogSink log)
    : m_options(options),
      m_log(std::move(log)),
      m_clientTimeoutMs(ReadClientTimeout(options.clientTimeoutMs)),
      m_clientReceiverSize(ReadClientReceiverSize(options.clientReceiverSize)),
      m_segments(options.clientSegmentSize != 0 ? options.clientSegmentSize
                                                : SegmentTotalFor(m_clientReceiverSize)),
      m_clients(options.limits, options.acceptUnknownClients),
      m_printers(factory,
                 [this](CorePrinter* p) -> std::unique_ptr<PrinterEventSink> {
                     return std::make_unique<PrinterEvents>(this, p);
                 }),
      m_work(options.backendThreads),
      m_dispatcher(m_printers, m_clients, m_work, m_timers,
                   MakeDispatchOptions(options, m_clientTimeoutMs),
                   [this](const FreedClient& f) { OnFreed(f); }),
      m_delivery(
          WithAnswerDeadline(options.delivery, m_clientTimeoutMs),
          [this](const OutgoingPacket& p, int32_t status) {
              if (status == Delivery::kGivenUp)
                  CountGivenUp(p);
              else if (status != DELIVERY_OK)
                  LogLine(p.from + ": delivery to " + p.to + " failed, status " +
                          std::to_string(status));
              if (status == DELIVERY_TOO_LARGE && p.kind == PACKET_ANSWER) AnswerTooLarge(p);
              if (m_observer != nullptr) m_observer->OnDelivered(p, status);
              ResumeDrainedStreams(p.to);
          },
          [this](const std::string& target) {
              // In service mode the client's receive thread waits for the
              // segment that only the core makes.
              if (m_options.serviceMode) m_segments.Ensure(target);
          }),
      // A stream pauses at half the client's queue and reads again at a
      // quarter: the rest is room for answers and for what was read already.
      m_flow(options.delivery.maxQueuedBytes / 2, options.delivery.maxQueuedBytes / 4,
             [this](const std::string& client) { return m_delivery.QueuedBytes(client); }) {
    m_dispatcher.SetTrapSender([this](const PrinterPtr& printer, const std::string& client,
                                      uint32_t handle, uint32_t trapType, const std::string& text,
                                      const std::vector<uint8_t>& data) {
        // Only while the channel is still the client's on that printer.
        ChannelView channel;
        if (m_clients.FindChannel(client, handle, &channel) && channel.printer == printer)
            SendTrapTo(printer.get(), client, handle, trapType, text, data);
    });
    // A client's segment starts empty: what a gone client of the same
    // receiver name left there is not the new one's (its request ids start
    // at 1 as well).
    m_dispatcher.SetNewClientHandler([this](const std::string& receiver) {
        if (m_options.serviceMode) m_segments.Empty(receiver);
    });
}

CoreService::~CoreService() {
    Stop();
}

void CoreService::LogLine(const std::string& line) {
    if (m_log) m_log(line);
}

bool CoreService::AnotherCoreRuns() {
    // The activity mutex is made first: it orders this look against the
    // receivers of a core that is starting or ending.
    MutexGuard activity = m_objects.ActivityLock();
    return ReceiverExists(contract::kCoreServiceReceiver) != 0;
}

int CoreService::Start(bool boot) {
    // A second core touches nothing of the running one (its session and
    // service-mode events): it ends before it makes them.
    if (!m_objects.CreateLocks()) {
        LogLine("cannot create the core service's named objects");
        return 3;
    }
    if (AnotherCoreRuns()) {
        LogLine("cannot create receiver " + std::string(contract::kCoreServiceReceiver) +
                ": another core service runs");
        return 4;
    }
    if (!m_objects.Create(m_options.serviceMode, m_options.localSession)) {
        LogLine("cannot create the core service's named objects");
        return 3;
    }
    bool booting = boot && m_objects.BeginBoot();
    m_dispatcher.SetBooting(booting);
    m_timers.Start();
    m_work.Start();
    m_delivery.Start();
    m_started = true;
    m_sweepStop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_sweeper = std::thread([this] {
        while (::WaitForSingleObject(m_sweepStop, kSweepMs) == WAIT_TIMEOUT) SweepClients();
    });
    m_receiversHeld = booting && !m_options.receiversBeforeBoot;
    if (!m_receiversHeld && !CreateMissingReceivers()) return 4;
    m_serving = true;
    return 0;
}

// The boot is ended even when a receiver cannot be made; the caller learns of that from the false
// result.
bool CoreService::EndBoot() {
    bool ok = true;
    // The receivers exist before the boot is over: whoever waits for the
    // bootable mutex then finds "CoreService" and starts no second copy.
    if (m_receiversHeld) {
        ok = CreateMissingReceivers();
        m_receiversHeld = false;
    }
    m_dispatcher.SetBooting(false);
    m_objects.EndBoot();
    return ok;
}

bool CoreService::EndWhenIdle(const std::function<bool()>& idle) {
    // A library holds the activity mutex while it looks for "CoreService":
    // with it held here, none can find the core and then lose its
    // initialise to the end.
    MutexGuard activityHeld = m_objects.ActivityLock();
    if (!idle() || !m_objects.BeginBoot()) return false;
    // An initialise on its way now is told "not ready yet": its library
    // waits for the bootable mutex and then starts a core anew.
    m_dispatcher.SetBooting(true);
    if (!idle()) {
        m_dispatcher.SetBooting(false);
        m_objects.EndBoot();
        return false;
    }
    m_serving = false;
    CloseReceivers();
    m_objects.EndBoot();
    return true;
}

void CoreService::Stop() {
    // Makes a second call, such as the destructor's after an explicit Stop, do nothing.
    if (!m_started) return;
    m_started = false;
    // Set before anything is taken down, so that OnPacket drops packets that still arrive.
    m_stopping = true;
    m_serving = false;
    if (m_sweepStop != nullptr) {
        ::SetEvent(m_sweepStop);
        // The sweeper goes first because it calls OnFreed, which uses m_work, m_dispatcher and
        // m_delivery.
        if (m_sweeper.joinable()) m_sweeper.join();
        ::CloseHandle(m_sweepStop);
        m_sweepStop = nullptr;
    }
    // Sources stop before what they feed: receivers bring requests and printers bring events, and
    // both lead to work, timers or packets. The delivery stops last, so that what the other parts
    // still produce has a queue to go to.
    CloseReceivers();
    m_printers.Clear();
    m_work.Stop();
    m_timers.Stop();
    m_delivery.Stop();
    // Matters when Stop comes before EndBoot was called.
    m_objects.EndBoot();
}

bool CoreService::CreateReceiver(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(m_receiversLock);
        if (m_receivers.count(name) != 0) return true;
    }
    auto r = std::make_unique<Receiver>();
    r->owner = this;
    r->name = name;
    int32_t rc = r->endpoint.CreateEndpoint(name.c_str(), m_options.receiverSize, NAME_SHARED,
                                            &CoreService::EndpointCallback, r.get());
    if (rc != 0) {
        LogLine("cannot create receiver " + name + " (" + std::to_string(rc) +
                (rc == QXER_NAME_IN_USE ? ": another core service runs)" : ")"));
        return false;
    }
    // In service mode no one but the core service makes the segments; its
    // own are as large as the endpoint's capacity, so that a client may
    // send as much as the receiver takes.
    if (m_options.serviceMode &&
        !m_segments.Ensure(name, SegmentTotalFor(static_cast<uint32_t>(m_options.receiverSize)))) {
        LogLine("cannot create the segment of receiver " + name);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_receiversLock);
    m_receiverOrder.push_back(name);
    m_receivers[name] = std::move(r);
    return true;
}

// Names that have a receiver already are passed over by CreateReceiver, so providers shared by
// several printers do no harm. The first failure ends the series, and "CoreService" is then not
// announced while another receiver is missing.
bool CoreService::CreateMissingReceivers() {
    std::vector<std::string> names = {contract::kResolverReceiver, contract::kTrapModuleReceiver};
    for (const auto& p : m_printers.ProviderReceivers()) names.push_back(p);
    // Last: a client that finds "CoreService" finds every other receiver too.
    names.push_back(contract::kCoreServiceReceiver);
    MutexGuard activity = m_objects.ActivityLock();
    for (const auto& name : names) {
        if (!CreateReceiver(name)) return false;
    }
    return true;
}

void CoreService::CloseReceivers() {
    std::map<std::string, std::unique_ptr<Receiver>> receivers;
    {
        std::lock_guard<std::mutex> lock(m_receiversLock);
        receivers.swap(m_receivers);
        m_receiverOrder.clear();
    }
    // "CoreService" first: a library that finds it finds every other too.
    auto first = receivers.find(contract::kCoreServiceReceiver);
    if (first != receivers.end()) first->second->endpoint.CloseEndpoint();
    for (auto& r : receivers) {
        if (r.first != contract::kCoreServiceReceiver) r.second->endpoint.CloseEndpoint();
    }
}

std::vector<std::string> CoreService::ReceiverNames() const {
    std::lock_guard<std::mutex> lock(m_receiversLock);
    return m_receiverOrder;
}

bool CoreService::AddPrinter(PrinterNames names, std::unique_ptr<PrinterBackend> backend,
                             std::string* error) {
    if (!IsProviderReceiverName(names.provider)) {
        *error = "provider receiver \"" + names.provider + "\" is not a valid receiver name";
        return false;
    }
    // Copied now, because names is moved from in the next step.
    const std::string provider = names.provider;
    if (!m_printers.Add(std::move(names), std::move(backend), error)) return false;
    // Until Start has finished, or while the receivers are held, only the table changes and the
    // receiver is made later with the others. After that a new provider gets its receiver at once.
    if (m_serving && !m_receiversHeld && !CreateReceiver(provider)) {
        *error = "cannot create receiver " + provider;
        return false;
    }
    return true;
}

bool CoreService::RemovePrinter(const std::string& name) {
    PrinterPtr removed = m_printers.Remove(name);
    if (removed) EndChannelsOf(removed);
    return removed != nullptr;
}

bool CoreService::RemovePrinter(const PrinterPtr& printer) {
    if (!m_printers.Remove(printer)) return false;
    EndChannelsOf(printer);
    return true;
}

void CoreService::EndChannelsOf(const PrinterPtr& printer) {
    LogLine("printer \"" + printer->names.name + "\" removed: its channels end");
    for (const auto& ch : m_clients.AllChannels()) {
        if (ch.printer == printer)
            ForwardReceiveData(printer.get(), ch, kResultUnreachable, std::vector<uint8_t>());
    }
}

// ---------------------------------------------------------------------------
// Packets in

int32_t CoreService::EndpointCallback(int32_t kind, void* record, void* context) {
    auto* receiver = static_cast<Receiver*>(context);
    if (kind != HANDLER_RECEIVED) return 0;
    auto* packet = static_cast<ReceivedPacket*>(record);
    IncomingPacket in;
    in.receiver = receiver->name;
    in.kind = packet->kind;
    in.id = packet->id;
    in.from = FromField(packet->from);
    in.bytes.assign(packet->data, packet->data + packet->length);
    // The sender's name and the bytes are copied by now, so the endpoint gets its buffer back
    // before the request is handled. packet->data must not be used after this.
    receiver->endpoint.FreeReceived(packet->data);
    receiver->owner->OnPacket(*receiver, std::move(in));
    return 1;
}

void CoreService::OnPacket(Receiver&, IncomingPacket in) {
    if (m_stopping) return;
    // The sender is noted and the observer told for packets of every kind, but a verdict is asked
    // for requests only. Packets of other kinds end in the log.
    m_clients.Seen(in.from);
    PreparedRequest request = m_dispatcher.Prepare(in);
    if (m_observer != nullptr) m_observer->OnReceived(in, request);
    if (in.kind != PACKET_REQUEST) {
        LogLine(in.receiver + ": " + MessageTypeName(request.type) + " from " + in.from + " id=" +
                std::to_string(in.id) + " of kind " + std::to_string(in.kind) + ", ignored");
        return;
    }
    RequestVerdict verdict;
    if (m_observer != nullptr) verdict = m_observer->OnRequest(in, request);
    if (verdict.delayMs == 0) {
        // Moving the packet hands over the buffer of its bytes, so the pointers in request.fields
        // stay valid.
        Dispatch(std::move(in), std::move(request), std::move(verdict));
        return;
    }
    // Held back as a whole: the answer and what follows it come later. The
    // request's fields point into its bytes, so it is prepared again then.
    auto held = std::make_shared<IncomingPacket>(std::move(in));
    // The callback shares ownership of the packet, which keeps it alive until the timer fires. The
    // copied verdict still has its delay, which Answer mentions in the log.
    m_timers.After(verdict.delayMs, [this, held, verdict] {
        PreparedRequest again = m_dispatcher.Prepare(*held);
        Dispatch(*held, std::move(again), verdict);
    });
}

void CoreService::Dispatch(IncomingPacket in, PreparedRequest request, RequestVerdict verdict) {
    auto packet = std::make_shared<IncomingPacket>(std::move(in));
    const uint32_t type = request.type;
    // The reply can be finished after this method has returned, so its callback owns the packet
    // through the shared_ptr and keeps copies of type and verdict.
    ReplyPtr reply = std::make_shared<Reply>(
        [this, packet, type, verdict](std::vector<uint8_t> answer, std::string summary) {
            Answer(*packet, type, verdict, std::move(answer), std::move(summary));
        });
    if (verdict.action == RequestVerdict::Action::Drop) {
        reply->FinishSilently("-> dropped");
        return;
    }
    if (verdict.action == RequestVerdict::Action::Result) {
        reply->Finish(ResultOnlyAnswer(type, verdict.result),
                      "-> result " + std::to_string(verdict.result) + " (fault)");
        return;
    }
    m_dispatcher.Handle(*packet, request, reply);
}

void CoreService::Answer(const IncomingPacket& in, uint32_t type, const RequestVerdict& verdict,
                         std::vector<uint8_t> answer, std::string summary) {
    // An empty answer means that nothing is to be sent: it is logged, but neither spoiled nor
    // posted. spoil runs before the log line, so that what it adds to the summary appears there.
    if (!answer.empty() && verdict.spoil) verdict.spoil(&answer, &summary);
    if (verdict.delayMs > 0) summary += " (in " + std::to_string(verdict.delayMs) + " ms)";
    LogLine(in.receiver + ": " + MessageTypeName(type) + " from " + in.from +
            " id=" + std::to_string(in.id) + " " + summary);
    if (answer.empty()) return;
    // An answer goes to the receiver that asked, even before it initialised
    // (its initialise answer, a refusal).
    m_delivery.Post(OutgoingPacket{in.receiver, in.from, PACKET_ANSWER, in.id, std::move(answer)});
}

// ---------------------------------------------------------------------------
// Packets out

void CoreService::CountGivenUp(const OutgoingPacket& p) {
    const bool answer = p.kind == PACKET_ANSWER;
    const uint32_t type = p.bytes.size() >= 4 ? packet_bytes::LoadU32(p.bytes.data()) : 0;
    Dropped now;
    {
        std::lock_guard<std::mutex> lock(m_droppedLock);
        Dropped& d = m_dropped[p.to];
        ++(answer ? d.answers : d.notifications);
        now = d;
    }
    LogLine(p.from + ": gave up " + (answer ? "the answer " : "") + MessageTypeName(type) + " to " +
            p.to + (answer ? " id=" + std::to_string(p.id) : std::string()) +
            " (not read in time or beyond its queue; dropped for it so far: " +
            std::to_string(now.answers) + " answers, " + std::to_string(now.notifications) +
            " notifications)");
}

void CoreService::AnswerTooLarge(const OutgoingPacket& refused) {
    // A result alone is as small as an answer gets: if even that does not
    // fit, there is nothing smaller to send.
    if (refused.bytes.size() <= static_cast<size_t>(ANSWER_PREFIX_SIZE)) return;
    const uint32_t type = packet_bytes::LoadU32(refused.bytes.data());
    LogLine(refused.from + ": " + MessageTypeName(type) + " to " + refused.to +
            " id=" + std::to_string(refused.id) + " of " + std::to_string(refused.bytes.size()) +
            " bytes does not fit its mailbox -> result " + std::to_string(kResultAnswerTooLarge));
    m_delivery.Post(OutgoingPacket{refused.from, refused.to, PACKET_ANSWER, refused.id,
                                   ResultOnlyAnswer(type, kResultAnswerTooLarge)});
}

std::string CoreService::Send(OutgoingPacket packet) {
    // Returns an empty string when the packet is queued, otherwise the problem as text. Queued is
    // not yet delivered: that outcome comes later, through the delivery's status callback.
    if (packet.to.empty() || packet.to.size() > kMaxReceiverNameLength) return "bad receiver name";
    if (!m_delivery.Post(std::move(packet))) return "the receiver's queue is full";
    return std::string();
}

std::string CoreService::SendReceiveData(const std::string& from, const std::string& client,
                                         uint32_t handle, int32_t n,
                                         const std::vector<uint8_t>& data) {
    CPeerPacketWriter w;
    if (!w.BuildReceiveData(handle, n, data.data())) return "cannot build MSG_RECEIVE_DATA";
    return Send(OutgoingPacket{from, client, PACKET_NOTIFICATION, 0,
                               std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length())});
}

std::string CoreService::SendTrap(const std::string& name, const std::string& client,
                                  uint32_t handle, uint32_t trapType, const std::string& text,
                                  const std::vector<uint8_t>& data) {
    // The packet leaves from the trap module's receiver; name, which OnTrap sets to the provider's
    // receiver name, travels inside the message.
    CPeerPacketWriter w;
    if (!w.BuildTrapData(name.c_str(), handle, trapType, text.data(),
                         static_cast<int32_t>(text.size()), data.data(),
                         static_cast<int32_t>(data.size())))
        return "cannot build MSG_TRAP_DATA";
    return Send(OutgoingPacket{contract::kTrapModuleReceiver, client, PACKET_NOTIFICATION, 0,
                               std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length())});
}

void CoreService::OnStreamData(CorePrinter* printer, StreamId stream, BackendResult result,
                               const uint8_t* data, size_t length) {
    ChannelView channel;
    // Only the client whose channel the stream is: nobody else hears of it.
    if (!m_clients.FindStream(stream, &channel) || channel.printer.get() != printer) return;
    if (result != BackendResult::kOk) {
        ForwardReceiveData(printer, channel, AnswerResultFor(result), std::vector<uint8_t>());
        return;
    }
    // A printer's burst may be larger than the client's mailbox takes in
    // one packet: it goes in pieces, in order, each its own received item,
    // cut to the client's own mailbox.
    const size_t piece = ReceivePieceBytesFor(channel.client);
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = std::min(piece, length - at);
        ForwardReceiveData(printer, channel, static_cast<int32_t>(n),
                           std::vector<uint8_t>(data + at, data + at + n));
    }
    // A byte stream loses nothing: while the client's queue is full the
    // stream is not read, and the printer waits.
    if (m_flow.PauseAfterBurst(
            channel.client, channel.printer, stream,
            [](const StreamFlow::Paused& p) { p.printer->backend->PauseStream(p.stream); }))
        LogLine(printer->names.provider + ": stream of " + channel.client + " handle " +
                std::to_string(channel.handle) + " paused while its queue is full");
}

void CoreService::ResumeDrainedStreams(const std::string& client) {
    const size_t n = m_flow.ResumeDrained(
        client, [](const StreamFlow::Paused& p) { p.printer->backend->ResumeStream(p.stream); });
    if (n != 0) LogLine("streams of " + client + " resumed: " + std::to_string(n));
}

size_t CoreService::ReceivePieceBytesFor(const std::string& client) {
    // In service mode the segment may not be made yet (nothing written to
    // the client so far): it is made now, at the size it will have anyway.
    if (m_options.serviceMode) m_segments.Ensure(client);
    const uint32_t total = ReadSegmentTotal(client);
    // Without a segment to read (the client has gone) the size it would
    // have; what is sent then is not delivered in any case.
    return ReceivePieceBytes(total != 0 ? PayloadRoomOf(total) : m_clientReceiverSize);
}

void CoreService::ForwardReceiveData(CorePrinter* printer, const ChannelView& channel, int32_t n,
                                     const std::vector<uint8_t>& bytes) {
    // The data and end of a stream that pauses are never refused for room:
    // the stream pauses instead, so what it queues is bounded by the pause's
    // mark and the reads that landed before it. Other streams' data count
    // against the client's limit as any notification.
    const Delivery::Room room = printer->backend->PausesStreams() ? Delivery::Room::kBoundedBySender
                                                                  : Delivery::Room::kWithinLimit;
    std::string problem;
    CPeerPacketWriter w;
    if (!w.BuildReceiveData(channel.handle, n, bytes.data()))
        problem = "cannot build MSG_RECEIVE_DATA";
    else if (!m_delivery.Post(
                 OutgoingPacket{printer->names.provider, channel.client, PACKET_NOTIFICATION, 0,
                                std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length())},
                 room))
        problem = room == Delivery::Room::kWithinLimit ? "given up: the client's queue is full"
                                                       : "the core is stopping";
    LogLine(printer->names.provider + ": MSG_RECEIVE_DATA to " + channel.client + " handle " +
            std::to_string(channel.handle) + " n=" + std::to_string(n) +
            (problem.empty() ? std::string() : " (" + problem + ")"));
}

void CoreService::OnTrap(CorePrinter* printer, uint32_t trapType, const std::string& text,
                         const std::vector<uint8_t>& data) {
    // Every channel registered for the type on this printer, and no other;
    // an alert only where the registration's filter lets it through.
    formats::AlertTrap alert;
    const bool isAlert = trapType == formats::kTrapAlert &&
                         formats::DecodeAlertTrap(data.data(), data.size(), &alert);
    for (const auto& c : m_clients.RegisteredFor(printer, trapType)) {
        if (isAlert && !WantedBy(c, trapType, alert)) continue;
        SendTrapTo(printer, c.client, c.handle, trapType, text, data);
    }
}

void CoreService::SendTrapTo(const CorePrinter* printer, const std::string& client, uint32_t handle,
                             uint32_t trapType, const std::string& text,
                             const std::vector<uint8_t>& data) {
    SendTrap(printer->names.provider, client, handle, trapType, text, data);
    m_clients.CountDelivered(client, handle, trapType);
    LogLine(std::string("TCM: MSG_TRAP_DATA to ") + client + " handle " + std::to_string(handle) +
            " type " + std::to_string(trapType));
}

// ---------------------------------------------------------------------------
// Clients

void CoreService::OnFreed(const FreedClient& freed) {
    for (const auto& s : freed.streams) m_dispatcher.EndStream(s.first, s.second);
    for (const auto& p : freed.trapPrinters) m_dispatcher.UpdateTrapInterest(p);
    // Nothing more reaches it; what was queued for it is forgotten.
    m_delivery.DropTarget(freed.receiver);
    // Its segment goes with it (a live owner holds it itself): a later
    // client of the same name gets one of its own.
    if (m_options.serviceMode) m_segments.Forget(freed.receiver);
    {
        std::lock_guard<std::mutex> lock(m_droppedLock);
        m_dropped.erase(freed.receiver);
    }
    m_flow.Forget(freed.receiver);
}

void CoreService::SweepClients() {
    for (const auto& f : m_clients.SweepEndedProcesses()) {
        LogLine("client " + f.receiver + " ended: its channels and registrations are freed");
        OnFreed(f);
    }
    if (m_options.serviceMode) ForgetUnusedSegments();
}

void CoreService::ForgetUnusedSegments() {
    // Names in this set keep their segments however long ago the last write was. Both sources are
    // read before m_segments is called, so m_receiversLock is not held during that call.
    std::set<std::string> keep;
    for (const auto& c : m_clients.LiveClients()) keep.insert(c.receiver);
    {
        std::lock_guard<std::mutex> lock(m_receiversLock);
        for (const auto& r : m_receivers) keep.insert(r.first);
    }
    // A client of the moment (or one answered that it is none) attaches to
    // its segment within a tenth of a second; long after the last write, the
    // core's handle keeps only the segments of receivers whose owners have
    // gone, or of names no client ever had.
    m_segments.ForgetUnused([&keep](const std::string& name) { return keep.count(name) != 0; },
                            std::chrono::milliseconds(kSegmentHoldMs));
}

size_t CoreService::LiveClientCount() const {
    return m_clients.LiveClients().size();
}

std::string CoreService::StatusReport() const {
    std::string out = "clients:\n";
    std::map<std::string, Dropped> dropped;
    {
        std::lock_guard<std::mutex> lock(m_droppedLock);
        dropped = m_dropped;
    }
    for (const auto& c : m_clients.LiveClients()) {
        out +=
            "  " + c.receiver + " pid=" + std::to_string(c.processId) + " client=" + c.clientName;
        auto d = dropped.find(c.receiver);
        if (d != dropped.end())
            out += " dropped: " + std::to_string(d->second.answers) + " answers, " +
                   std::to_string(d->second.notifications) + " notifications";
        out += "\n";
    }
    out += "channels:\n";
    for (const auto& ch : m_clients.AllChannels()) {
        out += "  " + ch.client + " handle " + std::to_string(ch.handle) + " on " +
               (ch.printer ? ch.printer->names.name : std::string("-"));
        for (const auto& t : ch.traps) out += " trap " + std::to_string(t.trapType);
        out += "\n";
    }
    out += "printers:\n";
    for (const auto& p : const_cast<PrinterTable&>(m_printers).All())
        out += "  " + p->names.name + " [" + p->names.provider + "(" + p->names.providerPrinter +
               ")]: " + p->backend->Describe() + "\n    found by " + PrinterOriginName(p->origin) +
               (p->how.empty() ? std::string() : ": " + p->how) + "\n";
    out += "streams: " + std::to_string(m_flow.PausedCount()) + " paused now, " +
           std::to_string(m_flow.PauseTotal()) + " pauses (a client's queue above " +
           std::to_string(m_flow.HighWater()) + " bytes)\n";
    out += "receivers:";
    for (const auto& r : ReceiverNames()) out += " " + r;
    return out + "\n";
}

std::string CoreService::StatusJson() const {
    using nlohmann::json;
    std::map<std::string, Dropped> dropped;
    {
        std::lock_guard<std::mutex> lock(m_droppedLock);
        dropped = m_dropped;
    }
    json clients = json::array();
    for (const auto& c : m_clients.LiveClients()) {
        auto d = dropped.find(c.receiver);
        clients.push_back(
            {{"receiver", c.receiver},
             {"pid", c.processId},
             {"client", c.clientName},
             {"droppedAnswers", d == dropped.end() ? 0 : d->second.answers},
             {"droppedNotifications", d == dropped.end() ? 0 : d->second.notifications}});
    }
    json channels = json::array();
    for (const auto& ch : m_clients.AllChannels()) {
        json traps = json::array();
        for (const auto& t : ch.traps) traps.push_back(t.trapType);
        channels.push_back({{"client", ch.client},
                            {"handle", ch.handle},
                            {"printer", ch.printer ? ch.printer->names.name : std::string()},
                            {"traps", traps}});
    }
    json printers = json::array();
    for (const auto& p : const_cast<PrinterTable&>(m_printers).All()) {
        printers.push_back({{"name", p->names.name},
                            {"ports", p->names.ports},
                            {"provider", p->names.provider},
                            {"providerPrinter", p->names.providerPrinter},
                            {"foundBy", PrinterOriginName(p->origin)},
                            {"how", p->how},
                            {"backend", p->backend->Describe()}});
    }
    json receivers = json::array();
    for (const auto& r : ReceiverNames()) receivers.push_back(r);
    const json status = {{"clients", clients},
                         {"channels", channels},
                         {"printers", printers},
                         {"streams",
                          {{"pausedNow", m_flow.PausedCount()},
                           {"pauses", m_flow.PauseTotal()},
                           {"highWater", m_flow.HighWater()}}},
                         {"receivers", receivers}};
    // Texts from printers (Describe) need not be UTF-8: replaced, not thrown.
    return status.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zirovu::core
