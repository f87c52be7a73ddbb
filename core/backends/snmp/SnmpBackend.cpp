/*
 * Reads a printer's identity and status over SNMP and watches it for changes, without blocking the
 * caller. An operation is entered with Begin, runs as a chain of requests through Ask, and ends in
 * Finish, or in Stop when that comes first. GetVars and WalkTable turn single requests into lists
 * of values and table rows; ReadStatus joins them for GetStatus and for the poll timer.
 * SetTrapInterest starts and ends the polling and the trap subscription, whose events go to the
 * sink given to Start. The settings are fixed in Create; the state that changes later sits behind
 * one mutex.
 */
#include "core/backends/snmp/SnmpBackend.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "common/Trace.h"
#include "core/backends/netio/HostAddress.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/netio/NetTrace.h"
#include "core/backends/netio/NetworkUri.h"
#include "core/backends/snmp/PrinterMib.h"
#include "core/backends/snmp/SnmpClient.h"
#include "core/backends/snmp/SnmpNotification.h"
#include "core/backends/snmp/TrapListener.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

QX_TRACE_SOURCE("SnmpBackend");

namespace zirovu::snmp {

using core::BackendResult;
using net::NetLoop;

namespace {

// Bounds the rows asked for in one GetBulk, and so the size of an answer: 16 alert rows of three
// columns are 48 variables. Longer tables take several requests.
constexpr uint32_t kMaxBulkRows = 16;
// Floor for the poll interval, whether it comes from the settings or from a caller's interest.
constexpr uint32_t kMinPollMs = 200;

// "MFG:<first word>;MDL:<rest>;DES:<all>;" from hrDeviceDescr, unless the
// text is a device ID already.
std::string DeviceIdFromDescr(const std::string& descr) {
    // A text with one of these keys goes back unchanged; wrapping it would put a device ID inside
    // another one.
    if (descr.find("MFG:") != std::string::npos || descr.find("MANUFACTURER:") != std::string::npos)
        return descr;
    // The device ID format uses ';' and ':' as its own separators, so they become blanks before
    // the text is placed into fields.
    std::string clean;
    for (char c : descr) clean += (c == ';' || c == ':') ? ' ' : c;
    // "Maker Model 9" gives "MFG:Maker;MDL:Model 9;DES:Maker Model 9;". Without a blank, find
    // returns npos, the whole text becomes MFG and MDL stays empty.
    const size_t space = clean.find(' ');
    const std::string mfg = clean.substr(0, space);
    const std::string mdl = space == std::string::npos ? std::string() : clean.substr(space + 1);
    return "MFG:" + mfg + ";MDL:" + mdl + ";DES:" + clean + ";";
}

}  // namespace

// Held by shared_ptr because callbacks on the network loop can still run while the backend object
// goes away. Timers, lookups and the trap subscription keep weak references; the steps of an
// operation keep strong ones until it ends.
struct SnmpBackend::Impl : std::enable_shared_from_this<Impl> {
    using Answer = std::function<void(BackendResult, const Message&)>;
    using Values = std::vector<Value>;

    // Settings.
    std::string uri;
    std::string host;
    uint16_t port = 161;
    std::string community = "public";
    int32_t version = kVersion2c;
    uint32_t timeoutMs = 3000;
    uint32_t retries = 1;
    uint32_t pollDefaultMs = 10000;
    uint16_t trapPort = 162;
    // In network byte order, as inet_pton delivers it in Create.
    uint32_t trapBind = htonl(INADDR_ANY);
    TrapListener::Limits trapLimits;
    uint32_t maxAlerts = 32;
    uint32_t channel = 3;
    // hrDeviceIndex of the printer in the Host Resources tables (a Standard
    // TCP/IP port's "SNMP Index").
    uint32_t deviceIndex = 1;

    // A Host Resources object of this device: the OID with its last arc,
    // the device index, set to ours.
    Oid OfDevice(const Oid& oid) const {
        // The constants end in arc 1, the first device. With deviceIndex 3, hrDeviceStatus
        // ...25.3.2.1.5.1 becomes ...25.3.2.1.5.3. The OID must not be empty, since back() is
        // written to.
        Oid o = oid;
        o.back() = deviceIndex;
        return o;
    }

    std::shared_ptr<net::HostAddress> address;
    sockaddr_in addr{};  // written once, before `resolved` is set
    // Ask reads `addr` without the mutex. That works because this atomic is set after the address
    // is written and tested before it is read.
    std::atomic<bool> resolved{false};
    core::BackendEvents* events = nullptr;
    std::atomic<bool> stopped{false};

