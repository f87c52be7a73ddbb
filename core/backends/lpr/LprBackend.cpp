#include "core/backends/lpr/LprBackend.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "common/Trace.h"
#include "core/backends/lpr/LpdConnection.h"
#include "core/backends/lpr/LpdProtocol.h"
#include "core/backends/lpr/SpoolFile.h"
#include "core/backends/netio/HostLookup.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/netio/NetworkUri.h"
#include "core/formats/StatusBlock.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

QX_TRACE_SOURCE("LprBackend");

namespace zirovu::lpr {

using core::BackendResult;
using net::NetLoop;

namespace {

constexpr uint16_t kReservedPortFirst = 721;
constexpr uint16_t kReservedPortLast = 731;
constexpr uint32_t kRetryMaxMs = 60000;
constexpr size_t kChunk = 65536;

// Job numbers of the process: three digits, one after the other, starting
// where the process's id and the time put them so that a restarted core
// does not begin with the numbers of its last run.
uint32_t NextJobNumber() {
    static std::atomic<uint32_t> next{(GetCurrentProcessId() + GetTickCount() / 1000) %
                                      kJobNumbers};
    return next.fetch_add(1) % kJobNumbers;
}

std::string ThisHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size) && name[0]) return name;
    return "zirovu";
}

}  // namespace

struct Job {
    uint64_t serial = 0;
    core::StreamId stream = 0;
    JobInfo info;
    std::unique_ptr<SpoolFile> spool;
    enum class State { kProbing, kOpen, kFailed } state = State::kProbing;
    BackendResult failure = BackendResult::kOk;
    bool closed = false;
    uint32_t attempts = 0;
    uint64_t lastSendMs = 0;  // when a send last came
    NetLoop::TimerId idleTimer = 0;
    // Sends that came while the daemon was being asked about the queue.
    std::vector<std::pair<std::vector<uint8_t>, core::PrinterBackend::SendDone>> waiting;
};

struct LprBackend::Impl : std::enable_shared_from_this<Impl> {
    std::string uri;
    std::string host;
    uint16_t port = 515;
    std::string queue;
    sockaddr_in addr{};
    bool resolved = false;
    sock::StreamConnection::Timeouts timeouts;
    uint32_t timeoutMs = 30000;
    bool longState = false;
    std::string user, jobName, hostName;
    char format = 'l';
    uint32_t maxJobs = 64;
    uint64_t maxJobBytes = 0;
    uint32_t retryFirstMs = 1000;
    uint32_t jobIdleMs = 5000;
    uint32_t channel = 2;

    std::atomic<bool> stopped{false};
    mutable std::mutex mutex;  // guards everything below
    core::BackendEvents* events = nullptr;
    uint64_t nextSerial = 1;
    std::map<core::StreamId, std::shared_ptr<Job>> open;
    std::deque<std::shared_ptr<Job>> outbox;  // closed, waiting to be sent, in order
    std::shared_ptr<LpdConnection> delivery;  // of outbox.front() while it is being sent
    bool delivering = false;
    NetLoop::TimerId retryTimer = 0;
    uint32_t retryMs = 1000;
    std::map<uint64_t, std::shared_ptr<LpdConnection>> side;  // probes and queue states
    uint64_t nextSide = 1;
    uint64_t delivered = 0, bytesDelivered = 0, given = 0;
    std::string lastError = "none";
    std::string deliveryError;  // why the first waiting job is still waiting

    std::string Name() const { return uri; }

    sock::StreamConnection::Timeouts ConnectionTimeouts(uint32_t connectMs) const {
        sock::StreamConnection::Timeouts t = timeouts;
        t.connectMs = std::max<uint32_t>(1, std::min(t.connectMs, connectMs));
        t.idleMs = 0;
        t.maxQueuedBytes = kChunk * 4;
        return t;
    }

