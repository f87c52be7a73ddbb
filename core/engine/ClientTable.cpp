#include "core/engine/ClientTable.h"

#include <algorithm>

#include "common/KernelObjects.h"
#include "common/SvcCheck.h"
#include "common/transport/CMailbox.h"

namespace zirovu::core {

namespace {

// Released clients kept for Clients(); the 33rd pushes out the oldest.
constexpr size_t kHistory = 32;

// Process ids that no process has; a client that names one could never be
// seen to end.
bool NamesNoProcess(uint32_t pid) {
    return pid == 0 || pid == 0xFFFFFFFFu;
}

// Whether the named mutex of the receiver's mailbox still exists: its owner
// holds it for as long as its receiver lives (the core holds it only for
// the moment of a write).
bool MailboxExists(const std::string& receiver) {
    const std::string name = AddNamePrefix(("Mutex_" + MakeReceiverName(receiver.c_str())).c_str(),
                                           NAME_SHARED, KIND_SYNC);
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex == nullptr) return ::GetLastError() != ERROR_FILE_NOT_FOUND;
    ::CloseHandle(mutex);
    return true;
}

}  // namespace

// The pointer is good only while m_lock is held, since another thread may erase the client
// afterwards.
ClientTable::Client* ClientTable::FindLocked(const std::string& receiver) {
    auto it = m_clients.find(receiver);
    return it == m_clients.end() ? nullptr : it->second.get();
}

const ClientTable::Client* ClientTable::FindLocked(const std::string& receiver) const {
    auto it = m_clients.find(receiver);
    return it == m_clients.end() ? nullptr : it->second.get();
}

// Returns null when the receiver is unknown and either strangers are not accepted or the table is
// full. A client added here has only its receiver name filled in, which is how the listings tell
// it from an initialised one.
ClientTable::Client* ClientTable::GetOrAddLocked(const std::string& receiver) {
    Client* c = FindLocked(receiver);
    if (c != nullptr || !m_acceptUnknown || m_clients.size() >= m_limits.clients) return c;
    auto client = std::make_unique<Client>();
    client->info.receiver = receiver;
    c = client.get();
    m_clients[receiver] = std::move(client);
    return c;
}

void ClientTable::Remember(const ClientInfo& info) {
    if (info.processId == 0 && info.clientName.empty()) return;  // never initialised
    m_history.push_back(info);
    m_history.back().released = true;
    while (m_history.size() > kHistory) m_history.pop_front();
}

void ClientTable::FreeLocked(std::map<std::string, std::unique_ptr<Client>>::iterator it,
                             FreedClient* out) {
    Client& c = *it->second;
    out->receiver = c.info.receiver;
    out->processId = c.info.processId;
    for (auto& ch : c.channels) {
        if (ch.second.printer) out->streams.emplace_back(ch.second.printer, ch.second.stream);
        if (!ch.second.traps.empty()) out->trapPrinters.push_back(ch.second.printer);
    }
    Remember(c.info);
    m_clients.erase(it);
}

bool ClientTable::HasEnded(const Client& c) {
    if (c.process.IsValid()) return ::WaitForSingleObject(c.process.Get(), 0) == WAIT_OBJECT_0;
    // Never initialised (the simulator's clients of the moment): kept.
    if (c.info.processId == 0 && c.info.clientName.empty()) return false;
    return !MailboxExists(c.info.receiver);
}

InitOutcome ClientTable::Initialize(const ClientInfo& info, FreedClient* freed) {
    if (NamesNoProcess(info.processId)) return InitOutcome::kNoProcess;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_clients.find(info.receiver);
    if (it != m_clients.end()) {
        const Client& old = *it->second;
        const bool oldRuns =
            old.process.IsValid() && ::WaitForSingleObject(old.process.Get(), 0) == WAIT_TIMEOUT;
        if (!m_acceptUnknown && old.info.processId != 0 && old.info.processId != info.processId &&
            oldRuns)
            return InitOutcome::kTaken;
        FreeLocked(it, freed);
    }
    if (m_clients.size() >= m_limits.clients) return InitOutcome::kFull;
    auto client = std::make_unique<Client>();
    client->info = info;
    client->info.released = false;
    client->process.Set(::OpenProcess(SYNCHRONIZE, FALSE, info.processId));
    m_clients[info.receiver] = std::move(client);
    return InitOutcome::kOk;
}