    mutable std::mutex mutex;  // guards everything below
    // One operation in progress: the caller's completion, and the request to cancel if Stop comes
    // first. A `request` of 0 means that nothing cancellable is known, for example during the name
    // lookup.
    struct Op {
        BytesDone done;
        SnmpClient::RequestId request = 0;
    };
    // Ids count up and are not handed out again, so a late callback of a finished operation finds
    // no entry instead of somebody else's.
    uint64_t nextOp = 1;
    std::map<uint64_t, Op> ops;
    core::TrapInterest interest;
    NetLoop::TimerId pollTimer = 0;
    uint32_t pollMs = 0;
    // Absolute time on NetLoop's clock. Counting from the due time rather than from the moment the
    // timer ran keeps delays from adding up.
    uint64_t nextDue = 0;
    bool pollInFlight = false;
    // False until a poll has given a result since polling was set up; that first result is
    // recorded without a trap, as there is nothing to compare it with.
    bool haveBaseline = false;
    bool lastPollFailed = false;
    uint32_t lastState = QXSTATE_UNKNOWN;
    uint32_t lastReasons = 0;
    // Not owned. It is set and cleared together with `trapToken` under the mutex, so a token other
    // than 0 means that the pointer may be used.
    TrapListener* listener = nullptr;
    TrapListener::Token trapToken = 0;
    uint64_t polls = 0, pollsSkipped = 0, trapsIn = 0, stateTraps = 0;
    // Traps over the rate bound lost by earlier subscriptions of this
    // printer (the current one's count is the listener's).
    uint64_t trapsDroppedBefore = 0;

    // Takes the mutex itself, so callers must have released it; a std::mutex locked twice by one
    // thread does not come back.
    void AddDropped(uint64_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        trapsDroppedBefore += n;
    }
    std::string lastError = "none";

    // ---- operations: each completes exactly once, through Finish ----

    uint64_t Begin(BytesDone done) {
        std::lock_guard<std::mutex> lock(mutex);
        const uint64_t id = nextOp++;
        ops[id].done = std::move(done);
        return id;
    }

    // Removing the entry under the mutex decides who completes the operation: whoever finds it
    // runs `done`, and a later call returns without effect. `done` runs after the mutex is
    // released, because a completion may lock it again, as the one in GetStatus does to read
    // `lastError`.
    void Finish(uint64_t op, BackendResult result, std::vector<uint8_t> bytes,
                const std::string& why = std::string()) {
        BytesDone done;
        const std::string error =
            why.empty() ? std::string(core::BackendResultName(result))
                        : std::string(core::BackendResultName(result)) + " (" + why + ")";
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = ops.find(op);
            if (it == ops.end()) return;
            done = std::move(it->second.done);
            ops.erase(it);
            // Recorded before the caller hears of it, so that the status
            // report already tells why.
            if (result != BackendResult::kOk && result != BackendResult::kStopped)
                lastError = error;
        }
        // Admit comes last in the condition, so successes and stops do not use up the burst of a
        // key. The key leaves out `why`, so failures that differ just in their detail share one
        // limit.
        if (result != BackendResult::kOk && result != BackendResult::kStopped &&
            net::NetTrace::Admit(uri + ": " + core::BackendResultName(result)))
            QXTRACE("%s: %s", uri.c_str(), error.c_str());
        done(result, std::move(bytes));
    }

    // What one request may take: the configured time of an attempt for
    // each of its attempts, within what is left of the operation's time.
    uint32_t RequestBudgetMs(uint64_t now, uint64_t deadline) const {
        // The product is formed in 64 bits. With 3000 ms and 1 retry a request may take 6000 ms;
        // with 4000 ms left it gets 4000. `now` must be below `deadline`, or the unsigned
        // difference wraps; Ask checks that first.
        const uint64_t own = static_cast<uint64_t>(timeoutMs) * (retries + 1);
        return static_cast<uint32_t>(std::min<uint64_t>(own, deadline - now));
    }

    // The operation's deadline: the caller's bound when it gives one, else
    // only the bound of each request.
    static uint64_t DeadlineFor(uint32_t callerTimeoutMs) {
        // A caller's 0 means no bound. UINT64_MAX then lies beyond any real clock value, so the
        // time-out test in Ask does not strike and the request's own time decides the budget.
        return callerTimeoutMs ? NetLoop::NowMs() + callerTimeoutMs : UINT64_MAX;
    }

    // The reason a request that got no answer ended, for the last error.
    std::string NoAnswerReason(uint32_t budgetMs) const {
        // Rounds up, since a try that was begun counts. With 3000 ms per try, a budget of 4000 ms
        // gives (4000 + 2999) / 3000 = 2 tries and one of 2000 ms gives 1, in both cases at most
        // retries + 1.
        const uint32_t tries =
            std::min(retries + 1, (budgetMs + timeoutMs - 1) / std::max<uint32_t>(timeoutMs, 1));
        return "no answer within " + std::to_string(budgetMs) + " ms, " + std::to_string(tries) +
               (tries == 1 ? " try" : " tries");
    }

