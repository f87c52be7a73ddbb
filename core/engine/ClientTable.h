// Per-client state of the core: a client is one library instance, known by
// its receiver name (the from field of its requests) and its process id.
// Its channels (the handles it sent in MSG_SEND, MSG_SET_TRAP_PORT and
// MSG_GET_TRAP_PORT, each with the printer and the backend stream behind it)
// and its trap registrations belong to it alone: another client that names
// the same handle number gets a channel of its own. Everything of a client
// is freed when it releases, initialises anew, or its process ends; the
// caller then closes the freed streams and stops sending to it.
//
// Limits per client (channels, trap registrations) and on the number of
// clients keep the table bounded. The library never says that it closed a
// channel (a closed handle is simply never used again, and handles are not
// given out twice), so the core learns of a channel's end only by these
// rules: the client releases, initialises anew or its process ends; the
// handle comes back for another printer; or the channel makes room. When a
// client has as many channels as it may, the one it used least recently
// makes room, one without a trap registration first; when it has as many
// registrations as it may, the least recently used other channel with a
// registration makes room (with its registrations). Only a registration on
// a channel that holds all the client may have is refused.
//
// A client is known to have ended when its process has (the handle opened
// at its initialise is signalled) or, when that process could not be
// opened, when its mailbox is gone (no one holds its named mutex any more).
// Process ids 0 and 0xFFFFFFFF name no process and are refused.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ScopedHandle.h"
#include "core/backend/PrinterBackend.h"
#include "core/engine/ClientLimits.h"
#include "core/engine/PrinterTable.h"
#include "core/formats/TrapPortBlocks.h"

namespace zirovu::core {

struct TrapRegistration {
    uint32_t trapType = 0;
    std::vector<uint8_t> settings;  // the 44 bytes of MSG_SET_TRAP_PORT
    // The settings as read (formats::DecodeTrapPortSettings); the defaults
    // when the bytes are not of the published layout.
    formats::TrapPortSettings wanted;
    uint32_t sent = 0;  // traps delivered for this registration

    // Whether an alert with these reasons and severity is for it.
    bool WantsAlert(uint32_t reasons, uint32_t severity) const {
        return (wanted.reasonMask == 0 || (reasons & wanted.reasonMask) != 0) &&
               severity >= wanted.minSeverity;
    }
};

// One channel of one client, as the control listing and the senders see it.
struct ChannelView {
    std::string client;
    uint32_t handle = 0;
    PrinterPtr printer;
    StreamId stream = 0;
    std::vector<TrapRegistration> traps;
};

struct ClientInfo {
    std::string receiver;
    uint32_t processId = 0;
    std::string clientName;
    bool firstStart = false;
    bool released = false;  // released, or its process ended
};

// What was freed of one client: the streams to close and the printers whose
// trap interest changed.
struct FreedClient {
    std::string receiver;
    uint32_t processId = 0;  // of its initialise
    std::vector<std::pair<PrinterPtr, StreamId>> streams;
    std::vector<PrinterPtr> trapPrinters;
};

enum class ChannelUse { kOk, kLimit, kUnknownClient };

enum class InitOutcome {
    kOk,
    kFull,       // as many clients as allowed
    kTaken,      // the receiver name belongs to another live process
    kNoProcess,  // the process id names no process (0, 0xFFFFFFFF)
};

class ClientTable {
  public:
    explicit ClientTable(ClientLimits limits, bool acceptUnknownClients)
        : m_limits(limits), m_acceptUnknown(acceptUnknownClients) {}

    // MSG_INITIALIZE: a fresh state (an earlier one of the same receiver and
    // process is freed into *freed). A receiver name that a live client of
    // another running process holds is not taken over.
    InitOutcome Initialize(const ClientInfo& info, FreedClient* freed);
    // MSG_RELEASE. Returns true iff the client had state (then *freed).
    bool Release(const std::string& receiver, FreedClient* freed);
    // Frees every client whose process has ended.
    std::vector<FreedClient> SweepEndedProcesses();
    // Frees everything (the core ends).
    std::vector<FreedClient> Clear();

    // Returns true iff the client has live state (initialised, not freed).
    bool IsLive(const std::string& receiver) const;
    // Whether requests from `receiver` are served: it has initialised, or
    // the table takes receivers that never did.
    bool Serves(const std::string& receiver) const;
    // Live clients and the process ids they run in.
    std::vector<ClientInfo> LiveClients() const;
    // Live and recently freed clients.
    std::vector<ClientInfo> Clients() const;

