/*
 * Decides how each request is answered and which state it changes. Prepare parses the packet,
 * checks that its receiver takes that type and turns the printer names into an index, all without
 * side effects. Handle then takes that result with the same packet, addresses the answer and
 * passes the work to one handler per request type. Failed printer lookups travel as index -1 and
 * become error results in the handlers. Clients, handle routes and trap registrations go to the
 * shared ChannelRoutes, while the printers are only asked for their data.
 */
#include "RequestHandlers.h"

#include <cstdio>
#include <cstring>

#include "CPeerPacketWriter.h"
#include "FaultPlan.h"
#include "Hex.h"
#include "PacketBytes.h"

namespace zirovu::sim {

namespace {

constexpr char kWithUfName[] = "\\\\\\WITH_UFNAME\\";
constexpr char kIpxName[] = "\\\\\\IPX_NAME\\";
// Results of requests the simulator cannot serve at all.
constexpr int32_t kWrongReceiverResult = -1;
constexpr int32_t kUnknownChannelResult = -1;
// Layout of the trap-port records made from registrations (97 bytes):
// trap type, handle, the 44 settings bytes, provider receiver (16 bytes),
// provider printer name (29 bytes, cut to 28 characters).
constexpr size_t kRecordSize = TRAP_PORT_RECORD_SIZE;
// The offsets follow from the field widths: 4 + 4 + 44 = 52, then 52 + 16 = 68, and 68 + 29 gives
// the full 97.
constexpr size_t kRecordNameOffset = 52;
constexpr size_t kRecordPrinterOffset = 68;

// compare looks at no more than the prefix length, and a string shorter than the prefix simply
// compares unequal.
bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Copies the packet out, because the handlers' writers are locals that end with the call.
std::vector<uint8_t> Bytes(const CPeerPacketWriter& w) {
    return std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length());
}

// Small numbers such as -1 or a byte count read best in decimal, while values that are really
// codes, such as kNotReadyYet, fall below -1000 as signed numbers and are printed in hex.
std::string Result(int32_t r) {
    char text[32];
    if (r < -1000 || r > 0x7FFF0000)
        std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(r));
    else
        std::snprintf(text, sizeof(text), "%ld", static_cast<long>(r));
    return text;
}

}  // namespace

// The type goes at offset 0 and the result at offset 4. A negative result keeps its bit pattern,
// so -1 is stored as four FF bytes.
std::vector<uint8_t> ResultOnlyAnswer(uint32_t type, int32_t result) {
    std::vector<uint8_t> bytes(ANSWER_PREFIX_SIZE);
    packet_bytes::StoreU32(bytes.data(), type);
    packet_bytes::StoreU32(bytes.data() + 4, static_cast<uint32_t>(result));
    return bytes;
}

// Printers and routes are held by reference, so both must outlive this object. Printer indexes
// passed between Prepare and Handle also rely on the list keeping its order in the meantime.
RequestHandlers::RequestHandlers(const Printers& printers, ChannelRoutes& routes,
                                 int32_t initializeResult, int32_t unknownPrinterResult)
    : m_printers(printers),
      m_routes(routes),
      m_initializeResult(initializeResult),
      m_unknownPrinterResult(unknownPrinterResult) {}

// The receiver name must match exactly, including case, unlike the printer names compared
// elsewhere here.
bool RequestHandlers::IsProviderReceiver(const std::string& receiver) const {
    for (const auto& p : m_printers) {
        if (p->Provider() == receiver) return true;
    }
    return false;
}

// Types with a fixed receiver are listed; anything else, including a type unknown here, is
// accepted only at a provider's receiver.
bool RequestHandlers::BelongsTo(const std::string& receiver, uint32_t type, bool isProvider) {
    switch (type) {
        case MSG_INITIALIZE:
        case MSG_RELEASE:
            return receiver == "CoreService";
        case MSG_RESOLVE_PRINTER:
            return receiver == "Resolver";
        case MSG_SET_TRAP_PORT:
        case MSG_GET_TRAP_PORT:
            return receiver == "TCM";
        default:
            return isProvider;
    }
}