bool ClientTable::Release(const std::string& receiver, FreedClient* freed) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_clients.find(receiver);
    if (it == m_clients.end()) return false;
    FreeLocked(it, freed);
    return true;
}

std::vector<FreedClient> ClientTable::SweepEndedProcesses() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<FreedClient> out;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        auto next = std::next(it);
        if (HasEnded(*it->second)) {
            out.emplace_back();
            FreeLocked(it, &out.back());
        }
        it = next;
    }
    return out;
}

std::vector<FreedClient> ClientTable::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<FreedClient> out;
    while (!m_clients.empty()) {
        out.emplace_back();
        FreeLocked(m_clients.begin(), &out.back());
    }
    return out;
}

bool ClientTable::IsLive(const std::string& receiver) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return FindLocked(receiver) != nullptr;
}

bool ClientTable::Serves(const std::string& receiver) const {
    return m_acceptUnknown || IsLive(receiver);
}

std::vector<ClientInfo> ClientTable::LiveClients() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ClientInfo> out;
    for (const auto& c : m_clients) {
        if (c.second->info.processId != 0 || !c.second->info.clientName.empty())
            out.push_back(c.second->info);
    }
    return out;
}

// History comes first, oldest to newest, then the live clients. A receiver that was released and
// came back appears more than once.
std::vector<ClientInfo> ClientTable::Clients() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ClientInfo> out(m_history.begin(), m_history.end());
    for (const auto& c : m_clients) {
        if (c.second->info.processId != 0 || !c.second->info.clientName.empty())
            out.push_back(c.second->info);
    }
    return out;
}

void ClientTable::RetireLocked(Client* c, std::map<uint32_t, Channel>::iterator it,
                               FreedClient* retired) {
    if (it->second.printer) retired->streams.emplace_back(it->second.printer, it->second.stream);
    if (!it->second.traps.empty()) retired->trapPrinters.push_back(it->second.printer);
    c->registrations -= it->second.traps.size();
    c->channels.erase(it);
}

std::map<uint32_t, ClientTable::Channel>::iterator ClientTable::LeastRecentlyUsed(Client* c,
                                                                                  bool withTraps,
                                                                                  uint32_t except) {
    auto victim = c->channels.end();
    for (auto v = c->channels.begin(); v != c->channels.end(); ++v) {
        if (v->first == except || v->second.traps.empty() == withTraps) continue;
        if (victim == c->channels.end() || v->second.lastUse < victim->second.lastUse) victim = v;
    }
    return victim;
}

ClientTable::Channel* ClientTable::UseChannelLocked(Client* c, uint32_t handle,
                                                    const PrinterPtr& printer, FreedClient* retired,
                                                    bool* created) {
    *created = false;
    auto it = c->channels.find(handle);
    if (it != c->channels.end() && it->second.printer != printer) {
        // The handle number came back for another printer (after a close):
        // nothing of the old channel carries over.
        RetireLocked(c, it, retired);
        it = c->channels.end();
    }
    if (it == c->channels.end()) {
        if (c->channels.size() >= m_limits.channelsPerClient) {
            // A closed channel is never named again: the one used least
            // recently is the likeliest to be closed.
            auto victim = LeastRecentlyUsed(c, false, handle);
            if (victim == c->channels.end()) victim = LeastRecentlyUsed(c, true, handle);
            if (victim == c->channels.end()) return nullptr;
            RetireLocked(c, victim, retired);
        }
        Channel ch;
        ch.handle = handle;
        ch.printer = printer;
        ch.stream = m_nextStream++;
        it = c->channels.emplace(handle, std::move(ch)).first;
        *created = true;
    }
    it->second.lastUse = ++m_useCounter;
    return &it->second;
}

ChannelUse ClientTable::UseChannel(const std::string& receiver, uint32_t handle,
                                   const PrinterPtr& printer, StreamId* stream,
                                   FreedClient* retired) {
    std::lock_guard<std::mutex> lock(m_lock);
    Client* c = GetOrAddLocked(receiver);
    if (c == nullptr) return ChannelUse::kUnknownClient;
    bool created = false;
    Channel* ch = UseChannelLocked(c, handle, printer, retired, &created);
    if (ch == nullptr) return ChannelUse::kLimit;
    *stream = ch->stream;
    return ChannelUse::kOk;
}