    // One request of operation `op` with what is left of its time.
    void Ask(uint64_t op, uint64_t deadline, Message request, Answer next) {
        const uint64_t now = NetLoop::NowMs();
        // Ends a chain that goes on after Stop. If Stop has already taken the operation, Finish
        // finds no entry and does nothing.
        if (stopped) return Finish(op, BackendResult::kStopped, {});
        // Tested before each request, so an operation made of many requests keeps to one common
        // deadline.
        if (now >= deadline) return Finish(op, BackendResult::kTimedOut, {}, "caller's time-out");
        if (!resolved) {
            // The name is looked up off this thread; the request follows
            // once it is known, within the operation's time.
            std::weak_ptr<Impl> weak = weak_from_this();
            const uint64_t left = deadline - now;
            // Without a caller's bound nearly 2^64 ms are left; the clamp keeps the cast to 32
            // bits from cutting that down to an arbitrary value.
            return address->When(
                static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFFu)),
                [weak, op, deadline, request = std::move(request), next = std::move(next)](
                    bool found, const sockaddr_in& a, const std::string& why) mutable {
                    auto self = weak.lock();
                    if (!self) return;
                    if (!found)
                        return self->Finish(op, BackendResult::kUnreachable, {},
                                            "host " + self->host + ": " + why);
                    // Must come before the second Ask, which would otherwise start another lookup.
                    // The deadline stays the same, so the lookup's time counts: of 5000 ms, a
                    // lookup of 1200 ms leaves 3800 for the request.
                    self->Resolved(a);
                    self->Ask(op, deadline, std::move(request), std::move(next));
                });
        }
        // Version and community are filled in here for every request, so GetVars and WalkTable
        // build just the PDU.
        request.version = version;
        request.community = community;
        std::weak_ptr<Impl> weak = weak_from_this();
        const uint32_t budget = RequestBudgetMs(now, deadline);
        const SnmpClient::RequestId id = SnmpClient::Instance().Request(
            addr, std::move(request), timeoutMs, retries, budget,
            [weak, op, next, budget](BackendResult r, const Message& m) {
                std::shared_ptr<Impl> self = weak.lock();
                if (!self) return;
                {
                    // The request is over, so its id is cleared before `next` can start another
                    // one; Stop then has no finished request to cancel.
                    std::lock_guard<std::mutex> lock(self->mutex);
                    auto it = self->ops.find(op);
                    if (it == self->ops.end()) return;  // stopped meanwhile
                    it->second.request = 0;
                }
                if (r == BackendResult::kTimedOut)
                    return self->Finish(op, r, {}, self->NoAnswerReason(budget));
                if (r == BackendResult::kProtocolError)
                    return self->Finish(op, r, {}, "only undecodable answers");
                // `next` runs for kOk alone, which is why the continuations below ignore their
                // BackendResult. An error status inside the answer still reaches them and is
                // theirs to judge.
                if (r != BackendResult::kOk) return self->Finish(op, r, {});
                next(r, m);
            });
        // Request ran without the mutex, so the operation may be gone by now. It is looked up with
        // find, because ops[op] would create an entry again that has no completion.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ops.find(op);
        if (it != ops.end() && id != 0) it->second.request = id;
    }

    void Resolved(const sockaddr_in& a) {
        // Start, Ask and SetTrapInterest can each have a lookup under way. The first result counts
        // and later ones are ignored, so `addr` does not change while Ask reads it without the
        // mutex. Family and port were set in Create; just the IP address is taken over.
        std::lock_guard<std::mutex> lock(mutex);
        if (resolved) return;
        addr.sin_addr = a.sin_addr;
        resolved = true;
    }

    // Gets `oids`; the values come back in the same order, a variable the
    // printer lacks as noSuchObject. A v1 agent refuses the whole request
    // for one missing variable (noSuchName, with its index): it is asked
    // again without it.
    void GetVars(uint64_t op, uint64_t deadline, std::vector<Oid> oids,
                 std::function<void(const Values&)> next) {
        auto self = shared_from_this();
        // Positions in `oids` that are still asked for. They map the k-th variable of an answer
        // back to its place in `values` after some have been dropped.
        auto present = std::make_shared<std::vector<size_t>>();
        for (size_t i = 0; i < oids.size(); ++i) present->push_back(i);
        auto values =
            std::make_shared<Values>(oids.size(), Value::Exception(ValueType::kNoSuchObject));
        // The step holds itself only weakly; the request in flight holds it.
        auto step = std::make_shared<std::function<void()>>();
        // A strong copy inside its own closure would make the function own itself, and through
        // `self` the Impl too, so neither would ever be released.
        std::weak_ptr<std::function<void()>> weakStep = step;
        *step = [self, op, deadline, oids, present, values, next, weakStep]() {
            // Reached when an answer has been stored, and also when the agent has refused the
            // variables one after the other. Either way the places not filled still hold
            // noSuchObject.
            if (present->empty()) return next(*values);
            // Succeeds because whoever calls the step holds it: GetVars itself the first time, the
            // answer's closure after that.
            auto step = weakStep.lock();
            Message req;
            req.pdu.type = PduType::kGetRequest;
            for (size_t i : *present) req.pdu.varBinds.push_back({oids[i], Value::Null()});
            self->Ask(op, deadline, req,
                      [self, op, present, values, step](BackendResult, const Message& m) {
                          const Pdu& p = m.pdu;
                          // The index comes from the network and is checked before it selects an
                          // element; one outside 1..size falls through to the protocol error
                          // below.
                          if (p.errorStatus == kErrNoSuchName && p.errorIndex >= 1 &&
                              static_cast<size_t>(p.errorIndex) <= present->size()) {
                              // errorIndex counts from 1. If three variables are asked and index 2
                              // is refused, {0,1,2} becomes {0,2}; in the next answer, variable 1
                              // goes to values[2], and values[1] stays noSuchObject.
                              present->erase(present->begin() + (p.errorIndex - 1));
                              return (*step)();
                          }
                          // Values are matched by position, so an answer with another number of
                          // variables cannot be assigned.
                          if (p.errorStatus != kErrNoError || p.varBinds.size() != present->size())
                              return self->Finish(op, BackendResult::kProtocolError, {});
                          for (size_t k = 0; k < present->size(); ++k)
                              (*values)[(*present)[k]] = p.varBinds[k].value;
                          // An empty list tells the next step that the values are complete.
                          present->clear();
                          (*step)();
                      });
        };
        (*step)();
    }

    // Reads the given columns of a table row by row (GetBulk on v2c, GetNext
    // on v1) until the first column ends or maxRows; each row is its
    // variables in the order of `columns`.
    using Row = std::vector<VarBind>;
    // The cursor holds the last OID read in each column and starts at the column itself, whose
    // successor is the first row. An answer lists its variables row by row, so it is cut into
    // groups of columns.size(). An error status ends the walk with the rows read so far, which
    // lets a printer without the table still yield a status; a time-out ends the whole operation
    // in Ask.
    void WalkTable(uint64_t op, uint64_t deadline, std::vector<Oid> columns, uint32_t maxRows,
                   std::function<void(std::vector<Row>)> next) {
        auto self = shared_from_this();
        auto rows = std::make_shared<std::vector<Row>>();
        auto cursor = std::make_shared<std::vector<Oid>>(columns);
        auto step = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weakStep = step;
        *step = [self, op, deadline, columns, maxRows, rows, cursor, next, weakStep]() {
            auto step = weakStep.lock();
            Message req;
            // A limit of 20 rows asks for 16 and then 4. The walk ends once maxRows rows are in,
            // so the difference stays above zero for a maxRows of at least 1.
            const uint32_t want =
                std::min<uint32_t>(kMaxBulkRows, maxRows - static_cast<uint32_t>(rows->size()));
            if (self->version == kVersion2c) {
                req.pdu.type = PduType::kGetBulkRequest;
                req.pdu.errorStatus = 0;  // non-repeaters
                // In a GetBulk PDU this field carries the max-repetitions, here the number of rows
                // wanted.
                req.pdu.errorIndex = static_cast<int32_t>(want);
            } else {
                // GetNext returns one successor per variable, so on v1 each request yields one
                // row.
                req.pdu.type = PduType::kGetNextRequest;
            }
            for (const Oid& o : *cursor) req.pdu.varBinds.push_back({o, Value::Null()});
            self->Ask(
                op, deadline, req,
                [columns, maxRows, rows, cursor, next, step](BackendResult, const Message& m) {
                    const Pdu& p = m.pdu;
                    // noSuchName (v1) or any error: the table ends here.
                    bool end = p.errorStatus != kErrNoError || p.varBinds.empty();
                    size_t i = 0;
                    // Takes whole rows only. Ten variables for three columns give three rows; the
                    // tenth is left out and, as the cursor has not moved past it, asked for again.
                    while (!end && i + columns.size() <= p.varBinds.size()) {
                        Row row;
                        for (size_t c = 0; c < columns.size(); ++c) {
                            const VarBind& vb = p.varBinds[i + c];
                            // A column that ends, or an OID that leaves its column, ends the
                            // table, and the row begun is not kept. The OID must be longer than
                            // the column's, because ReadStatus takes its last arc as the row
                            // index.
                            if (vb.value.IsException() || !OidStartsWith(vb.oid, columns[c]) ||
                                vb.oid.size() <= columns[c].size()) {
                                end = true;
                                break;
                            }
                            (*cursor)[c] = vb.oid;
                            row.push_back(vb);
                        }
                        if (end) break;
                        rows->push_back(std::move(row));
                        // Also ends the walk when an agent keeps returning the same OIDs.
                        if (rows->size() >= maxRows) end = true;
                        i += columns.size();
                    }
                    // An answer shorter than one row leaves the cursor where it was, and the same
                    // request would be sent over and over until the deadline.
                    if (i == 0) end = true;  // no whole row: nothing more to read
                    if (end) return next(*rows);
                    (*step)();
                });
        };
        (*step)();
    }

    // A cell of another type counts as 0, so the rest of its row is still used.
    static int32_t IntegerOf(const VarBind& vb) {
        return vb.value.type == ValueType::kInteger ? static_cast<int32_t>(vb.value.integer) : 0;
    }

    // hrDeviceStatus, hrPrinterStatus, hrPrinterDetectedErrorState, the
    // alert table and, when asked, the supplies table.
    void ReadStatus(uint64_t op, uint64_t deadline, bool withSupplies,
                    std::function<void(const formats::PrinterStatus&)> next) {
        // Runs three reads in turn under one operation and one deadline: the scalar objects, the
        // alert rows, then the supplies if wanted. `next` is called on success only; a failure
        // goes straight to Finish, so callers must handle it in the completion they gave to Begin.
        auto self = shared_from_this();
        GetVars(op, deadline,
                {self->OfDevice(oids::kHrDeviceStatus), self->OfDevice(oids::kHrPrinterStatus),
                 self->OfDevice(oids::kHrPrinterErrorState)},
                [self, op, deadline, withSupplies, next](const Values& v) {
                    // Shared, because it is filled by several callbacks that run after this method
                    // has returned.
                    auto mib = std::make_shared<MibStatus>();
                    if (v[0].type == ValueType::kInteger)
                        mib->deviceStatus = static_cast<int32_t>(v[0].integer);
                    if (v[1].type == ValueType::kInteger)
                        mib->printerStatus = static_cast<int32_t>(v[1].integer);
                    if (v[2].type == ValueType::kOctetString) mib->errorState = v[2].bytes;
                    // Neither state came as an integer and the error bits are absent: this printer
                    // does not offer these objects. One usable object of the three is enough to go
                    // on.
                    if (mib->deviceStatus < 0 && mib->printerStatus < 0 && v[2].IsException())
                        return self->Finish(op, BackendResult::kNotSupported, {});
                    // The last part of the chain, built first because the alert walk below needs
                    // it as its continuation.
                    auto supplies = [self, op, deadline, withSupplies, mib, next]() {
                        if (!withSupplies) return next(StatusFromMib(*mib));
                        self->WalkTable(
                            op, deadline,
                            {oids::kPrtSupplyType, oids::kPrtSupplyDescription,
                             oids::kPrtSupplyMaxCapacity, oids::kPrtSupplyLevel},
                            static_cast<uint32_t>(formats::kMaxSupplies),
                            [mib, next](std::vector<Row> rows) {
                                // WalkTable delivers complete rows in the order of the columns
                                // listed above, so r[0] to r[3] exist. Changing that list means
                                // changing these indexes too.
                                for (const Row& r : rows)
                                    mib->supplies.push_back({r[0].oid.back(), IntegerOf(r[0]),
                                                             r[1].value.bytes, IntegerOf(r[2]),
                                                             IntegerOf(r[3])});
                                next(StatusFromMib(*mib));
                            });
                    };
                    self->WalkTable(
                        op, deadline,
                        {oids::kPrtAlertSeverity, oids::kPrtAlertCode, oids::kPrtAlertDescription},
                        self->maxAlerts, [mib, supplies](std::vector<Row> rows) {
                            for (const Row& r : rows)
                                mib->alerts.push_back({r[0].oid.back(), IntegerOf(r[0]),
                                                       IntegerOf(r[1]), r[2].value.bytes});
                            supplies();
                        });
                });
    }

    // ---- polling (101) ----

    void SchedulePollLocked() {
        // The caller holds the mutex. With an interval of 10000 and a due time of 50000, a timer
        // that runs at 50030 is set for 60000, 9970 ms ahead; one that runs at 75000 finds 60000
        // already past and is set for 85000.
        const uint64_t now = NetLoop::NowMs();
        nextDue += pollMs;
        if (nextDue < now) nextDue = now + pollMs;  // missed: the cadence starts again
        std::weak_ptr<Impl> weak = weak_from_this();
        pollTimer = NetLoop::Instance().After(static_cast<uint32_t>(nextDue - now), [weak] {
            if (auto self = weak.lock()) self->OnPollTimer();
        });
    }

    void OnPollTimer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The timer may already be on its way when polling is switched off or the backend
            // stops.
            if (stopped || pollMs == 0) return;
            // Set again before the check below, so the cadence goes on even when this turn is
            // skipped.
            SchedulePollLocked();
            // One poll at a time: a slow printer gets fewer polls instead of a growing pile of
            // requests.
            if (pollInFlight) {
                ++pollsSkipped;
                return;
            }
            pollInFlight = true;
            ++polls;
        }
        auto self = shared_from_this();
        // Bounds the whole poll, alert table included. A time-out of 3000 ms with an interval of
        // 1000 gives 1000, so a poll without an answer is over at about the time the next is due.
        const uint64_t deadline =
            NetLoop::NowMs() + std::min(timeoutMs, std::max(pollMs, kMinPollMs));
        const uint64_t op = Begin([self](BackendResult r, std::vector<uint8_t>) {
            // Failures land here; a status goes through OnPolled below.
            if (r != BackendResult::kOk) self->OnPolled(r, nullptr);
        });
        // State and reasons are what a poll compares: no supplies.
        ReadStatus(op, deadline, false, [self, op](const formats::PrinterStatus& s) {
            self->OnPolled(BackendResult::kOk, &s);
            self->Finish(op, BackendResult::kOk, {});
        });
    }

    // A null `status` means that the poll failed. That counts as a state of its own, without
    // reasons, so losing the printer and getting it back are both reported as state changes.
    void OnPolled(BackendResult result, const formats::PrinterStatus* status) {
        uint32_t state = QXSTATE_UNREACHABLE, reasons = 0;
        std::string text;
        if (status) {
            state = status->state;
            reasons = status->reasons;
            text = status->message;
        } else {
            text = std::string("no answer: ") + core::BackendResultName(result);
        }
        formats::StateTrap trap;
        bool changed = false;
        core::BackendEvents* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Cleared before the return below, so that a stopped poll does not leave the flag set.
            pollInFlight = false;
            if (result == BackendResult::kStopped || stopped) return;
            lastPollFailed = status == nullptr;
            // Compares state and reasons only; a new message text alone raises no trap. The fourth
            // member of the trap holds the reasons that are new: from binary 0011 to 0110 that is
            // 0100. When state changes are not wanted, just the baseline moves on.
            if (haveBaseline && (state != lastState || reasons != lastReasons)) {
                changed = interest.stateChanges;
                trap = {lastState, state, reasons, reasons & ~lastReasons, text};
            }
            haveBaseline = true;
            lastState = state;
            lastReasons = reasons;
            if (changed) ++stateTraps;
            // Copied under the mutex and called after its release, because the sink may call
            // methods of this backend that lock it.
            sink = events;
        }
        if (changed && sink)
            sink->OnTrap(formats::kTrapStateChange, formats::EncodeStateTrap(trap));
    }

    // ---- traps (102) ----

    void OnNotification(const Message& m) {
        core::BackendEvents* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A notification can still arrive between the loss of interest and the unsubscribe; it
            // is neither counted nor passed on.
            if (stopped || !interest.alerts) return;
            ++trapsIn;
            sink = events;
        }
        if (sink)
            sink->OnTrap(formats::kTrapAlert, formats::EncodeAlertTrap(AlertFromNotification(m)));
    }
};