// The prefix picks the kind of lookup, and a prefixed name that fails returns -1 without being
// tried as a port. In each kind the first matching printer in list order wins, ignoring case.
int RequestHandlers::ResolveName(const std::string& name) const {
    if (StartsWith(name, kWithUfName)) {
        // <count>:<converted name of count characters>\<Windows printer name>
        size_t pos = std::strlen(kWithUfName);
        // For \\\WITH_UFNAME\3:abc\Office the prefix takes 15 characters, so pos is 15 and the
        // colon is at 16. The converted name fills 17 to 19, afterConverted is 20 and the printer
        // name starts at 21.
        size_t colon = name.find(':', pos);
        // A missing colon or an empty count makes the name unusable.
        if (colon == std::string::npos || colon == pos) return -1;
        uint32_t count = 0;
        if (!ParseUint32(name.substr(pos, colon - pos), &count)) return -1;
        // The count, not a search for the next backslash, finds the end of the converted name, so
        // that name may itself contain backslashes.
        size_t afterConverted = colon + 1 + count;
        // The length test must come first, since a count larger than the text would otherwise
        // index past its end.
        if (afterConverted >= name.size() || name[afterConverted] != '\\') return -1;
        std::string printer = name.substr(afterConverted + 1);
        for (size_t i = 0; i < m_printers.size(); ++i) {
            if (EqualsIgnoreCase(m_printers[i]->Name(), printer)) return static_cast<int>(i);
        }
        return -1;
    }
    if (StartsWith(name, kIpxName)) {
        std::string ipx = name.substr(std::strlen(kIpxName));
        for (size_t i = 0; i < m_printers.size(); ++i) {
            // Printers without an IPX name are skipped; otherwise a request with nothing after the
            // prefix would match the first of them.
            if (!m_printers[i]->IpxName().empty() &&
                EqualsIgnoreCase(m_printers[i]->IpxName(), ipx))
                return static_cast<int>(i);
        }
        return -1;
    }
    for (size_t i = 0; i < m_printers.size(); ++i) {
        // Likewise, an empty name must not select a printer that has no port.
        if (!m_printers[i]->Port().empty() && EqualsIgnoreCase(m_printers[i]->Port(), name))
            return static_cast<int>(i);
    }
    return -1;
}

// Both the provider and its printer name must match, so two providers may use the same printer
// name. A null name counts as unknown.
int RequestHandlers::FindProviderPrinter(const std::string& receiver, const char* printer) const {
    if (printer == nullptr) return -1;
    for (size_t i = 0; i < m_printers.size(); ++i) {
        if (m_printers[i]->Provider() == receiver &&
            EqualsIgnoreCase(m_printers[i]->ProviderPrinter(), printer))
            return static_cast<int>(i);
    }
    return -1;
}

