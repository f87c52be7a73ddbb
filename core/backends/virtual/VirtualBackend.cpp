/*
 * Plays a printer from a configuration: it answers identity, status and send requests with
 * configured bytes and raises configured traps, without any device. Requests work out their answer
 * at the time of the call and pass it to Later, which delivers it at once, after a sleep or from a
 * shared timer, or reports a time-out instead. Two locks divide the state: m_lock guards the
 * settings that can change while running, and the lock in Life guards the running flag and the
 * events pointer. Delayed tasks reach Life through weak references, so they can outlast the
 * backend. Start must come before traps or stream replies can be delivered.
 */
#include "core/backends/virtual/VirtualBackend.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/engine/Hex.h"
#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"
#include "core/engine/TimerQueue.h"

namespace zirovu::core {

namespace {

// One timer thread for every virtual printer of the process.
TimerQueue& SharedTimer() {
    // Created on first use and never deleted, so the timer thread is not torn down while the
    // process's static objects are being destroyed.
    static TimerQueue* timer = [] {
        auto* t = new TimerQueue();
        t->Start();
        return t;
    }();
    return *timer;
}

}  // namespace

// Whether the printer still runs, and the events to call: checked by every
// late task under `lock`, which Stop takes to end them.
struct VirtualBackend::Life {
    std::mutex lock;
    BackendEvents* events = nullptr;
    bool running = false;
};

VirtualBackend::VirtualBackend(VirtualPrinterConfig config, std::string uri)
    : m_config(std::move(config)), m_uri(std::move(uri)), m_life(std::make_shared<Life>()) {}

VirtualBackend::~VirtualBackend() {
    Stop();
}

void VirtualBackend::Start(BackendEvents* events) {
    {
        std::lock_guard<std::mutex> lock(m_life->lock);
        m_life->events = events;
        m_life->running = true;
    }
    // Scheduled only after running is set: a periodic task that finds the printer not running does
    // not schedule itself again.
    for (size_t t = 0; t < m_config.traps.size(); ++t) {
        if (m_config.traps[t].everyMs > 0) SchedulePeriodic(m_life, m_config.traps[t]);
    }
}

void VirtualBackend::Stop() {
    std::lock_guard<std::mutex> lock(m_life->lock);
    m_life->running = false;
    m_life->events = nullptr;
}

// Runs exactly one of the two functions, unless the printer stops first. With a latency of 200 ms
// and a time-out of 50, `late` runs after 50 ms; with both at 100, `task` runs, since only a
// longer delay times out. Without latency the task runs on the caller's thread before this
// returns, whatever the time-out.
void VirtualBackend::Later(uint32_t timeoutMs, std::function<void()> task,
                           std::function<void()> late) {
    ++m_requests;
    uint32_t delay = m_config.latencyMs;
    if (delay == 0) {
        task();
        return;
    }
    bool timesOut = !m_config.ignoreTimeouts && delay > timeoutMs;
    // Imitates a backend whose calls do not return until they are answered: the caller's own
    // thread sleeps, and the answer is given on it.
    if (m_config.blocksCaller) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timesOut ? timeoutMs : delay));
        (timesOut ? late : task)();
        return;
    }
    std::weak_ptr<Life> life = m_life;
    auto run = timesOut ? std::move(late) : std::move(task);
    // A task that comes due after Stop, or after the backend is gone, is dropped.
    SharedTimer().After(timesOut ? timeoutMs : delay, [life, run] {
        auto l = life.lock();
        if (!l) return;
        std::unique_lock<std::mutex> lock(l->lock);
        if (!l->running) return;
        // Released before the task runs, because the task from Send takes the same lock again, and
        // a handler may call back into the backend.
        lock.unlock();
        run();
    });
}

std::vector<ChannelOffer> VirtualBackend::Channels() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ChannelOffer> out;
    for (const auto& c : m_config.channels) out.push_back(ChannelOffer{c.chan, c.mode});
    return out;
}

void VirtualBackend::GetDeviceId(uint32_t timeoutMs, BytesDone done) {
    std::vector<uint8_t> id = m_config.deviceId;
    Later(
        timeoutMs, [done, id] { done(BackendResult::kOk, id); },
        [done] { done(BackendResult::kTimedOut, {}); });
}

