#include "core/engine/RequestDispatcher.h"

#include <cstdio>
#include <cstring>

#include "common/CoreContract.h"
#include "common/packet/PacketBytes.h"
#include "common/packet/peer/CPeerPacketWriter.h"
#include "core/engine/AnswerResults.h"
#include "core/engine/Hex.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::core {

namespace {

// Layout of the trap-port records made from registrations (97 bytes):
// trap type, handle, the 44 settings bytes, provider receiver (16 bytes),
// provider printer name (29 bytes, cut to 28 characters).
constexpr size_t kRecordSize = TRAP_PORT_RECORD_SIZE;
// Type and handle take 4 bytes each, so 4 + 4 + 44 = 52 is where the receiver starts. 52 + 16 = 68
// is where the printer name starts, and 68 + 29 = 97 ends the record.
constexpr size_t kRecordNameOffset = 52;
constexpr size_t kRecordPrinterOffset = 68;

// Copies the writer's buffer, so the answer can outlive the local writer it was built in.
std::vector<uint8_t> Bytes(const CPeerPacketWriter& w) {
    return std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length());
}

std::string Result(int32_t r) {
    char text[32];
    // Small results such as -5 or a byte count read best in decimal; those below -1000 or above
    // 0x7FFF0000 are shown as hex codes. -1000 itself is still decimal.
    if (r < -1000 || r > 0x7FFF0000)
        std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(r));
    else
        std::snprintf(text, sizeof(text), "%ld", static_cast<long>(r));
    return text;
}

// Notes how a request of the printer ended and tells the core once when
// its failures have become a streak.
void NoteOutcome(const DispatchOptions& options, const PrinterPtr& printer, BackendResult r) {
    if (printer->health->Record(r) && options.onFailing) options.onFailing(*printer, r);
}

std::string Failed(BackendResult r) {
    return std::string(" (") + BackendResultName(r) + ")";
}

}  // namespace

// Builds the shortest answer without a packet writer: the type in bytes 0 to 3 and the result in
// bytes 4 to 7. The cast to unsigned keeps the bit pattern of a negative result.
// ANSWER_PREFIX_SIZE must therefore be at least 8.
std::vector<uint8_t> ResultOnlyAnswer(uint32_t type, int32_t result) {
    std::vector<uint8_t> bytes(ANSWER_PREFIX_SIZE);
    packet_bytes::StoreU32(bytes.data(), type);
    packet_bytes::StoreU32(bytes.data() + 4, static_cast<uint32_t>(result));
    return bytes;
}

bool Reply::Finish(std::vector<uint8_t> answer, std::string summary) {
    // The exchange sets the flag and tells its old value in one step, so when a backend callback
    // and the deadline race, one of them gets false and goes on. The loser's answer is dropped and
    // its caller sees false.
    if (m_done.exchange(true)) return false;
    m_finisher(std::move(answer), std::move(summary));
    return true;
}

void Reply::FinishSilently(std::string summary) {
    if (m_done.exchange(true)) return;
    // The empty byte vector stands for "no answer"; the finisher still gets the summary. The reply
    // counts as done, so a later Finish has no effect.
    m_finisher(std::vector<uint8_t>(), std::move(summary));
}

RequestDispatcher::RequestDispatcher(PrinterTable& printers, ClientTable& clients, KeyedWork& work,
                                     TimerQueue& timers, DispatchOptions options,
                                     FreedHandler onFreed)
    : m_printers(printers),
      m_clients(clients),
      m_work(work),
      m_timers(timers),
      m_options(options),
      m_onFreed(std::move(onFreed)) {}

// Decides two things that must agree: whether OnSetTrapPort insists on readable settings, and
// which record form TrapPortRecords gives for the same trap type.
bool RequestDispatcher::PublishesTrapPorts(const CorePrinter& printer, uint32_t trapType) {
    // Network backends say where their traps come from; a virtual printer
    // names no source and keeps the records the simulator has always given.
    return printer.backend->TrapPort(trapType).source != 0;
}