    uint64_t AddSide(std::shared_ptr<LpdConnection> c) {
        std::lock_guard<std::mutex> lock(mutex);
        const uint64_t id = nextSide++;
        side[id] = std::move(c);
        return id;
    }
    // Returns false when the backend stopped meanwhile (Stop closed it).
    bool DropSide(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex);
        return side.erase(id) != 0;
    }

    // ---- the first send: does the daemon take jobs for the queue? ----

    void Probe(const std::shared_ptr<Job>& job) {
        auto self = shared_from_this();
        auto c = LpdConnection::Open(addr, ConnectionTimeouts(timeoutMs));
        const uint64_t id = AddSide(c);
        c->Exchange(CommandLine(DaemonCommand::kReceiveJob, queue), timeoutMs,
                    [self, job, c, id](BackendResult r, uint8_t ack) {
                        c->Close();
                        if (!self->DropSide(id)) r = BackendResult::kStopped;
                        if (r == BackendResult::kOk && ack != 0) {
                            QXTRACE("%s: the daemon refuses jobs for queue \"%s\" (answer %u)",
                                    self->uri.c_str(), self->queue.c_str(), ack);
                            r = BackendResult::kNotSupported;
                        } else if (r != BackendResult::kOk && r != BackendResult::kStopped) {
                            QXTRACE("%s: the daemon was not reached: %s", self->uri.c_str(),
                                    core::BackendResultName(r));
                        }
                        self->OnProbed(job, r);
                    });
    }

    void OnProbed(const std::shared_ptr<Job>& job, BackendResult r) {
        std::vector<std::pair<core::PrinterBackend::SendDone, std::pair<BackendResult, int32_t>>>
            dones;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (r == BackendResult::kOk) {
                job->state = Job::State::kOpen;
                TouchLocked(job);
            }
            for (auto& [bytes, done] : job->waiting) {
                if (job->state == Job::State::kOpen) {
                    const BackendResult a = AppendLocked(*job, bytes);
                    dones.push_back(
                        {std::move(done),
                         {a, a == BackendResult::kOk ? static_cast<int32_t>(bytes.size()) : 0}});
                } else {
                    dones.push_back({std::move(done), {r, 0}});
                }
            }
            job->waiting.clear();
            if (job->state != Job::State::kOpen) {
                // Refused: the stream's sends fail until the job ends (its
                // idle time, or the stream's close); the next send then
                // asks again.
                TouchLocked(job);
                job->state = Job::State::kFailed;
                if (job->failure == BackendResult::kOk) job->failure = r;
                lastError = core::BackendResultName(r);
            }
            if (job->closed) FinishClosedLocked(job);
        }
        for (auto& [done, result] : dones) done(result.first, result.second);
        Deliver();
    }

    // The job ends when no send has come for jobIdleMs: the core never
    // hears VQXCloseChannel (closing is the library's own bookkeeping), only
    // a client's release or end, which closes the stream at once.
    void TouchLocked(const std::shared_ptr<Job>& job) {
        job->lastSendMs = NetLoop::NowMs();
        if (job->idleTimer || jobIdleMs == 0) return;
        ArmIdleLocked(job, jobIdleMs);
    }

    void ArmIdleLocked(const std::shared_ptr<Job>& job, uint32_t delayMs) {
        std::weak_ptr<Impl> weak = weak_from_this();
        job->idleTimer = NetLoop::Instance().After(delayMs, [weak, job] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                job->idleTimer = 0;
                if (self->stopped || job->closed) return;
                const uint64_t quiet = NetLoop::NowMs() - job->lastSendMs;
                if (quiet < self->jobIdleMs || job->state == Job::State::kProbing) {
                    self->ArmIdleLocked(
                        job, static_cast<uint32_t>(std::max<uint64_t>(1, self->jobIdleMs - quiet)));
                    return;
                }
                QXTRACE("%s: job %03u complete: no send for %llu ms", self->uri.c_str(),
                        job->info.number, static_cast<unsigned long long>(quiet));
                job->closed = true;
                self->FinishClosedLocked(job);
            }
            self->Deliver();
        });
    }

    BackendResult AppendLocked(Job& job, const std::vector<uint8_t>& bytes) {
        if (job.state != Job::State::kOpen) return job.failure;
        if (maxJobBytes && job.spool->Size() + bytes.size() > maxJobBytes) {
            QXTRACE("%s: job %03u is larger than maxJobBytes (%llu): not sent", uri.c_str(),
                    job.info.number, static_cast<unsigned long long>(maxJobBytes));
            job.state = Job::State::kFailed;
            return job.failure = BackendResult::kLimit;
        }
        if (!job.spool->Append(bytes.data(), bytes.size())) {
            // A job with a hole is never sent: its later sends fail too.
            QXTRACE("%s: job %03u: the temporary file took no more (error %lu): not sent",
                    uri.c_str(), job.info.number, GetLastError());
            job.state = Job::State::kFailed;
            return job.failure = BackendResult::kLimit;
        }
        return BackendResult::kOk;
    }

    // A job whose channel closed: an accepted one with bytes waits to be
    // sent; a refused or failed one is given up (its sends were told).
    void FinishClosedLocked(const std::shared_ptr<Job>& job) {
        if (job->state == Job::State::kProbing) return;  // OnProbed comes back here
        auto it = open.find(job->stream);
        if (it != open.end() && it->second == job) open.erase(it);
        if (job->idleTimer) NetLoop::Instance().Cancel(job->idleTimer);
        job->idleTimer = 0;
        if (job->state == Job::State::kFailed) {
            QXTRACE("%s: job %03u not sent: %s", uri.c_str(), job->info.number,
                    core::BackendResultName(job->failure));
            return;
        }
        if (job->spool->Size() == 0) {
            QXTRACE("%s: job %03u had no bytes: nothing sent", uri.c_str(), job->info.number);
            return;
        }
        outbox.push_back(job);
    }

    // ---- sending a closed job ----

    void Deliver() {
        std::shared_ptr<Job> job;
        std::shared_ptr<LpdConnection> c;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped || delivering || retryTimer || outbox.empty()) return;
            job = outbox.front();
            delivering = true;
            ++job->attempts;
            c = delivery = LpdConnection::Open(addr, ConnectionTimeouts(timeoutMs));
        }
        auto self = shared_from_this();
        c->Exchange(CommandLine(DaemonCommand::kReceiveJob, queue), timeoutMs,
                    [self, job, c](BackendResult r, uint8_t ack) {
                        if (!self->Acknowledged(job, r, ack, "the queue")) return;
                        self->SendDataFile(job, c);
                    });
    }

    // Returns true when the daemon accepted; else ends the attempt.
    bool Acknowledged(const std::shared_ptr<Job>& job, BackendResult r, uint8_t ack,
                      const char* what) {
        if (r == BackendResult::kOk && ack == 0) return true;
        std::string why = r == BackendResult::kOk
                              ? std::string("the daemon refused ") + what + " (answer " +
                                    std::to_string(ack) + ")"
                              : std::string(core::BackendResultName(r)) + " while sending " + what;
        EndAttempt(job, r == BackendResult::kOk ? BackendResult::kNotSupported : r, why);
        return false;
    }

    void SendDataFile(const std::shared_ptr<Job>& job, const std::shared_ptr<LpdConnection>& c) {
        auto self = shared_from_this();
        c->Exchange(
            SubcommandLine(JobSubcommand::kDataFile, job->spool->Size(), DataFileName(job->info)),
            timeoutMs, [self, job, c](BackendResult r, uint8_t ack) {
                if (!self->Acknowledged(job, r, ack, "the data file")) return;
                self->SendDataFrom(job, c, 0);
            });
    }

    // The data file in pieces, each written when the one before has gone;
    // the last one ends with the NUL that the daemon acknowledges.
    void SendDataFrom(const std::shared_ptr<Job>& job, const std::shared_ptr<LpdConnection>& c,
                      uint64_t offset) {
        auto self = shared_from_this();
        const uint64_t size = job->spool->Size();
        std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kChunk, size - offset)));
        if (job->spool->Read(offset, piece.data(), piece.size()) != piece.size()) {
            return EndAttempt(job, BackendResult::kLimit, "the job's temporary file was not read");
        }
        const uint64_t next = offset + piece.size();
        if (next < size) {
            c->Write(std::move(piece), timeoutMs, [self, job, c, next](BackendResult r) {
                if (r != BackendResult::kOk)
                    return self->EndAttempt(
                        job, r,
                        std::string(core::BackendResultName(r)) + " while sending the data file");
                self->SendDataFrom(job, c, next);
            });
            return;
        }
        std::string last(piece.begin(), piece.end());
        last.push_back('\0');
        c->Exchange(std::move(last), timeoutMs, [self, job, c](BackendResult r, uint8_t ack) {
            if (!self->Acknowledged(job, r, ack, "the data file's bytes")) return;
            self->SendControlFile(job, c);
        });
    }

    void SendControlFile(const std::shared_ptr<Job>& job, const std::shared_ptr<LpdConnection>& c) {
        auto self = shared_from_this();
        std::string cf = ControlFile(job->info);
        const std::string line =
            SubcommandLine(JobSubcommand::kControlFile, cf.size(), ControlFileName(job->info));
        cf.push_back('\0');
        c->Exchange(line, timeoutMs, [self, job, c, cf](BackendResult r, uint8_t ack) {
            if (!self->Acknowledged(job, r, ack, "the control file")) return;
            c->Exchange(cf, self->timeoutMs, [self, job](BackendResult r2, uint8_t ack2) {
                if (!self->Acknowledged(job, r2, ack2, "the control file's bytes")) return;
                self->EndAttempt(job, BackendResult::kOk, "");
            });
        });
    }

    void EndAttempt(const std::shared_ptr<Job>& job, BackendResult r, const std::string& why) {
        std::shared_ptr<LpdConnection> c;
        {
            std::lock_guard<std::mutex> lock(mutex);
            c.swap(delivery);
            delivering = false;
            if (stopped) return;
            if (r == BackendResult::kOk) {
                outbox.pop_front();
                ++delivered;
                bytesDelivered += job->spool->Size();
                retryMs = retryFirstMs;
                deliveryError.clear();
                QXTRACE("%s: job %03u sent (%llu bytes, attempt %u)", uri.c_str(), job->info.number,
                        static_cast<unsigned long long>(job->spool->Size()), job->attempts);
            } else {
                lastError = deliveryError = why;
                QXTRACE("%s: job %03u (%llu bytes) not sent yet: %s; again in %u ms", uri.c_str(),
                        job->info.number, static_cast<unsigned long long>(job->spool->Size()),
                        why.c_str(), retryMs);
                std::weak_ptr<Impl> weak = weak_from_this();
                retryTimer = NetLoop::Instance().After(retryMs, [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    {
                        std::lock_guard<std::mutex> l(self->mutex);
                        self->retryTimer = 0;
                    }
                    self->Deliver();
                });
                retryMs = std::min(retryMs * 2, kRetryMaxMs);
            }
        }
        if (c && r == BackendResult::kOk) {
            c->CloseGracefully(timeoutMs);
        } else if (c) {
            c->Close();
        }
        if (r == BackendResult::kOk) {
            auto self = shared_from_this();
            NetLoop::Instance().Post([self] { self->Deliver(); });
        }
    }

    // What the status adds while jobs wait to be sent.
    void AddWaitingJobs(formats::PrinterStatus* s) const {
        std::lock_guard<std::mutex> lock(mutex);
        if (outbox.empty()) return;
        s->message += "; " + std::to_string(outbox.size()) +
                      (outbox.size() == 1 ? " job" : " jobs") + " waiting to be sent";
        if (!deliveryError.empty()) s->message += " (" + deliveryError + ")";
        if (!deliveryError.empty()) {
            s->reasons |= QXREASON_OTHER;
            s->severity = std::max<uint16_t>(s->severity, QXSEVERITY_WARNING);
            if (std::find(s->reasonKeywords.begin(), s->reasonKeywords.end(), "other-warning") ==
                s->reasonKeywords.end())
                s->reasonKeywords.push_back("other-warning");
        }
    }
};