// The status is copied now, so a SetStatus during the latency does not change an answer already on
// its way. An unknown channel is reported as kNotSupported with no bytes, and only after the same
// delay as a real answer.
void VirtualBackend::GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) {
    std::vector<uint8_t> status;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& c : m_config.channels) {
            if (c.chan == chan) {
                status = c.status;
                known = true;
            }
        }
    }
    Later(
        timeoutMs,
        [done, status, known] {
            done(known ? BackendResult::kOk : BackendResult::kNotSupported, status);
        },
        [done] { done(BackendResult::kTimedOut, {}); });
}

void VirtualBackend::Send(StreamId stream, uint32_t, std::vector<uint8_t> data, uint32_t timeoutMs,
                          SendDone done) {
    std::vector<uint8_t> reply;
    // The reply is chosen when the data is sent, not when the latency is over, so a later
    // SetSendBehaviour affects only later sends.
    bool answers = ReplyFor(data.data(), data.size(), &reply);
    std::weak_ptr<Life> life = m_life;
    const int32_t accepted = static_cast<int32_t>(data.size());
    Later(
        timeoutMs,
        [life, done, stream, answers, reply, accepted] {
            done(BackendResult::kOk, accepted);
            if (!answers) return;
            // Looked up afresh after done has run, as that handler may have stopped the printer.
            // The events pointer is taken under the lock but called outside it, so OnStreamData
            // can call back into the backend.
            auto l = life.lock();
            if (!l) return;
            BackendEvents* events = nullptr;
            {
                std::lock_guard<std::mutex> lock(l->lock);
                if (l->running) events = l->events;
            }
            // The reply follows the answer; a reply of no bytes arrives as an
            // empty item.
            if (events != nullptr)
                events->OnStreamData(stream, BackendResult::kOk, reply.data(), reply.size());
        },
        [done] { done(BackendResult::kTimedOut, 0); });
}

// Nothing is kept per stream, so there is nothing to release.
void VirtualBackend::CloseStream(StreamId) {}

// Compares the new interest with the one before, so that only a change from off to on raises
// events. Going from state changes alone to state changes and alerts raises the alert traps and
// does not repeat the others. The lock is released before any event is raised.
void VirtualBackend::SetTrapInterest(const TrapInterest& interest) {
    TrapInterest before;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        before = m_interest;
        m_interest = interest;
    }
    if (!m_config.published) return;
    // The printer's own events, told once to those who begin to listen;
    // the periodic ones come on their own timer.
    const bool begins[] = {interest.stateChanges && !before.stateChanges,
                           interest.alerts && !before.alerts,
                           interest.jobEvents && !before.jobEvents};
    for (uint32_t type = formats::kTrapStateChange; type <= formats::kTrapJob; ++type) {
        if (!begins[type - formats::kTrapStateChange]) continue;
        for (const auto& trap : m_config.traps) {
            if (trap.type == type && trap.everyMs == 0) RaiseOne(trap);
        }
    }
}

void VirtualBackend::RaiseOne(const TrapConfig& trap) {
    BackendEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_life->lock);
        if (m_life->running) events = m_life->events;
    }
    if (events != nullptr) events->OnTrapText(trap.type, trap.text, trap.data);
}

// A printer that is not published keeps the default source and state and gives only its address.
TrapPortInfo VirtualBackend::TrapPort(uint32_t) const {
    TrapPortInfo info;
    info.address = m_uri;
    if (m_config.published) {
        // It tells of its events itself; nothing is polled.
        info.source = QXSOURCE_VIRTUAL;
        info.state = QXTRAPPORT_STATE_ACTIVE;
    }
    return info;
}

// When it returns false, the caller's records are left as they were.
bool VirtualBackend::FixedTrapPortRecords(std::vector<std::vector<uint8_t>>* records) const {
    if (!m_config.hasTrapPorts) return false;
    *records = m_config.trapPorts;
    return true;
}

// The request count is raised in Later, so it covers device id, status and send requests but no
// trap calls. The text reads like "virtual <uri> running, 3 requests, latency 200 ms"; the latency
// is left out when it is 0.
std::string VirtualBackend::Describe() const {
    std::lock_guard<std::mutex> lock(m_life->lock);
    return std::string("virtual ") + m_uri + (m_life->running ? " running" : " stopped") + ", " +
           std::to_string(m_requests.load()) + " requests" +
           (m_config.latencyMs > 0 ? ", latency " + std::to_string(m_config.latencyMs) + " ms"
                                   : std::string());
}

// Changes only a channel that is configured already; for any other number it returns false and
// adds nothing.
bool VirtualBackend::SetStatus(uint32_t chan, const std::vector<uint8_t>& status) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& c : m_config.channels) {
        if (c.chan == chan) {
            c.status = status;
            return true;
        }
    }
    return false;
}