bool RequestDispatcher::TakesData(const CorePrinter& printer, uint32_t chan) {
    // Only a channel offered with the send bit is written to: a status-only
    // channel's bytes would otherwise reach the printer's data stream.
    for (const auto& c : printer.backend->Channels()) {
        if (c.chan == chan && (c.mode & QXCHANNEL_MODE_SEND) != 0) return true;
    }
    return false;
}

bool RequestDispatcher::IsTrapType(uint32_t trapType) {
    return trapType == formats::kTrapStateChange || trapType == formats::kTrapAlert ||
           trapType == formats::kTrapJob;
}

bool RequestDispatcher::BelongsTo(const std::string& receiver, uint32_t type, bool isProvider) {
    switch (type) {
        case MSG_INITIALIZE:
        case MSG_RELEASE:
            return receiver == contract::kCoreServiceReceiver;
        case MSG_RESOLVE_PRINTER:
            return receiver == contract::kResolverReceiver;
        case MSG_SET_TRAP_PORT:
        case MSG_GET_TRAP_PORT:
            return receiver == contract::kTrapModuleReceiver;
        // Types not listed belong to the providers. An unknown type sent to a provider thus passes
        // this check and ends unanswered in Handle's default case, while the same type sent
        // elsewhere is answered with kResultNotServed.
        default:
            return isProvider;
    }
}

// Looks the printer up once, so the handler works with the same printer throughout even if the
// table changes meanwhile. A null printer is not an error here; the handlers answer it. The early
// returns leave the later members at their initial values, so Handle must test wellFormed and
// rightReceiver first.
PreparedRequest RequestDispatcher::Prepare(const IncomingPacket& in) {
    PreparedRequest r;
    // A packet shorter than 4 bytes has no type to load, so r.type keeps its initial value.
    if (in.bytes.size() >= 4) r.type = packet_bytes::LoadU32(in.bytes.data());
    CPeerPacketReader reader;
    // The peer reader checks every length and offset against the block.
    r.wellFormed = reader.Parse(in.kind, in.bytes.data(), static_cast<int32_t>(in.bytes.size()));
    if (!r.wellFormed) return r;
    r.fields = reader.Request();
    r.rightReceiver = BelongsTo(in.receiver, r.type, m_printers.IsProvider(in.receiver));
    if (!r.rightReceiver) return r;
    switch (r.type) {
        case MSG_RESOLVE_PRINTER:
            // The one request that carries a client's own name for the printer. It is also the one
            // whose lookup may create an ad-hoc printer.
            r.printer = m_printers.Resolve(r.fields.printer);
            break;
        case MSG_GET_DEVICE_ID:
        case MSG_GET_AVAILABLE_CHANNEL:
        case MSG_GET_STATUS:
        case MSG_SEND:
            // The receiver the packet was sent to is half of the lookup: the same printer name
            // under another provider is another printer.
            r.printer = m_printers.FindByProvider(in.receiver, r.fields.printer);
            break;
        case MSG_SET_TRAP_PORT:
        case MSG_GET_TRAP_PORT:
            // Trap requests go to the trap module's receiver, so the provider cannot be taken from
            // in.receiver and is read from the request.
            r.printer = m_printers.FindByProvider(r.fields.providerReceiver, r.fields.printer);
            break;
        default:
            break;
    }
    return r;
}