// Builds the backend from its settings, or returns null with the reason in *error, which must not
// be null. Most numbers out of range are moved to the nearest usable value; a bad scheme, version,
// trap port or trap address is refused.
std::unique_ptr<core::PrinterBackend> SnmpBackend::Create(const core::BackendSettings& settings,
                                                          std::string* error) {
    net::NetworkUri u;
    if (!net::NetworkUri::Parse(settings.uri, &u, error)) return nullptr;
    if (u.scheme != "snmp") {
        *error = "not an snmp URI: \"" + settings.uri + "\"";
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->uri = settings.uri;
    impl->host = u.host;
    // Port 0 means that the URI names none; the default 161 stays.
    if (u.port) impl->port = u.port;
    // The user part of the URI serves as the community.
    if (!u.user.empty()) impl->community = u.user;
    const std::string version = settings.Text("version", "2c");
    if (version == "1" || version == "v1") {
        impl->version = kVersion1;
    } else if (version == "2c" || version == "v2c" || version == "2") {
        impl->version = kVersion2c;
    } else {
        *error = "snmp version \"" + version + "\" is neither 1 nor 2c";
        return nullptr;
    }
    // At least 1 ms, since 0 would give each request a budget of nothing.
    impl->timeoutMs = std::max<uint32_t>(settings.Number("timeout", 3000), 1);
    // At most 10 retries make 11 tries, which at 3000 ms each is 33 seconds for one request.
    impl->retries = std::min<uint32_t>(settings.Number("retries", 1), 10);
    impl->pollDefaultMs = std::max<uint32_t>(settings.Number("pollInterval", 10000), kMinPollMs);
    const uint32_t trapPort = settings.Number("trapPort", 162);
    // Checked while still 32 bits wide; narrowed first, 65698 would pass as port 162.
    if (trapPort == 0 || trapPort > 65535) {
        *error = "trapPort " + std::to_string(trapPort) + " is not a UDP port";
        return nullptr;
    }
    impl->trapPort = static_cast<uint16_t>(trapPort);
    const std::string trapAddress = settings.Text("trapAddress", "0.0.0.0");
    in_addr bindAddr{};
    if (inet_pton(AF_INET, trapAddress.c_str(), &bindAddr) != 1) {
        *error = "trapAddress \"" + trapAddress + "\" is not an IPv4 address";
        return nullptr;
    }
    impl->trapBind = bindAddr.s_addr;
    impl->trapLimits.ratePerSecond = std::max<uint32_t>(settings.Number("trapRate", 50), 1);
    impl->trapLimits.burst = std::max<uint32_t>(settings.Number("trapBurst", 100), 1);
    // Kept within 1 to 256: 0 becomes 1, because WalkTable needs room for a row, and 1000 becomes
    // 256.
    impl->maxAlerts =
        std::min<uint32_t>(std::max<uint32_t>(settings.Number("maxAlerts", 32), 1), 256);
    impl->channel = settings.Number("channel", 3);
    impl->deviceIndex = std::max<uint32_t>(settings.Number("deviceIndex", 1), 1);
    impl->addr.sin_family = AF_INET;
    impl->addr.sin_port = htons(impl->port);
    impl->address = net::HostAddress::Make(impl->host, impl->port, SOCK_DGRAM,
                                           settings.Number("lookupTimeout", 5000));
    // An address known at once saves the lookup callbacks. No other thread has the Impl yet, so
    // this needs no mutex.
    if (impl->address->Known(&impl->addr)) impl->resolved = true;
    return std::unique_ptr<core::PrinterBackend>(new SnmpBackend(std::move(impl)));
}

void SnmpBackend::Register(core::BackendFactory& factory) {
    factory.Register("snmp",
                     [](const core::BackendSettings& s, std::string* e) { return Create(s, e); });
}

SnmpBackend::SnmpBackend(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Stop does nothing the second time, so an owner may have called it before.
SnmpBackend::~SnmpBackend() {
    Stop();
}

void SnmpBackend::Start(core::BackendEvents* events) {
    Impl& d = *m_impl;
    (void)net::NetLoop::Instance();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.events = events;
    }
    // Never waits here: Start runs under the core's printer table lock.
    if (!d.resolved) {
        std::weak_ptr<Impl> weak = m_impl;
        // Begins the lookup early so that the first request need not wait for it. A failure is not
        // recorded here; while `resolved` is false, Ask looks the name up again for its own
        // operation.
        d.address->When(0, [weak](bool found, const sockaddr_in& a, const std::string&) {
            if (auto self = weak.lock())
                if (found) self->Resolved(a);
        });
    }
}

// The order matters: `stopped` is set first so that callbacks turn back, the operations and the
// subscription are then taken over under the mutex, and completions run after its release. The
// event sink is given up last.
void SnmpBackend::Stop() {
    Impl& d = *m_impl;
    // The exchange lets one caller do the work; any later call returns at once.
    if (d.stopped.exchange(true)) return;
    std::map<uint64_t, Impl::Op> ops;
    TrapListener* listener = nullptr;
    TrapListener::Token token = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Once swapped out, the operations are invisible to Finish, so each completion runs either
        // there or in the loop below, not in both.
        ops.swap(d.ops);
        if (d.pollTimer) NetLoop::Instance().Cancel(d.pollTimer);
        d.pollTimer = 0;
        d.pollMs = 0;
        listener = d.listener;
        token = d.trapToken;
        d.listener = nullptr;
        d.trapToken = 0;
    }
    if (listener && token) d.AddDropped(listener->Unsubscribe(token));
    for (auto& [id, op] : ops) {
        if (op.request) SnmpClient::Instance().Cancel(op.request);
        if (op.done) op.done(BackendResult::kStopped, {});
    }
    // A completion or trap already running on the loop finishes before
    // Stop returns; later ones see `stopped`.
    NetLoop::Instance().Fence();
    // Not before the fence: a callback may have copied the sink earlier and still be using it.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.events = nullptr;
}