std::unique_ptr<core::PrinterBackend> LprBackend::Create(const core::BackendSettings& settings,
                                                         std::string* error) {
    net::NetworkUri u;
    if (!net::NetworkUri::Parse(settings.uri, &u, error)) return nullptr;
    if (u.scheme != "lpd") {
        *error = "not an lpd URI: \"" + settings.uri + "\"";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->uri = settings.uri;
    impl->host = u.host;
    if (u.port) impl->port = u.port;
    impl->queue = settings.Text("queue", u.path.empty() ? "" : u.path.substr(1));
    if (!IsQueueName(impl->queue)) {
        *error =
            "an lpd URI needs a queue name (lpd://host/queue) without spaces or control "
            "characters: \"" +
            settings.uri + "\"";
        return nullptr;
    }
    const std::string state = settings.Text("queueState", "short");
    if (state != "short" && state != "long") {
        *error = "queueState must be \"short\" or \"long\", not \"" + state + "\"";
        return nullptr;
    }
    impl->longState = state == "long";
    const std::string format = settings.Text("format", "l");
    if (format.size() != 1 || !IsPrintFormat(format[0])) {
        *error =
            "format must be one of the print formats c d f g l n o p r t v, not \"" + format + "\"";
        return nullptr;
    }
    impl->format = format[0];
    impl->user = settings.Text("user", "zirovu");
    impl->jobName = settings.Text("jobName", "zIROVU");
    impl->hostName = settings.Text("hostName", "");
    impl->timeouts.connectMs = std::max<uint32_t>(settings.Number("connectTimeout", 5000), 1);
    impl->timeoutMs = std::max<uint32_t>(settings.Number("timeout", 30000), 1);
    if (settings.Flag("reservedPorts", true)) {
        impl->timeouts.sourcePortFirst = kReservedPortFirst;
        impl->timeouts.sourcePortLast = kReservedPortLast;
    }
    impl->maxJobs = std::max<uint32_t>(settings.Number("maxJobs", 64), 1);
    impl->maxJobBytes = settings.Number("maxJobBytes", 0);
    impl->retryFirstMs = std::max<uint32_t>(settings.Number("retryInterval", 1000), 1);
    impl->retryMs = impl->retryFirstMs;
    impl->jobIdleMs = settings.Number("jobIdleTimeout", 5000);
    impl->channel = settings.Number("channel", 2);
    impl->addr.sin_family = AF_INET;
    impl->addr.sin_port = htons(impl->port);
    if (inet_pton(AF_INET, impl->host.c_str(), &impl->addr.sin_addr) == 1) impl->resolved = true;
    return std::unique_ptr<core::PrinterBackend>(new LprBackend(std::move(impl)));
}

void LprBackend::Register(core::BackendFactory& factory) {
    factory.Register("lpd",
                     [](const core::BackendSettings& s, std::string* e) { return Create(s, e); });
}

LprBackend::LprBackend(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

LprBackend::~LprBackend() {
    Stop();
}

void LprBackend::Start(core::BackendEvents* events) {
    Impl& d = *m_impl;
    (void)NetLoop::Instance();  // Winsock is up from here on
    if (!d.resolved) {
        if (net::LookUpIPv4(d.host, SOCK_STREAM, &d.addr.sin_addr)) {
            d.resolved = true;
        } else {
            QXTRACE("%s: host name not found", d.uri.c_str());
        }
    }
    if (d.hostName.empty()) d.hostName = ThisHostName();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.events = events;
}

void LprBackend::Stop() {
    Impl& d = *m_impl;
    if (d.stopped.exchange(true)) return;
    std::map<core::StreamId, std::shared_ptr<Job>> open;
    std::deque<std::shared_ptr<Job>> outbox;
    std::map<uint64_t, std::shared_ptr<LpdConnection>> side;
    std::shared_ptr<LpdConnection> delivery;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        open.swap(d.open);
        outbox.swap(d.outbox);
        side.swap(d.side);
        delivery.swap(d.delivery);
        if (d.retryTimer) NetLoop::Instance().Cancel(d.retryTimer);
        d.retryTimer = 0;
    }
    // Probes and queue states complete with kStopped (their sends and
    // status requests are answered); the job being sent ends here.
    for (auto& [id, c] : side) c->Close();
    if (delivery) delivery->Close();
    for (const auto& job : outbox) {
        QXTRACE("%s: job %03u (%llu bytes) given up unsent: the backend stopped", d.uri.c_str(),
                job->info.number, static_cast<unsigned long long>(job->spool->Size()));
    }
    for (auto& [stream, job] : open) {
        std::vector<std::pair<std::vector<uint8_t>, SendDone>> waiting;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            waiting.swap(job->waiting);
        }
        for (auto& [bytes, done] : waiting) done(BackendResult::kStopped, 0);
    }
    NetLoop::Instance().Fence();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.given += outbox.size();
    d.events = nullptr;
}