void RequestDispatcher::Handle(const IncomingPacket& in, const PreparedRequest& r, ReplyPtr reply) {
    if (!r.wellFormed) {
        reply->FinishSilently("not a well-formed request, ignored");
        return;
    }
    if (!r.rightReceiver) {
        reply->Finish(ResultOnlyAnswer(r.type, kResultNotServed),
                      "sent to the wrong receiver -> " + Result(kResultNotServed));
        return;
    }
    if (r.type != MSG_INITIALIZE && r.type != MSG_RELEASE && !m_clients.Serves(in.from)) {
        reply->Finish(
            ResultOnlyAnswer(r.type, kResultUnknownClient),
            "from a receiver that has not initialised -> " + Result(kResultUnknownClient));
        return;
    }
    switch (r.type) {
        case MSG_INITIALIZE:
            OnInitialize(in, r.fields, reply);
            break;
        case MSG_RELEASE: {
            FreedClient freed;
            if (m_clients.Release(in.from, &freed)) m_onFreed(freed);
            reply->FinishSilently("(no answer)");
            break;
        }
        case MSG_RESOLVE_PRINTER:
            OnResolve(r, reply);
            break;
        case MSG_GET_DEVICE_ID:
            OnDeviceId(r, reply);
            break;
        case MSG_GET_AVAILABLE_CHANNEL:
            OnChannels(r, reply);
            break;
        case MSG_GET_STATUS:
            OnStatus(r, reply);
            break;
        case MSG_SEND:
            OnSend(in, r, reply);
            break;
        case MSG_SET_TRAP_PORT:
            OnSetTrapPort(in, r, reply);
            break;
        case MSG_GET_TRAP_PORT:
            OnGetTrapPort(in, r, reply);
            break;
        default:
            reply->FinishSilently("not handled");
            break;
    }
}

// Runs or queues one backend call under the printer's serial. The serial is the key rather than
// the name, so a printer added again under an old name does not wait behind calls to its
// predecessor. `call` has to finish the reply itself, now or from a backend callback; this method
// finishes it only on stopping or time-out.
void RequestDispatcher::OffReceivePath(const PrinterPtr& printer, const ReplyPtr& reply,
                                       uint32_t type, const std::string& what,
                                       std::function<void()> call) {
    using Placement = KeyedWork::Placement;
    Placement placed;
    // A backend that returns at once is called on this thread and saves a thread switch, unless
    // the printer has work queued or running; then the call waits its turn like the others.
    if (printer->backend->CallsReturnAtOnce())
        placed = m_work.RunHereOrPost(printer->serial, std::move(call));
    else
        placed = m_work.Post(printer->serial, std::move(call)) ? Placement::kQueued
                                                               : Placement::kStopped;
    if (placed == Placement::kStopped) {
        // The dropped task will never finish the reply, so it is answered here.
        reply->Finish(ResultOnlyAnswer(type, kResultStopped), what + " -> stopping");
        return;
    }
    // A call made here has mostly answered by now and needs no deadline.
    if (placed == Placement::kRanHere && reply->Finished()) return;
    // Set for queued calls and for calls made here whose callback is still to come. The time
    // counts from now, so waiting in the queue uses it up too. If a worker has answered in the
    // meantime, the time-out's Finish does nothing.
    AnswerTimedOutAtTheDeadline(reply, type, what);
}

void RequestDispatcher::AnswerTimedOutAtTheDeadline(const ReplyPtr& reply, uint32_t type,
                                                    const std::string& what) {
    // Answered in time whatever the backend does: a printer that cannot be
    // reached costs the client a negative result, never its own time-out.
    std::weak_ptr<Reply> pending = reply;
    // The timer holds only a weak pointer, so a reply that was answered long ago is not kept in
    // memory until the deadline; lock() then gives null and nothing is sent.
    m_timers.After(m_options.deadlineMs, [pending, type, what] {
        ReplyPtr r = pending.lock();
        if (r)
            r->Finish(ResultOnlyAnswer(type, kResultTimedOut),
                      what + " -> " + Result(kResultTimedOut) + " (no answer in time)");
    });
}