    // The client's channel `handle` on `printer`, made on first use. A
    // handle used again for another printer starts anew, and a channel that
    // makes room goes: their streams and the printers whose registrations
    // went are added to *retired. Returns the stream of the channel in *stream.
    ChannelUse UseChannel(const std::string& receiver, uint32_t handle, const PrinterPtr& printer,
                          StreamId* stream, FreedClient* retired);
    // A send on the client's channel `handle` (UseChannel), counted as in
    // flight until EndSend. When the send makes the channel, the client's
    // other channels on the same printer that have no send in flight and no
    // trap registration give their streams into *ended (each once): the
    // library does not tell the core of a close, and a client that opens a
    // channel per job would otherwise keep a connection per job at the
    // printer. Such a channel stays; its next send opens its stream anew.
    ChannelUse BeginSend(const std::string& receiver, uint32_t handle, const PrinterPtr& printer,
                         StreamId* stream, FreedClient* retired,
                         std::vector<std::pair<PrinterPtr, StreamId>>* ended);
    // The backend has completed a send that BeginSend counted.
    void EndSend(const std::string& receiver, uint32_t handle, StreamId stream);
    // Whether `stream` is still the stream of the client's channel `handle`
    // (not retired, not ended, the client not freed).
    bool OwnsStream(const std::string& receiver, uint32_t handle, StreamId stream) const;
    // Registers (or replaces) a trap type on the client's channel, which
    // must exist. At the client's registration limit the least recently
    // used other channel with registrations goes (into *retired); kLimit
    // when there is none.
    ChannelUse RegisterTrap(const std::string& receiver, uint32_t handle,
                            const TrapRegistration& trap, FreedClient* retired);

    // The client's channel `handle`; false when it has none.
    bool FindChannel(const std::string& receiver, uint32_t handle, ChannelView* out) const;
    // The channel whose stream this is.
    bool FindStream(StreamId stream, ChannelView* out) const;
    // The live client that used `handle` most recently, any client.
    bool LastUserOf(uint32_t handle, ChannelView* out) const;
    // Every channel with `trapType` registered on `printer`.
    std::vector<ChannelView> RegisteredFor(const CorePrinter* printer, uint32_t trapType) const;
    // What the clients want of this printer now.
    TrapInterest InterestIn(const CorePrinter* printer) const;
    // One more trap delivered for the client's registration of `trapType`
    // on channel `handle`.
    void CountDelivered(const std::string& receiver, uint32_t handle, uint32_t trapType);
    std::vector<ChannelView> AllChannels() const;

    // Any packet from `receiver`; the last one seen is where notifications
    // for a handle nobody used go (control commands).
    void Seen(const std::string& receiver);
    bool LastSeen(std::string* receiver) const;

  private:
    struct Channel {
        uint32_t handle = 0;
        PrinterPtr printer;
        StreamId stream = 0;
        std::vector<TrapRegistration> traps;
        uint64_t lastUse = 0;
        uint32_t sendsInFlight = 0;
        bool streamEnded = false;  // given to BeginSend's *ended, not used since
    };
    struct Client {
        ClientInfo info;
        ScopedHandle process;  // SYNCHRONIZE, to notice its end; none when it cannot be opened
        std::map<uint32_t, Channel> channels;
        size_t registrations = 0;
    };

    Client* FindLocked(const std::string& receiver);
    const Client* FindLocked(const std::string& receiver) const;
    Client* GetOrAddLocked(const std::string& receiver);
    // UseChannel's work on a found client; *created tells whether the
    // channel was made now. nullptr at the limit.
    // The channel made or found by UseChannel and BeginSend; null at the
    // limit when no channel can make room. *created says whether it is new.
    Channel* UseChannelLocked(Client* c, uint32_t handle, const PrinterPtr& printer,
                              FreedClient* retired, bool* created);
    void FreeLocked(std::map<std::string, std::unique_ptr<Client>>::iterator it, FreedClient* out);
    // Removes one channel of the client, adding what went to *retired.
    static void RetireLocked(Client* c, std::map<uint32_t, Channel>::iterator it,
                             FreedClient* retired);
    // The least recently used channel of the client other than `except`,
    // among those with (withTraps) or without registrations; end() if none.
    static std::map<uint32_t, Channel>::iterator LeastRecentlyUsed(Client* c, bool withTraps,
                                                                   uint32_t except);
    // Whether the client has ended (see above).
    static bool HasEnded(const Client& c);
    static ChannelView View(const std::string& client, const Channel& c);
    void Remember(const ClientInfo& info);

    const ClientLimits m_limits;
    const bool m_acceptUnknown;
    mutable std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Client>> m_clients;
    std::deque<ClientInfo> m_history;  // freed clients, newest last, bounded
    std::string m_lastSeen;
    uint64_t m_useCounter = 0;
    StreamId m_nextStream = 1;
};

}  // namespace zirovu::core