std::vector<core::ChannelOffer> LprBackend::Channels() const {
    return {{m_impl->channel, static_cast<uint16_t>(QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_STATUS)}};
}

void LprBackend::GetDeviceId(uint32_t, BytesDone done) {
    done(BackendResult::kNotSupported, {});
}

void LprBackend::GetStatus(uint32_t, uint32_t timeoutMs, BytesDone done) {
    auto self = m_impl;
    if (self->stopped) return done(BackendResult::kStopped, {});
    if (!self->resolved) return done(BackendResult::kUnreachable, {});
    const uint32_t timeout = timeoutMs ? timeoutMs : self->timeoutMs;
    auto c = LpdConnection::Open(self->addr, self->ConnectionTimeouts(timeout));
    const uint64_t id = self->AddSide(c);
    const DaemonCommand command =
        self->longState ? DaemonCommand::kLongQueueState : DaemonCommand::kShortQueueState;
    c->ReadToEnd(CommandLine(command, self->queue), kMaxQueueStateText, timeout,
                 [self, c, id, done](BackendResult r, std::string text) {
                     c->Close();
                     if (!self->DropSide(id)) r = BackendResult::kStopped;
                     if (r == BackendResult::kOk && text.empty()) r = BackendResult::kProtocolError;
                     if (r != BackendResult::kOk) {
                         if (r != BackendResult::kStopped)
                             QXTRACE("%s: queue state: %s", self->uri.c_str(),
                                     core::BackendResultName(r));
                         return done(r, {});
                     }
                     const QueueState q = ReadQueueState(text);
                     if (q.unknownQueue) {
                         QXTRACE("%s: the daemon does not know queue \"%s\"", self->uri.c_str(),
                                 self->queue.c_str());
                         return done(BackendResult::kNotSupported, {});
                     }
                     formats::PrinterStatus s = StatusFromQueueState(q, self->queue);
                     self->AddWaitingJobs(&s);
                     done(BackendResult::kOk, formats::EncodeStatus(s));
                 });
}