// Returns true after it has answered the request, and the caller must then return at once. False
// means that r.printer is set and may be used.
bool RequestDispatcher::UnknownPrinter(const PreparedRequest& r, const ReplyPtr& reply) {
    if (r.printer) return false;
    // Building a std::string from a null pointer is undefined, hence the test.
    std::string name = r.fields.printer != nullptr ? r.fields.printer : "";
    std::string summary =
        r.type == MSG_SET_TRAP_PORT || r.type == MSG_GET_TRAP_PORT
            ? std::string("unknown printer ") + r.fields.providerReceiver + "(" + name + ")"
            : "unknown printer \"" + name + "\"";
    reply->Finish(ResultOnlyAnswer(r.type, m_options.unknownPrinterResult),
                  summary + " -> " + Result(m_options.unknownPrinterResult));
    return true;
}

void RequestDispatcher::OnInitialize(const IncomingPacket& in, const PeerRequest& f,
                                     const ReplyPtr& reply) {
    ClientInfo info;
    info.receiver = in.from;
    info.processId = f.processId;
    info.clientName.assign(f.clientName, static_cast<size_t>(f.clientNameLength));
    info.firstStart = f.firstStart != 0;
    int32_t result = static_cast<int32_t>(contract::kNotReadyYet);
    if (!m_booting) {
        FreedClient freed;
        InitOutcome added = m_clients.Initialize(info, &freed);
        if (!freed.receiver.empty()) m_onFreed(freed);
        const bool newHere = freed.receiver.empty() || freed.processId != info.processId;
        if (added == InitOutcome::kOk && newHere && m_onNewClient) m_onNewClient(info.receiver);
        // A process id that names no process is refused like a taken name:
        // such a client could never be seen to end.
        result = added == InitOutcome::kOk     ? m_options.initializeResult
                 : added == InitOutcome::kFull ? kResultLimit
                                               : kResultNotServed;
    }
    CPeerPacketWriter w;
    w.BuildInitializeAnswer(result);
    reply->Finish(Bytes(w), "pid=" + std::to_string(f.processId) + " client=" + info.clientName +
                                " first-start=" + std::to_string(f.firstStart) + " -> " +
                                Result(result));
}

// Needs no backend call, so it answers on the calling thread without a deadline. The provider and
// printer names it returns are the pair that Prepare looks up when the client sends its next
// requests.
void RequestDispatcher::OnResolve(const PreparedRequest& r, const ReplyPtr& reply) {
    CPeerPacketWriter w;
    std::string name = r.fields.printer;
    if (!r.printer) {
        w.BuildResolvePrinterAnswer(m_options.unknownPrinterResult, nullptr, nullptr);
        reply->Finish(Bytes(w),
                      "\"" + name + "\" unknown -> " + Result(m_options.unknownPrinterResult));
        return;
    }
    const PrinterNames& p = r.printer->names;
    w.BuildResolvePrinterAnswer(0, p.provider.c_str(), p.providerPrinter.c_str());
    reply->Finish(Bytes(w), "\"" + name + "\" -> " + p.provider + "(" + p.providerPrinter + ")");
}

void RequestDispatcher::OnDeviceId(const PreparedRequest& r, const ReplyPtr& reply) {
    if (UnknownPrinter(r, reply)) return;
    PrinterPtr printer = r.printer;
    const uint32_t timeout = m_options.backendTimeoutMs;
    const DispatchOptions* options = &m_options;
    OffReceivePath(printer, reply, r.type, printer->names.name, [printer, reply, timeout, options] {
        printer->backend->GetDeviceId(
            timeout, [printer, reply, options](BackendResult result, std::vector<uint8_t> id) {
                NoteOutcome(*options, printer, result);
                CPeerPacketWriter w;
                if (result != BackendResult::kOk) {
                    int32_t code = AnswerResultFor(result);
                    w.BuildResultAnswer(MSG_GET_DEVICE_ID, code);
                    reply->Finish(Bytes(w),
                                  printer->names.name + " -> " + Result(code) + Failed(result));
                    return;
                }
                w.BuildDeviceIDAnswer(id.data(), static_cast<int32_t>(id.size()));
                reply->Finish(Bytes(w),
                              printer->names.name + " -> " + std::to_string(id.size()) + " bytes");
            });
    });
}