ChannelUse ClientTable::BeginSend(const std::string& receiver, uint32_t handle,
                                  const PrinterPtr& printer, StreamId* stream, FreedClient* retired,
                                  std::vector<std::pair<PrinterPtr, StreamId>>* ended) {
    std::lock_guard<std::mutex> lock(m_lock);
    Client* c = GetOrAddLocked(receiver);
    if (c == nullptr) return ChannelUse::kUnknownClient;
    bool created = false;
    Channel* ch = UseChannelLocked(c, handle, printer, retired, &created);
    if (ch == nullptr) return ChannelUse::kLimit;
    ++ch->sendsInFlight;
    ch->streamEnded = false;
    *stream = ch->stream;
    if (!created) return ChannelUse::kOk;
    for (auto& other : c->channels) {
        Channel& o = other.second;
        if (&o == ch || o.printer != printer || o.streamEnded || o.sendsInFlight != 0 ||
            !o.traps.empty())
            continue;
        o.streamEnded = true;
        ended->emplace_back(o.printer, o.stream);
    }
    return ChannelUse::kOk;
}

void ClientTable::EndSend(const std::string& receiver, uint32_t handle, StreamId stream) {
    std::lock_guard<std::mutex> lock(m_lock);
    Client* c = FindLocked(receiver);
    if (c == nullptr) return;
    auto it = c->channels.find(handle);
    if (it == c->channels.end() || it->second.stream != stream) return;
    if (it->second.sendsInFlight > 0) --it->second.sendsInFlight;
}

bool ClientTable::OwnsStream(const std::string& receiver, uint32_t handle, StreamId stream) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const Client* c = FindLocked(receiver);
    if (c == nullptr) return false;
    auto it = c->channels.find(handle);
    return it != c->channels.end() && it->second.stream == stream && !it->second.streamEnded;
}

ChannelUse ClientTable::RegisterTrap(const std::string& receiver, uint32_t handle,
                                     const TrapRegistration& trap, FreedClient* retired) {
    std::lock_guard<std::mutex> lock(m_lock);
    Client* c = FindLocked(receiver);
    if (c == nullptr) return ChannelUse::kUnknownClient;
    auto it = c->channels.find(handle);
    if (it == c->channels.end()) return ChannelUse::kUnknownClient;
    for (auto& t : it->second.traps) {
        if (t.trapType == trap.trapType) {
            t = trap;
            return ChannelUse::kOk;
        }
    }
    while (c->registrations >= m_limits.trapRegistrationsPerClient) {
        auto victim = LeastRecentlyUsed(c, true, handle);
        if (victim == c->channels.end()) return ChannelUse::kLimit;
        RetireLocked(c, victim, retired);
    }
    it->second.traps.push_back(trap);
    ++c->registrations;
    return ChannelUse::kOk;
}

ChannelView ClientTable::View(const std::string& client, const Channel& c) {
    ChannelView v;
    v.client = client;
    v.handle = c.handle;
    v.printer = c.printer;
    v.stream = c.stream;
    v.traps = c.traps;
    return v;
}

bool ClientTable::FindChannel(const std::string& receiver, uint32_t handle,
                              ChannelView* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const Client* c = FindLocked(receiver);
    if (c == nullptr) return false;
    auto it = c->channels.find(handle);
    if (it == c->channels.end()) return false;
    *out = View(receiver, it->second);
    return true;
}

bool ClientTable::FindStream(StreamId stream, ChannelView* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& c : m_clients) {
        for (const auto& ch : c.second->channels) {
            if (ch.second.stream == stream) {
                *out = View(c.first, ch.second);
                return true;
            }
        }
    }
    return false;
}