// The rules are tried in their order and the first whose bytes begin the data wins. A rule for
// "ab" matches "abc" but not "a", and a rule with no bytes matches whatever is sent. Only when
// none matches does the general send behaviour decide. True with an empty reply is still an
// answer, and differs from false, which sends nothing back.
bool VirtualBackend::ReplyFor(const uint8_t* data, size_t length,
                              std::vector<uint8_t>* reply) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& rule : m_config.replies) {
        if (rule.when.size() <= length &&
            std::memcmp(rule.when.data(), data, rule.when.size()) == 0) {
            *reply = rule.reply;
            return true;
        }
    }
    switch (m_config.send) {
        case SendBehaviour::Echo:
            reply->assign(data, data + length);
            return true;
        case SendBehaviour::Reply:
            *reply = m_config.sendReply;
            return true;
        case SendBehaviour::None:
            break;
    }
    return false;
}

// The configured reply rules still go first; this changes only what happens when none of them
// matches. The bytes in `reply` matter for SendBehaviour::Reply alone.
void VirtualBackend::SetSendBehaviour(SendBehaviour behaviour, const std::vector<uint8_t>& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_config.send = behaviour;
    m_config.sendReply = reply;
}

// Raises the traps at once, whether or not anyone has shown interest in them and whether or not
// they are periodic. Type 0 selects all of them. The result is the number raised, 0 when the
// printer is not running.
int VirtualBackend::RaiseConfiguredTraps(uint32_t trapType) {
    BackendEvents* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_life->lock);
        if (m_life->running) events = m_life->events;
    }
    if (events == nullptr) return 0;
    int raised = 0;
    for (const auto& trap : m_config.traps) {
        if (trapType != 0 && trap.type != trapType) continue;
        events->OnTrapText(trap.type, trap.text, trap.data);
        ++raised;
    }
    return raised;
}

// Each timer fires once and sets up the next after its event has been delivered, so a slow handler
// delays the following event instead of letting them pile up. The task works on its own copy of
// the trap and on Life, not on the backend object, which may be gone by then.
void VirtualBackend::SchedulePeriodic(std::weak_ptr<Life> life, TrapConfig config) {
    const uint32_t every = config.everyMs;
    SharedTimer().After(every, [life, config] {
        auto l = life.lock();
        if (!l) return;
        BackendEvents* events = nullptr;
        {
            std::lock_guard<std::mutex> lock(l->lock);
            if (!l->running) return;
            events = l->events;
        }
        if (events != nullptr) events->OnTrapText(config.type, config.text, config.data);
        SchedulePeriodic(life, config);
    });
}

void RegisterVirtualBackend(BackendFactory* factory) {
    factory->Register(
        "virtual",
        [](const BackendSettings& settings, std::string* error) -> std::unique_ptr<PrinterBackend> {
            // The options back into one JSON object: objects and arrays from
            // their JSON text, everything else as the text it is.
            json object = json::object();
            for (const auto& o : settings.options) {
                const std::string v = settings.Text(o.first);  // read here, checked below
                if (!v.empty() && (v[0] == '[' || v[0] == '{')) {
                    // With exceptions switched off, bad JSON comes back as a discarded value,
                    // which is turned into an error that names the option.
                    json parsed = json::parse(v, nullptr, false);
                    if (parsed.is_discarded()) {
                        *error = "option " + o.first + " is not valid JSON";
                        return nullptr;
                    }
                    object[o.first] = parsed;
                } else if (o.first == "latencyMs") {
                    // Numbers and flags are converted here, because otherwise they would reach the
                    // reader as JSON strings.
                    object[o.first] = settings.Number("latencyMs", 0);
                } else if (o.first == "ignoreTimeouts" || o.first == "blocksCaller") {
                    object[o.first] = settings.Flag(o.first, false);
                } else {
                    object[o.first] = v;
                }
            }
            std::string problem;
            JsonReader r(object, settings.uri, &problem);
            VirtualPrinterConfig config;
            // Makes TrapPort report an active source and lets SetTrapInterest raise the traps that
            // have no period.
            config.published = true;
            ReadVirtualPrinter(r, &config, &problem);
            // Looked at only when reading raised no problem, so that an earlier and more telling
            // message is the one reported.
            if (problem.empty()) r.RefuseUnknownMembers();
            if (!problem.empty()) {
                *error = problem;
                return nullptr;
            }
            return std::make_unique<VirtualBackend>(std::move(config), settings.uri);
        });
}

}  // namespace zirovu::core