void RequestDispatcher::OnChannels(const PreparedRequest& r, const ReplyPtr& reply) {
    if (UnknownPrinter(r, reply)) return;
    std::vector<PeerChannelRecord> records;
    // Asked of the backend directly, not through OffReceivePath, so Channels() must return
    // quickly: the calling thread waits for it and no deadline applies.
    for (const auto& c : r.printer->backend->Channels())
        records.push_back(PeerChannelRecord{c.chan, c.mode});
    CPeerPacketWriter w;
    w.BuildAvailableChannelAnswer(records.data(), static_cast<int32_t>(records.size()));
    reply->Finish(Bytes(w),
                  r.printer->names.name + " -> " + std::to_string(records.size()) + " channels");
}

void RequestDispatcher::OnStatus(const PreparedRequest& r, const ReplyPtr& reply) {
    if (UnknownPrinter(r, reply)) return;
    PrinterPtr printer = r.printer;
    const uint32_t chan = r.fields.channel;
    const uint32_t timeout = m_options.backendTimeoutMs;
    // The channel number is not compared with Channels() beforehand, unlike in OnSend; an unknown
    // one comes back from the backend as a failure.
    OffReceivePath(printer, reply, r.type, printer->names.name, [printer, reply, chan, timeout] {
        printer->backend->GetStatus(
            chan, timeout,
            [printer, reply, chan](BackendResult result, std::vector<uint8_t> status) {
                CPeerPacketWriter w;
                if (result != BackendResult::kOk) {
                    int32_t code = AnswerResultFor(result);
                    w.BuildResultAnswer(MSG_GET_STATUS, code);
                    // kNotSupported is worded as a missing channel in the summary; the result code
                    // comes from AnswerResultFor like the others.
                    reply->Finish(Bytes(w),
                                  result == BackendResult::kNotSupported
                                      ? "no channel " + std::to_string(chan) + " -> " + Result(code)
                                      : printer->names.name + " chan " + std::to_string(chan) +
                                            " -> " + Result(code) + Failed(result));
                    return;
                }
                w.BuildStatusAnswer(status.data(), static_cast<int32_t>(status.size()));
                reply->Finish(Bytes(w), printer->names.name + " chan " + std::to_string(chan) +
                                            " -> " + ToHex(status));
            });
    });
}