PreparedRequest RequestHandlers::Prepare(const Incoming& in) const {
    PreparedRequest r;
    // Read before parsing so that the type is known even for a malformed packet; with fewer than 4
    // bytes it stays 0.
    if (in.bytes.size() >= 4) r.type = packet_bytes::LoadU32(in.bytes.data());
    CPeerPacketReader reader;
    r.wellFormed = reader.Parse(in.kind, in.bytes.data(), static_cast<int32_t>(in.bytes.size()));
    // The fields are filled only after a successful parse, so a caller must look at wellFormed
    // before using them.
    if (!r.wellFormed) return r;
    // These fields point into the packet's bytes, so the Incoming must stay alive and unchanged
    // until Handle is done.
    r.fields = reader.Request();
    r.rightReceiver = BelongsTo(in.receiver, r.type, IsProviderReceiver(in.receiver));
    if (!r.rightReceiver) return r;
    switch (r.type) {
        case MSG_RESOLVE_PRINTER:
            // The resolver gets an external port name, not a provider's printer name, hence the
            // different lookup.
            r.printer = ResolveName(r.fields.printer);
            break;
        case MSG_GET_DEVICE_ID:
        case MSG_GET_AVAILABLE_CHANNEL:
        case MSG_GET_STATUS:
        case MSG_SEND:
            // These requests arrive at the provider's own receiver, so the receiver's name tells
            // which provider is meant.
            r.printer = FindProviderPrinter(in.receiver, r.fields.printer);
            break;
        case MSG_SET_TRAP_PORT:
        case MSG_GET_TRAP_PORT:
            // Trap requests all arrive at "TCM", so the provider has to be taken from the packet
            // itself.
            r.printer = FindProviderPrinter(r.fields.providerReceiver, r.fields.printer);
            break;
        default:
            // Initialise and release concern no printer and keep the index at -1.
            break;
    }
    return r;
}

// Must be given the same packet that Prepare was given. The answer's addressing is filled in for
// every request, but only hasAnswer says whether there is something to send.
Reaction RequestHandlers::Handle(const Incoming& in, const PreparedRequest& r) {
    Reaction out;
    // The answer swaps sender and receiver and repeats the request's id, which ties it to that
    // request.
    out.answer.from = in.receiver;
    out.answer.to = in.from;
    out.answer.kind = PACKET_ANSWER;
    out.answer.id = in.id;
    // There is no answer here, as hasAnswer keeps its default of false.
    if (!r.wellFormed) {
        out.summary = "not a well-formed request, ignored";
        return out;
    }
    // A misdirected request is answered with an error but changes nothing, because it returns
    // before any handler runs.
    if (!r.rightReceiver) {
        out.hasAnswer = true;
        out.answer.bytes = ResultOnlyAnswer(r.type, kWrongReceiverResult);
        out.summary = "sent to the wrong receiver -> " + Result(kWrongReceiverResult);
        return out;
    }
    switch (r.type) {
        case MSG_INITIALIZE:
            OnInitialize(in, r.fields, &out);
            break;
        case MSG_RELEASE:
            // Release changes the routes only; the sender gets no answer to wait for.
            m_routes.Released(in.from);
            out.summary = "(no answer)";
            break;
        case MSG_RESOLVE_PRINTER:
            OnResolve(in, r, &out);
            break;
        case MSG_GET_DEVICE_ID:
            OnDeviceId(r, &out);
            break;
        case MSG_GET_AVAILABLE_CHANNEL:
            OnChannels(r, &out);
            break;
        case MSG_GET_STATUS:
            OnStatus(r, &out);
            break;
        case MSG_SEND:
            OnSend(in, r, &out);
            break;
        case MSG_SET_TRAP_PORT:
            OnSetTrapPort(in, r, &out);
            break;
        case MSG_GET_TRAP_PORT:
            OnGetTrapPort(in, r, &out);
            break;
        default:
            // Such a type reached a provider's receiver and parsed well, but it gets no answer.
            out.summary = "not handled";
            break;
    }
    return out;
}

// The client is recorded whatever the result, so one that is told the service is still booting is
// known to the routes all the same.
void RequestHandlers::OnInitialize(const Incoming& in, const PeerRequest& f, Reaction* out) {
    ClientInfo info;
    info.receiver = in.from;
    info.processId = f.processId;
    // The name is taken by its given length, not up to a terminator.
    info.clientName.assign(f.clientName, static_cast<size_t>(f.clientNameLength));
    info.firstStart = f.firstStart != 0;
    m_routes.Initialized(info);
    // While booting, the not-ready result takes the place of the configured one.
    int32_t result = m_booting ? kNotReadyYet : m_initializeResult;
    CPeerPacketWriter w;
    out->hasAnswer = w.BuildInitializeAnswer(result);
    out->answer.bytes = Bytes(w);
    out->summary = "pid=" + std::to_string(f.processId) + " client=" + info.clientName +
                   " first-start=" + std::to_string(f.firstStart) + " -> " + Result(result);
}