std::vector<core::ChannelOffer> SnmpBackend::Channels() const {
    return {{m_impl->channel, QXCHANNEL_MODE_STATUS}};
}

// Tries the printer's own device ID first and, if that is missing or empty, builds one from
// hrDeviceDescr. Both reads share one operation and one deadline. A missing object is no failure,
// as GetVars reports it as a value; kNotSupported comes only when the description gives nothing
// either.
void SnmpBackend::GetDeviceId(uint32_t timeoutMs, BytesDone done) {
    auto self = m_impl;
    const uint64_t deadline = Impl::DeadlineFor(timeoutMs);
    const uint64_t op = self->Begin(std::move(done));
    self->GetVars(op, deadline, {oids::kPwgDeviceId}, [self, op, deadline](const Impl::Values& v) {
        if (v[0].type == ValueType::kOctetString && !v[0].bytes.empty())
            return self->Finish(op, BackendResult::kOk,
                                std::vector<uint8_t>(v[0].bytes.begin(), v[0].bytes.end()));
        self->GetVars(op, deadline, {self->OfDevice(oids::kHrDeviceDescr)},
                      [self, op](const Impl::Values& d) {
                          if (d[0].type != ValueType::kOctetString || d[0].bytes.empty())
                              return self->Finish(op, BackendResult::kNotSupported, {});
                          const std::string id = DeviceIdFromDescr(d[0].bytes);
                          self->Finish(op, BackendResult::kOk,
                                       std::vector<uint8_t>(id.begin(), id.end()));
                      });
    });
}