void RequestDispatcher::OnSend(const IncomingPacket& in, const PreparedRequest& r,
                               const ReplyPtr& reply) {
    const PeerRequest& f = r.fields;
    if (UnknownPrinter(r, reply)) return;
    PrinterPtr printer = r.printer;
    if (!TakesData(*printer, f.channel)) {
        reply->Finish(ResultOnlyAnswer(r.type, kResultNotServed),
                      "channel " + std::to_string(f.channel) + " takes no data -> " +
                          Result(kResultNotServed));
        return;
    }
    StreamId stream = 0;
    FreedClient retired;
    std::vector<std::pair<PrinterPtr, StreamId>> ended;
    ChannelUse use =
        m_clients.BeginSend(in.from, f.channelHandle, printer, &stream, &retired, &ended);
    Retire(retired);
    for (auto& old : ended) EndStream(old.first, old.second);
    if (use != ChannelUse::kOk) {
        int32_t code = use == ChannelUse::kLimit ? kResultLimit : kResultUnknownClient;
        reply->Finish(ResultOnlyAnswer(r.type, code),
                      "handle " + std::to_string(f.channelHandle) + " -> " + Result(code) +
                          (use == ChannelUse::kLimit ? " (channel limit)" : " (not initialised)"));
        return;
    }
    std::vector<uint8_t> data(f.data, f.data + f.dataLength);
    const uint32_t chan = f.channel, handle = f.channelHandle;
    const uint32_t timeout = m_options.backendTimeoutMs;
    const std::string what = "handle " + std::to_string(handle) + " chan " + std::to_string(chan) +
                             " " + std::to_string(data.size()) + " bytes";
    const std::string client = in.from;
    ClientTable* clients = &m_clients;
    OffReceivePath(
        printer, reply, r.type, what,
        [clients, client, handle, printer, reply, stream, chan, data, timeout, what,
         options = &m_options]() mutable {
            // A channel retired while its send waited here (its handle used
            // for another printer, or making room) is not written for:
            // the stream would open a connection that nobody owns.
            if (!clients->OwnsStream(client, handle, stream)) {
                clients->EndSend(client, handle, stream);
                reply->Finish(ResultOnlyAnswer(MSG_SEND, kResultBroken),
                              what + " -> " + Result(kResultBroken) + " (channel retired)");
                return;
            }
            printer->backend->Send(
                stream, chan, std::move(data), timeout,
                [clients, client, handle, stream, reply, what, printer, options](
                    BackendResult result, int32_t accepted) {
                    NoteOutcome(*options, printer, result);
                    clients->EndSend(client, handle, stream);
                    CPeerPacketWriter w;
                    int32_t code =
                        result == BackendResult::kOk ? accepted : AnswerResultFor(result);
                    w.BuildSendAnswer(code);
                    reply->Finish(Bytes(w), what + " -> " + Result(code) +
                                                (result == BackendResult::kOk ? std::string()
                                                                              : Failed(result)));
                });
        });
}

void RequestDispatcher::EndStream(const PrinterPtr& printer, StreamId stream) {
    // On the printer's own queue: whatever was queued for the stream before
    // runs first, so the end is really the last thing the stream sees.
    m_work.Post(printer->serial, [printer, stream] { printer->backend->CloseStream(stream); });
}

void RequestDispatcher::Retire(const FreedClient& retired) {
    for (const auto& old : retired.streams) EndStream(old.first, old.second);
    // Registrations that went with a channel no longer keep their printer's
    // traps coming.
    for (const auto& p : retired.trapPrinters) UpdateTrapInterest(p);
}

// Hands the backend the combined wishes of the clients, read from the client table as they are
// now, so it must be called after the table has changed. The call goes through the printer's queue
// and so keeps its place among the other queued calls. No reply hangs on it, so a refused Post is
// ignored.
void RequestDispatcher::UpdateTrapInterest(const PrinterPtr& printer) {
    TrapInterest interest = m_clients.InterestIn(printer.get());
    m_work.Post(printer->serial,
                [printer, interest] { printer->backend->SetTrapInterest(interest); });
}

