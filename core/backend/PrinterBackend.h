// PrinterBackend: what zirovu-core asks of one way of reaching a printer
// (a virtual printer, IPP, SNMP, a raw socket), and BackendEvents: what a
// backend tells the core without being asked.
//
// The core never blocks its receive path on a backend: every operation that
// may touch the network takes a completion callback and a time-out, returns
// at once, and calls the callback exactly once, from any thread (possibly
// before it returns), no later than the time-out plus a small margin. A
// printer that cannot be reached in time completes with kUnreachable or
// kTimedOut, never by silence.
//
// Backends share the process's resources: network I/O and polling run on the
// Windows thread pool (timers, waits, work items) or on a small fixed number
// of threads per kind of backend, never on a thread per printer, so that one
// core can watch the printers of a whole building.
//
// Thread safety: every method may be called from any thread at any time
// between Start and Stop; a backend guards its own state. A backend never
// calls back into the core while holding one of its own locks that the
// core's calls into the backend also take.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zirovu::core {

// How a backend operation ended. The core turns these into the negative
// answer results the library sees.
enum class BackendResult : int32_t {
    kOk = 0,
    kUnreachable,    // connection refused, no route, name unknown
    kTimedOut,       // no answer within the time-out
    kProtocolError,  // the printer answered something that does not parse
    kNotSupported,   // the printer or this backend does not offer it
    kBroken,         // the stream broke; every later send fails until it is reopened
    kLimit,          // a per-stream or per-printer limit is exceeded
    kStopped,        // the backend is stopping
};

const char* BackendResultName(BackendResult result);

// Returns true iff the result means the printer was not reached at all. A
// network backend's status request then answers kOk with the published
// block of an unreachable printer (formats::UnreachableStatus) and the
// reason, not the failure: the printer exists, it is only not there now.
inline bool NotReached(BackendResult r) {
    return r == BackendResult::kUnreachable || r == BackendResult::kTimedOut;
}

// One open channel of one client (the core's key): a raw-socket backend
// keeps one connection per stream.
using StreamId = uint64_t;

// A channel that the printer offers: the entry of the channel list.
struct ChannelOffer {
    uint32_t chan = 0;
    uint16_t mode = 0;  // QXCHANNEL_MODE_ bits
};

// Which trap types the clients want from this printer now, the shortest
// poll interval any of them asked for (0: the backend's default), and the
// widest alert filter among the registrations for alerts: a backend may
// leave out alerts nobody wants (the core still filters per registration).
struct TrapInterest {
    bool stateChanges = false;  // 101
    bool alerts = false;        // 102
    bool jobEvents = false;     // 103
    uint32_t pollIntervalMs = 0;
    uint32_t alertReasonMask = 0;   // QXREASON_ bits; 0: every alert
    uint32_t alertMinSeverity = 0;  // QXSEVERITY_; 0: all

    bool Any() const { return stateChanges || alerts || jobEvents; }
};

// What a trap-port record tells about one trap type of this printer
// (QXTRAPPORTRECORD in zIROVUFormats.h).
struct TrapPortInfo {
    uint32_t state = 0;   // QXTRAPPORT_STATE_
    uint32_t source = 0;  // QXSOURCE_
    uint32_t pollIntervalMs = 0;
    std::string address;  // where the traps come from, e.g. the printer's URI
};

// Implemented by the core. May be called from any thread; never calls back
// into the backend.
class BackendEvents {
  public:
    // Bytes the printer sent on a stream (result kOk, length > 0), or the
    // stream's end (result != kOk, no bytes): the core forwards them as
    // received data on the client's channel handle.
    virtual void OnStreamData(StreamId stream, BackendResult result, const uint8_t* data,
                              size_t length) = 0;

    // A trap of type 101, 102 or 103. `data` is in the published trap-data
    // format (core/formats/TrapData.h); the core delivers it to every handle
    // registered for that type on this printer.
    virtual void OnTrap(uint32_t trapType, std::vector<uint8_t> data) = 0;

    // The same with the text of the notification's text field (a backend
    // that has one, such as a virtual printer's configured traps). By
    // default the text is dropped.
    virtual void OnTrapText(uint32_t trapType, const std::string& text, std::vector<uint8_t> data) {
        (void)text;
        OnTrap(trapType, std::move(data));
    }

  protected:
    ~BackendEvents() = default;
};

class PrinterBackend {
  public:
    using BytesDone = std::function<void(BackendResult, std::vector<uint8_t>)>;
    using SendDone = std::function<void(BackendResult, int32_t accepted)>;

    virtual ~PrinterBackend() = default;

    // Starts the backend's own work (connections, listeners, subscriptions).
    // `events` outlives the backend's Stop.
    virtual void Start(BackendEvents* events) = 0;
    // Ends all work: pending operations complete with kStopped, and once Stop
    // returns no callback and no event runs any more. Returns within a few
    // seconds whatever the network does.
    virtual void Stop() = 0;

    // "virtual", "ipp", "snmp", "socket".
    virtual const char* Kind() const = 0;

    // Returns true iff no call of this backend ever waits (no network, no
    // sleep: each returns at once, having answered or arranged to answer
    // later). The core then calls it on the receive thread when nothing of
    // its printer is queued, which saves two thread switches per request.
    // The default, false, keeps every call off the receive path.
    virtual bool CallsReturnAtOnce() const { return false; }

    // The channels this backend serves (known from its settings, without
    // asking the printer).
    virtual std::vector<ChannelOffer> Channels() const = 0;

    // The IEEE 1284 device ID ("MFG:...;MDL:...;"), not NUL-terminated.
    virtual void GetDeviceId(uint32_t timeoutMs, BytesDone done) = 0;
    // The status of channel `chan`: for network backends the published
    // status block (core/formats/StatusBlock.h), also for a printer not
    // reached (see NotReached).
    virtual void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) = 0;
    // Writes `data` to the printer on `stream` (opened on first use).
    // `accepted` is the number of bytes taken on success.
    virtual void Send(StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
                      SendDone done) = 0;
    // The client closed the channel, released or went away.
    virtual void CloseStream(StreamId stream) = 0;
    // Flow control of what a printer sends on a stream. PauseStream, called
    // from within OnStreamData while the client's queue is full, stops
    // reading the stream: the printer is then held back by its transport
    // (TCP's window) and nothing it sends is lost. ResumeStream, called once
    // the queue has drained, reads again. Both return at once, from any
    // thread; a pause for a stream that has ended is forgotten. By default
    // nothing (a backend whose streams are not read from the network).
    virtual void PauseStream(StreamId stream) { (void)stream; }
    virtual void ResumeStream(StreamId stream) { (void)stream; }
    // Whether PauseStream really holds the printer back. The core lets only
    // such streams queue past a client's limit (their pause bounds them);
    // the data of other streams count against it like any notification.
    virtual bool PausesStreams() const { return false; }

    // Called whenever the registrations for this printer change; an
    // interest with nothing wanted ends polling, subscriptions and listening.
    virtual void SetTrapInterest(const TrapInterest& interest) = 0;
    virtual TrapPortInfo TrapPort(uint32_t trapType) const = 0;
    // Trap-port records given whole by the backend's settings (97 bytes
    // each), served instead of the records the core makes from the
    // registrations. Returns false when it has none (the default).
    virtual bool FixedTrapPortRecords(std::vector<std::vector<uint8_t>>* records) const {
        (void)records;
        return false;
    }

    // One line for the core's status report: what it is connected to, its
    // state, its last error.
    virtual std::string Describe() const = 0;
};

}  // namespace zirovu::core