void SnmpBackend::GetStatus(uint32_t /*chan*/, uint32_t timeoutMs, BytesDone done) {
    auto self = m_impl;
    const uint64_t deadline = Impl::DeadlineFor(timeoutMs);
    // A printer not reached answers the unreachable block, with the last
    // error (recorded before this runs) as the reason.
    const uint64_t op =
        self->Begin([self, done = std::move(done)](BackendResult r, std::vector<uint8_t> bytes) {
            // Other results, success among them, pass through unchanged.
            if (!core::NotReached(r)) return done(r, std::move(bytes));
            std::string why;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                why = self->lastError;
            }
            // Reported as kOk because the caller does receive a valid status block, one that says
            // the printer is unreachable.
            done(BackendResult::kOk,
                 formats::EncodeStatus(formats::UnreachableStatus(QXSOURCE_SNMP, why)));
        });
    // With supplies, unlike the poll, which has no use for them.
    self->ReadStatus(op, deadline, true, [self, op](const formats::PrinterStatus& s) {
        self->Finish(op, BackendResult::kOk, formats::EncodeStatus(s));
    });
}

// This backend carries no print data. The refusal is reported at once, on the caller's thread,
// with 0 bytes sent.
void SnmpBackend::Send(core::StreamId, uint32_t, std::vector<uint8_t>, uint32_t, SendDone done) {
    done(BackendResult::kNotSupported, 0);
}