void RequestDispatcher::OnSetTrapPort(const IncomingPacket& in, const PreparedRequest& r,
                                      const ReplyPtr& reply) {
    const PeerRequest& f = r.fields;
    CPeerPacketWriter w;
    if (!r.printer) {
        w.BuildSetTrapPortAnswer(m_options.unknownPrinterResult);
        reply->Finish(Bytes(w), std::string("unknown printer ") + f.providerReceiver + "(" +
                                    f.printer + ") -> " + Result(m_options.unknownPrinterResult));
        return;
    }
    if (!IsTrapType(f.trapType)) {
        // Nothing raises other types: a registration for one would only use
        // up the client's room.
        w.BuildSetTrapPortAnswer(kResultNotServed);
        reply->Finish(Bytes(w), "handle " + std::to_string(f.channelHandle) + " trap type " +
                                    std::to_string(f.trapType) + " is none -> " +
                                    Result(kResultNotServed));
        return;
    }
    StreamId stream = 0;
    FreedClient retired;
    ChannelUse use = m_clients.UseChannel(in.from, f.channelHandle, r.printer, &stream, &retired);
    Retire(retired);
    TrapRegistration trap;
    trap.trapType = f.trapType;
    trap.settings.assign(f.data, f.data + f.dataLength);
    const bool readable =
        formats::DecodeTrapPortSettings(trap.settings.data(), trap.settings.size(), &trap.wanted);
    if (!readable && PublishesTrapPorts(*r.printer, f.trapType)) {
        // A network printer's registration is read: bytes of another
        // layout would be taken for wishes nobody made.
        w.BuildSetTrapPortAnswer(kResultNotServed);
        reply->Finish(Bytes(w), "handle " + std::to_string(f.channelHandle) + " trap type " +
                                    std::to_string(f.trapType) +
                                    ": settings not of the published layout -> " +
                                    Result(kResultNotServed));
        return;
    }
    if (use == ChannelUse::kOk) {
        FreedClient evicted;
        use = m_clients.RegisterTrap(in.from, f.channelHandle, trap, &evicted);
        Retire(evicted);
    }
    if (use != ChannelUse::kOk) {
        int32_t code = use == ChannelUse::kLimit ? kResultLimit : kResultUnknownClient;
        w.BuildSetTrapPortAnswer(code);
        reply->Finish(Bytes(w), "handle " + std::to_string(f.channelHandle) + " trap type " +
                                    std::to_string(f.trapType) + " -> " + Result(code));
        return;
    }
    w.BuildSetTrapPortAnswer(0);
    reply->Finish(Bytes(w), "handle " + std::to_string(f.channelHandle) + " trap type " +
                                std::to_string(f.trapType) + " on " + r.printer->names.name +
                                " -> 0");
    // After the answer: the client knows of its registration before the
    // first trap of it arrives.
    UpdateTrapInterest(r.printer);
    if (trap.trapType == formats::kTrapStateChange && readable &&
        (trap.wanted.flags & QXTRAPPORT_F_INITIAL) != 0)
        SendInitialState(r.printer, in.from, f.channelHandle);
}

void RequestDispatcher::SendInitialState(const PrinterPtr& printer, const std::string& client,
                                         uint32_t handle) {
    uint32_t chan = 0;
    for (const auto& c : printer->backend->Channels()) {
        if (chan == 0 && (c.mode & QXCHANNEL_MODE_STATUS) != 0) chan = c.chan;
    }
    if (chan == 0 || !m_trapSender) return;  // a printer without status has no state to tell
    const uint32_t timeout = m_options.backendTimeoutMs;
    TrapSender sender = m_trapSender;
    // After the registration's answer and behind what the printer has
    // queued; the trap goes to this channel only, the others know the state.
    m_work.Post(printer->serial, [printer, client, handle, chan, timeout, sender] {
        printer->backend->GetStatus(
            chan, timeout,
            [printer, client, handle, sender](BackendResult result, std::vector<uint8_t> bytes) {
                formats::PrinterStatus status;
                if (result != BackendResult::kOk ||
                    !formats::DecodeStatus(bytes.data(), bytes.size(), &status))
                    return;  // no state known: nothing to send
                formats::StateTrap t;
                t.previousState = QXSTATE_UNKNOWN;
                t.state = status.state;
                t.reasons = status.reasons;
                t.added = status.reasons;
                t.text = status.message;
                sender(printer, client, handle, formats::kTrapStateChange, std::string(),
                       formats::EncodeStateTrap(t));
            });
    });
}