// Success hands out the provider and the provider's printer name, the same pair that
// FindProviderPrinter looks for when later requests name the printer.
void RequestHandlers::OnResolve(const Incoming&, const PreparedRequest& r, Reaction* out) {
    CPeerPacketWriter w;
    std::string name = r.fields.printer;
    if (r.printer < 0) {
        // An unknown name is still answered, with the configured result and no names.
        out->hasAnswer = w.BuildResolvePrinterAnswer(m_unknownPrinterResult, nullptr, nullptr);
        out->summary = "\"" + name + "\" unknown -> " + Result(m_unknownPrinterResult);
    } else {
        const VirtualPrinter& p = *m_printers[r.printer];
        out->hasAnswer =
            w.BuildResolvePrinterAnswer(0, p.Provider().c_str(), p.ProviderPrinter().c_str());
        out->summary = "\"" + name + "\" -> " + p.Provider() + "(" + p.ProviderPrinter() + ")";
    }
    out->answer.bytes = Bytes(w);
}

// An unknown printer gets a plain result answer of the request's own type; only a known one gets
// the device ID layout.
void RequestHandlers::OnDeviceId(const PreparedRequest& r, Reaction* out) {
    CPeerPacketWriter w;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildResultAnswer(r.type, m_unknownPrinterResult);
        out->summary = std::string("unknown printer \"") + r.fields.printer + "\" -> " +
                       Result(m_unknownPrinterResult);
    } else {
        const auto& id = m_printers[r.printer]->DeviceId();
        out->hasAnswer = w.BuildDeviceIDAnswer(id.data(), static_cast<int32_t>(id.size()));
        out->summary =
            m_printers[r.printer]->Name() + " -> " + std::to_string(id.size()) + " bytes";
    }
    out->answer.bytes = Bytes(w);
}

void RequestHandlers::OnChannels(const PreparedRequest& r, Reaction* out) {
    CPeerPacketWriter w;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildResultAnswer(r.type, m_unknownPrinterResult);
        out->summary = std::string("unknown printer \"") + r.fields.printer + "\" -> " +
                       Result(m_unknownPrinterResult);
    } else {
        auto records = m_printers[r.printer]->ChannelRecords();
        // The number passed is a count of channel records, not of bytes.
        out->hasAnswer =
            w.BuildAvailableChannelAnswer(records.data(), static_cast<int32_t>(records.size()));
        out->summary =
            m_printers[r.printer]->Name() + " -> " + std::to_string(records.size()) + " channels";
    }
    out->answer.bytes = Bytes(w);
}

// Three outcomes are tried in order: unknown printer, unknown channel, status. The printer test
// has to come first, because -1 must not be used as an index.
void RequestHandlers::OnStatus(const PreparedRequest& r, Reaction* out) {
    CPeerPacketWriter w;
    std::vector<uint8_t> status;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildResultAnswer(r.type, m_unknownPrinterResult);
        out->summary = std::string("unknown printer \"") + r.fields.printer + "\" -> " +
                       Result(m_unknownPrinterResult);
    } else if (!m_printers[r.printer]->Status(r.fields.channel, &status)) {
        // Status returning false is taken to mean that the printer has no such channel.
        out->hasAnswer = w.BuildResultAnswer(r.type, kUnknownChannelResult);
        out->summary = "no channel " + std::to_string(r.fields.channel) + " -> " +
                       Result(kUnknownChannelResult);
    } else {
        out->hasAnswer = w.BuildStatusAnswer(status.data(), static_cast<int32_t>(status.size()));
        out->summary = m_printers[r.printer]->Name() + " chan " + std::to_string(r.fields.channel) +
                       " -> " + ToHex(status);
    }
    out->answer.bytes = Bytes(w);
}