void SnmpBackend::CloseStream(core::StreamId) {}

// Brings polling and subscription in line with `interest`. Decisions and timer changes are made
// under the mutex; subscribing follows after its release, so the state is checked once more before
// the new token is kept.
void SnmpBackend::SetTrapInterest(const core::TrapInterest& interest) {
    Impl& d = *m_impl;
    if (d.stopped) return;
    bool subscribe = false;
    TrapListener* unsubscribeFrom = nullptr;
    TrapListener::Token oldToken = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.interest = interest;
        // 0 switches polling off. A requested interval of 0 takes the configured default, and one
        // of 50 ms is raised to 200.
        const uint32_t wantPoll =
            interest.stateChanges
                ? std::max(interest.pollIntervalMs ? interest.pollIntervalMs : d.pollDefaultMs,
                           kMinPollMs)
                : 0;
        // The same interval leaves timer and baseline alone, so repeating the call does not put
        // off a poll. A new one drops the baseline, and its first result raises no trap.
        if (wantPoll != d.pollMs) {
            if (d.pollTimer) NetLoop::Instance().Cancel(d.pollTimer);
            d.pollTimer = 0;
            d.pollMs = wantPoll;
            d.haveBaseline = false;
            if (wantPoll) {
                // Printers that start together spread over the interval.
                const uint32_t spread =
                    (ntohl(d.addr.sin_addr.s_addr) * 2654435761u + d.port * 40503u) % wantPoll;
                // SchedulePollLocked adds one interval, so it is taken off here. With an interval
                // of 10000 and a spread of 2500, this is 7500 ms ago and the first poll comes in
                // 2500 ms. If the subtraction wraps below zero, the addition wraps it back.
                d.nextDue = NetLoop::NowMs() + spread - wantPoll;
                d.SchedulePollLocked();
            }
        }
        if (interest.alerts && !d.trapToken) subscribe = true;
        // Token and listener are cleared together under the mutex, so Describe does not ask a
        // listener about a token that is being given back.
        if (!interest.alerts && d.trapToken) {
            unsubscribeFrom = d.listener;
            oldToken = d.trapToken;
            d.trapToken = 0;
            d.listener = nullptr;
        }
    }
    if (unsubscribeFrom) d.AddDropped(unsubscribeFrom->Unsubscribe(oldToken));
    if (subscribe && !d.resolved) {
        // Traps are told apart by their source address: listen once the
        // name is known. The backend outlives a pending call (Stop sets
        // `stopped` first, and its fence waits for a call in progress).
        std::weak_ptr<Impl> weak = m_impl;
        d.address->When(0, [this, weak](bool found, const sockaddr_in& a, const std::string&) {
            auto self = weak.lock();
            if (!self || self->stopped || !found) return;
            self->Resolved(a);
            core::TrapInterest now;
            {
                // The interest may have changed during the lookup, so the current one is applied,
                // not the one this call began with. As `resolved` is now set, the nested call goes
                // on to subscribe instead of looking up again.
                std::lock_guard<std::mutex> lock(self->mutex);
                now = self->interest;
            }
            SetTrapInterest(now);
        });
        subscribe = false;
    }
    if (subscribe) {
        TrapListener& l = TrapListener::ForPort(d.trapBind, d.trapPort);
        std::weak_ptr<Impl> weak = m_impl;
        std::string error;
        const TrapListener::Token token = l.Subscribe(
            d.addr.sin_addr.s_addr, d.trapLimits,
            [weak](const Message& m) {
                if (auto self = weak.lock()) self->OnNotification(m);
            },
            &error);
        if (!token) QXTRACE("%s: %s", d.uri.c_str(), error.c_str());
        std::lock_guard<std::mutex> lock(d.mutex);
        // While Subscribe ran without the mutex, another call may have subscribed, Stop may have
        // run, or the interest may have ended. In each of these cases the new token is given back.
        if (token && (d.trapToken || d.stopped || !d.interest.alerts)) {
            l.Unsubscribe(token);  // raced with another change: keep one
        } else if (token) {
            d.trapToken = token;
            d.listener = &l;
        } else {
            // No token means that the subscription failed; Describe shows the reason.
            d.lastError = error;
        }
    }
}