// Builds the records for one handle from one of three sources: the backend's fixed records, a
// network printer's published form, or a copy of a virtual printer's registration. The last two
// are chosen per registration. *count is set on every path and is 0 when there is nothing to
// report.
std::vector<uint8_t> RequestDispatcher::TrapPortRecords(const PrinterPtr& printer,
                                                        const std::string& client, uint32_t handle,
                                                        int32_t* count) const {
    std::vector<uint8_t> records;
    std::vector<std::vector<uint8_t>> fixed;
    // Fixed records replace the registrations altogether, even if the list is empty.
    if (printer->backend->FixedTrapPortRecords(&fixed)) {
        for (const auto& rec : fixed) {
            std::vector<uint8_t> r = rec;
            // Padded with zeros or cut to 97 bytes, so that count times the record size is the
            // length of the block: 3 records make 291 bytes.
            r.resize(kRecordSize, 0);
            records.insert(records.end(), r.begin(), r.end());
        }
        *count = static_cast<int32_t>(fixed.size());
        return records;
    }
    *count = 0;
    ChannelView channel;
    // A handle that is in use for another printer yields no records, so a client cannot mix up the
    // traps of two printers.
    if (!m_clients.FindChannel(client, handle, &channel) || channel.printer != printer)
        return records;
    const PrinterNames& p = printer->names;
    for (const auto& t : channel.traps) {
        if (PublishesTrapPorts(*printer, t.trapType)) {
            const TrapPortInfo info = printer->backend->TrapPort(t.trapType);
            formats::TrapPortRecord published;
            published.trapType = t.trapType;
            // State, poll interval, source and address come from the backend; the number sent and
            // the label come from this client's registration.
            published.state = info.state;
            published.pollInterval = info.pollIntervalMs;
            published.trapsSent = t.sent;
            published.source = info.source;
            published.label = t.wanted.label;
            published.address = info.address;
            std::vector<uint8_t> rec = formats::EncodeTrapPortRecord(published);
            records.insert(records.end(), rec.begin(), rec.end());
            ++*count;
            continue;
        }
        // A virtual printer's record: the registration as it was given.
        std::vector<uint8_t> rec(kRecordSize, 0);
        packet_bytes::StoreU32(rec.data(), t.trapType);
        packet_bytes::StoreU32(rec.data() + 4, handle);
        // At most 44 bytes, as byte 52 begins the receiver; shorter settings leave zeros behind
        // them.
        std::memcpy(rec.data() + 8, t.settings.data(),
                    t.settings.size() < 44 ? t.settings.size() : 44);
        // 15 of the 16 bytes at most, so the last one stays zero and ends the name.
        std::memcpy(rec.data() + kRecordNameOffset, p.provider.data(),
                    p.provider.size() < 15 ? p.provider.size() : 15);
        const std::string& name = p.providerPrinter;
        // The limit is 97 - 68 - 1 = 28: a name of 40 characters fills bytes 68 to 95 and byte 96
        // stays zero as its end.
        std::memcpy(rec.data() + kRecordPrinterOffset, name.data(),
                    name.size() < kRecordSize - kRecordPrinterOffset - 1
                        ? name.size()
                        : kRecordSize - kRecordPrinterOffset - 1);
        records.insert(records.end(), rec.begin(), rec.end());
        ++*count;
    }
    return records;
}

void RequestDispatcher::OnGetTrapPort(const IncomingPacket& in, const PreparedRequest& r,
                                      const ReplyPtr& reply) {
    const PeerRequest& f = r.fields;
    if (UnknownPrinter(r, reply)) return;
    StreamId stream = 0;
    FreedClient retired;
    ChannelUse use = m_clients.UseChannel(in.from, f.channelHandle, r.printer, &stream, &retired);
    Retire(retired);
    if (use != ChannelUse::kOk) {
        int32_t code = use == ChannelUse::kLimit ? kResultLimit : kResultUnknownClient;
        reply->Finish(ResultOnlyAnswer(r.type, code),
                      "handle " + std::to_string(f.channelHandle) + " -> " + Result(code));
        return;
    }
    int32_t count = 0;
    std::vector<uint8_t> records = TrapPortRecords(r.printer, in.from, f.channelHandle, &count);
    CPeerPacketWriter w;
    w.BuildGetTrapPortAnswer(records.data(), count);
    reply->Finish(Bytes(w), "handle " + std::to_string(f.channelHandle) + " -> " +
                                std::to_string(count) + " records");
}

}  // namespace zirovu::core