// Produces the answer and, if the printer has something to say to the data, one notification with
// its reply. An unknown printer or channel ends the request early with an error result.
void RequestHandlers::OnSend(const Incoming& in, const PreparedRequest& r, Reaction* out) {
    const PeerRequest& f = r.fields;
    CPeerPacketWriter w;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildSendAnswer(m_unknownPrinterResult);
        out->answer.bytes = Bytes(w);
        out->summary = std::string("unknown printer \"") + f.printer + "\" -> " +
                       Result(m_unknownPrinterResult);
        return;
    }
    // Learned before the channel is checked, so a send refused for its channel still ties the
    // handle to this client and printer. One for an unknown printer does not.
    m_routes.Learn(f.channelHandle, in.from, r.printer);
    const VirtualPrinter& p = *m_printers[r.printer];
    if (!p.HasChannel(f.channel)) {
        out->hasAnswer = w.BuildSendAnswer(kUnknownChannelResult);
        out->answer.bytes = Bytes(w);
        out->summary =
            "no channel " + std::to_string(f.channel) + " -> " + Result(kUnknownChannelResult);
        return;
    }
    // A successful send reports the number of bytes taken, which is always the full length: 12
    // bytes sent give the result 12.
    out->hasAnswer = w.BuildSendAnswer(f.dataLength);
    out->answer.bytes = Bytes(w);
    out->summary = "handle " + std::to_string(f.channelHandle) + " chan " +
                   std::to_string(f.channel) + " " + std::to_string(f.dataLength) + " bytes -> " +
                   std::to_string(f.dataLength);
    std::vector<uint8_t> reply;
    // Having no reply is normal; the answer built above stands alone.
    if (!p.ReplyFor(f.data, static_cast<size_t>(f.dataLength), &reply)) return;
    CPeerPacketWriter n;
    // A reply of no bytes is reported as n = 0, which the library queues as
    // an empty item.
    if (!n.BuildReceiveData(f.channelHandle, static_cast<int32_t>(reply.size()), reply.data()))
        return;
    // The reply goes back to the sender from the provider's receiver. It carries the channel
    // handle inside and the id 0, since it answers no request id.
    out->notifications.push_back(Outgoing{p.Provider(), in.from, PACKET_NOTIFICATION, 0, Bytes(n)});
    out->summary += ", replies " + std::to_string(reply.size()) + " bytes";
}

void RequestHandlers::OnSetTrapPort(const Incoming& in, const PreparedRequest& r, Reaction* out) {
    const PeerRequest& f = r.fields;
    CPeerPacketWriter w;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildSetTrapPortAnswer(m_unknownPrinterResult);
        out->summary = std::string("unknown printer ") + f.providerReceiver + "(" + f.printer +
                       ") -> " + Result(m_unknownPrinterResult);
    } else {
        // The route is learned first, so the handle already belongs to this client and printer
        // when the trap is registered on it.
        m_routes.Learn(f.channelHandle, in.from, r.printer);
        TrapRegistration trap;
        trap.trapType = f.trapType;
        // The settings are copied because f.data points into the packet, while the registration
        // has to last beyond this request.
        trap.settings.assign(f.data, f.data + f.dataLength);
        m_routes.RegisterTrap(f.channelHandle, trap);
        out->hasAnswer = w.BuildSetTrapPortAnswer(0);
        out->summary = "handle " + std::to_string(f.channelHandle) + " trap type " +
                       std::to_string(f.trapType) + " on " + m_printers[r.printer]->Name() +
                       " -> 0";
    }
    out->answer.bytes = Bytes(w);
}