void LprBackend::Send(core::StreamId stream, uint32_t, std::vector<uint8_t> data, uint32_t,
                      SendDone done) {
    auto self = m_impl;
    if (self->stopped) return done(BackendResult::kStopped, 0);
    if (!self->resolved) return done(BackendResult::kUnreachable, 0);
    std::shared_ptr<Job> probe;
    BackendResult result = BackendResult::kOk;
    const int32_t count = static_cast<int32_t>(data.size());
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        auto it = self->open.find(stream);
        if (it == self->open.end()) {
            if (self->open.size() + self->outbox.size() >= self->maxJobs) {
                QXTRACE("%s: %u jobs open or waiting: a new one is refused", self->uri.c_str(),
                        self->maxJobs);
                result = BackendResult::kLimit;
            } else {
                std::string error;
                auto spool = SpoolFile::Create(&error);
                if (!spool) {
                    QXTRACE("%s: %s", self->uri.c_str(), error.c_str());
                    result = BackendResult::kLimit;
                } else {
                    probe = std::make_shared<Job>();
                    probe->serial = self->nextSerial++;
                    probe->stream = stream;
                    probe->spool = std::move(spool);
                    probe->info.number = NextJobNumber();
                    probe->info.host = self->hostName;
                    probe->info.user = self->user;
                    probe->info.jobName = self->jobName;
                    probe->info.format = self->format;
                    probe->waiting.emplace_back(std::move(data), std::move(done));
                    self->open[stream] = probe;
                }
            }
        } else if (it->second->state == Job::State::kProbing) {
            it->second->waiting.emplace_back(std::move(data), std::move(done));
            return;
        } else {
            result = self->AppendLocked(*it->second, data);
            if (result == BackendResult::kOk) self->TouchLocked(it->second);
        }
    }
    if (probe) return self->Probe(probe);
    done(result, result == BackendResult::kOk ? count : 0);
}

void LprBackend::CloseStream(core::StreamId stream) {
    auto self = m_impl;
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        auto it = self->open.find(stream);
        if (it == self->open.end()) return;
        auto job = it->second;
        job->closed = true;
        self->FinishClosedLocked(job);
    }
    self->Deliver();
}

void LprBackend::SetTrapInterest(const core::TrapInterest&) {}

core::TrapPortInfo LprBackend::TrapPort(uint32_t) const {
    core::TrapPortInfo info;
    info.source = QXSOURCE_LPD;
    info.address = m_impl->uri;
    return info;
}

std::string LprBackend::Describe() const {
    const Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &d.addr.sin_addr, addr, sizeof addr);
    return std::string("lpr ") + addr + ":" + std::to_string(d.port) + " queue " + d.queue + ", " +
           std::to_string(d.open.size()) + " jobs open, " + std::to_string(d.outbox.size()) +
           " waiting to be sent, " + std::to_string(d.delivered) + " sent (" +
           std::to_string(d.bytesDelivered) + " bytes), last error: " + d.lastError;
}

}  // namespace zirovu::lpr