core::TrapPortInfo SnmpBackend::TrapPort(uint32_t trapType) const {
    const Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    core::TrapPortInfo info;
    info.source = QXSOURCE_SNMP;
    info.address = d.uri;
    // Until a poll has failed this reads as polling, also before the first result.
    if (trapType == formats::kTrapStateChange && d.pollMs) {
        info.state = d.lastPollFailed ? QXTRAPPORT_STATE_UNREACHABLE : QXTRAPPORT_STATE_POLLING;
        info.pollIntervalMs = d.pollMs;
    } else if (trapType == formats::kTrapAlert && d.trapToken) {
        info.state = QXTRAPPORT_STATE_LISTENING;
    } else {
        info.state = 0;
    }
    return info;
}

// Builds the one-line report under the mutex, so its counters belong together. The polling part
// appears while polling is on; the trap part also stays after unsubscribing, as long as traps were
// received or dropped.
std::string SnmpBackend::Describe() const {
    const Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    std::string s = std::string("snmp ") + (d.version == kVersion1 ? "v1 " : "v2c ") +
                    d.address->State() + ":" + std::to_string(d.port);
    if (d.pollMs)
        s += ", polling every " + std::to_string(d.pollMs) + " ms (" + std::to_string(d.polls) +
             " polls, " + std::to_string(d.pollsSkipped) + " skipped)";
    // What the rate bound dropped of this printer's traps stays counted
    // when nobody listens any more.
    const uint64_t dropped =
        d.trapsDroppedBefore + (d.trapToken ? d.listener->DroppedFor(d.trapToken) : 0);
    if (d.trapToken || dropped != 0 || d.trapsIn != 0)
        s += std::string(", traps") +
             (d.trapToken ? " on port " + std::to_string(d.trapPort) : std::string()) +
             ", at most " + std::to_string(d.trapLimits.ratePerSecond) + "/s after " +
             std::to_string(d.trapLimits.burst) + " at once (" + std::to_string(d.trapsIn) +
             " received, " + std::to_string(dropped) + " dropped)";
    s += ", last error: " + d.lastError;
    return s;
}

}  // namespace zirovu::snmp