// Returns the records end to end and their number in *count. The printer must be a valid index;
// callers sort out -1 beforehand.
std::vector<uint8_t> RequestHandlers::TrapPortRecords(int printer, uint32_t handle,
                                                      int32_t* count) const {
    const VirtualPrinter& p = *m_printers[printer];
    std::vector<uint8_t> records;
    // Records set on the printer itself replace those made from registrations; the handle is then
    // not looked at.
    if (p.HasTrapPortRecords()) {
        for (const auto& rec : p.TrapPortRecords())
            records.insert(records.end(), rec.begin(), rec.end());
        *count = static_cast<int32_t>(p.TrapPortRecords().size());
        return records;
    }
    ChannelRoute route;
    *count = 0;
    // An unknown handle, or one routed to another printer, gives an empty list with a count of 0,
    // not an error.
    if (!m_routes.Find(handle, &route) || route.printer != printer) return records;
    for (const auto& t : route.traps) {
        // Starting from zeros pads settings shorter than 44 bytes and printer names shorter than
        // their field.
        std::vector<uint8_t> rec(kRecordSize, 0);
        packet_bytes::StoreU32(rec.data(), t.trapType);
        packet_bytes::StoreU32(rec.data() + 4, handle);
        // Settings longer than 44 bytes are cut, so that they cannot run into the provider field
        // at 52.
        std::memcpy(rec.data() + 8, t.settings.data(),
                    t.settings.size() < 44 ? t.settings.size() : 44);
        std::memcpy(rec.data() + kRecordNameOffset, p.Provider().data(), p.Provider().size());
        const std::string& name = p.ProviderPrinter();
        // At most 97 - 68 - 1 = 28 characters are copied, which leaves the last byte as a zero
        // terminator. A name of 30 characters loses its last two.
        std::memcpy(rec.data() + kRecordPrinterOffset, name.data(),
                    name.size() < kRecordSize - kRecordPrinterOffset - 1
                        ? name.size()
                        : kRecordSize - kRecordPrinterOffset - 1);
        records.insert(records.end(), rec.begin(), rec.end());
        // Counts records, not bytes: two registrations give a count of 2 and 194 bytes.
        ++*count;
    }
    return records;
}

// A known printer without records is a success with a count of 0; only an unknown printer gives an
// error result.
void RequestHandlers::OnGetTrapPort(const Incoming& in, const PreparedRequest& r, Reaction* out) {
    const PeerRequest& f = r.fields;
    CPeerPacketWriter w;
    if (r.printer < 0) {
        out->hasAnswer = w.BuildResultAnswer(r.type, m_unknownPrinterResult);
        out->summary = std::string("unknown printer ") + f.providerReceiver + "(" + f.printer +
                       ") -> " + Result(m_unknownPrinterResult);
    } else {
        // Has to come before TrapPortRecords, which finds the route by its handle and compares the
        // route's printer with this one.
        m_routes.Learn(f.channelHandle, in.from, r.printer);
        int32_t count = 0;
        std::vector<uint8_t> records = TrapPortRecords(r.printer, f.channelHandle, &count);
        out->hasAnswer = w.BuildGetTrapPortAnswer(records.data(), count);
        out->summary = "handle " + std::to_string(f.channelHandle) + " -> " +
                       std::to_string(count) + " records";
    }
    out->answer.bytes = Bytes(w);
}

// When the packet cannot be built, the result is false and *bytes keeps its old content. Text and
// data are passed with their lengths, so neither depends on a terminator.
bool RequestHandlers::BuildTrapNotification(const VirtualPrinter& printer, uint32_t handle,
                                            uint32_t trapType, const std::string& text,
                                            const std::vector<uint8_t>& data,
                                            std::vector<uint8_t>* bytes) {
    CPeerPacketWriter w;
    if (!w.BuildTrapData(printer.Provider().c_str(), handle, trapType, text.data(),
                         static_cast<int32_t>(text.size()), data.data(),
                         static_cast<int32_t>(data.size())))
        return false;
    *bytes = Bytes(w);
    return true;
}

}  // namespace zirovu::sim