// Different clients can hold the same handle number, so the one that used it most recently wins:
// lastUse 12 beats 8.
bool ClientTable::LastUserOf(uint32_t handle, ChannelView* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const Channel* best = nullptr;
    const std::string* bestClient = nullptr;
    for (const auto& c : m_clients) {
        auto it = c.second->channels.find(handle);
        if (it != c.second->channels.end() &&
            (best == nullptr || it->second.lastUse > best->lastUse)) {
            best = &it->second;
            bestClient = &c.first;
        }
    }
    if (best == nullptr) return false;
    *out = View(*bestClient, *best);
    return true;
}

// Gives one view per channel, matched by printer identity. As these are copies made under the
// lock, the caller can deliver and then call CountDelivered, which takes the lock again.
std::vector<ChannelView> ClientTable::RegisteredFor(const CorePrinter* printer,
                                                    uint32_t trapType) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ChannelView> out;
    for (const auto& c : m_clients) {
        for (const auto& ch : c.second->channels) {
            if (ch.second.printer.get() != printer) continue;
            for (const auto& t : ch.second.traps) {
                if (t.trapType == trapType) {
                    out.push_back(View(c.first, ch.second));
                    break;
                }
            }
        }
    }
    return out;
}

// Merges the registrations on one printer into a single interest wide enough for all of them. Poll
// intervals of 0, 30 and 10 give 10, since 0 states no wish. Alert masks 0x1 and 0x4 give 0x5.
TrapInterest ClientTable::InterestIn(const CorePrinter* printer) const {
    std::lock_guard<std::mutex> lock(m_lock);
    TrapInterest interest;
    bool everyAlert = false;
    for (const auto& c : m_clients) {
        for (const auto& ch : c.second->channels) {
            if (ch.second.printer.get() != printer) continue;
            for (const auto& t : ch.second.traps) {
                interest.stateChanges = interest.stateChanges || t.trapType == 101;
                interest.jobEvents = interest.jobEvents || t.trapType == 103;
                const uint32_t poll = t.wanted.pollInterval;
                if (poll != 0 && (interest.pollIntervalMs == 0 || poll < interest.pollIntervalMs))
                    interest.pollIntervalMs = poll;
                if (t.trapType != 102) continue;
                // The widest filter: any registration without a mask wants all.
                everyAlert = everyAlert || t.wanted.reasonMask == 0;
                interest.alertReasonMask |= t.wanted.reasonMask;
                // The first alert registration sets the severity outright, so the default value
                // does not take part in the minimum; 3 followed by 2 gives 2. This relies on
                // `alerts` being set only afterwards.
                interest.alertMinSeverity =
                    interest.alerts ? std::min(interest.alertMinSeverity, t.wanted.minSeverity)
                                    : t.wanted.minSeverity;
                interest.alerts = true;
            }
        }
    }
    // Applied last because OR-ing would lose the zero: masks 0 and 0x4 would give 0x4 and narrow
    // the filter for the client that wants all.
    if (everyAlert) interest.alertReasonMask = 0;
    return interest;
}

// The client or channel may have gone since the view was taken; the delivery is then not counted.
void ClientTable::CountDelivered(const std::string& receiver, uint32_t handle, uint32_t trapType) {
    std::lock_guard<std::mutex> lock(m_lock);
    Client* c = FindLocked(receiver);
    if (c == nullptr) return;
    auto it = c->channels.find(handle);
    if (it == c->channels.end()) return;
    for (auto& t : it->second.traps) {
        if (t.trapType == trapType) ++t.sent;
    }
}

std::vector<ChannelView> ClientTable::AllChannels() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ChannelView> out;
    for (const auto& c : m_clients) {
        for (const auto& ch : c.second->channels) out.push_back(View(c.first, ch.second));
    }
    // The map is ordered by receiver, so sorting by handle brings together the clients that share
    // one.
    std::sort(out.begin(), out.end(), [](const ChannelView& a, const ChannelView& b) {
        return a.handle != b.handle ? a.handle < b.handle : a.client < b.client;
    });
    return out;
}

// The receiver need not be in the table, and releasing it does not clear the name, so LastSeen may
// name a client that is no longer live.
void ClientTable::Seen(const std::string& receiver) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastSeen = receiver;
}

bool ClientTable::LastSeen(std::string* receiver) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lastSeen.empty()) return false;
    *receiver = m_lastSeen;
    return true;
}

}  // namespace zirovu::core
