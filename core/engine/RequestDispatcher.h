// What the core answers to each request of the library: the behaviour of
// the receivers "CoreService" (initialise, release), "Resolver", "TCM" and
// the provider receivers, over the printer table, the per-client state and
// the backends. Requests about a printer go to its backend off the receive
// path (KeyedWork, one queue per printer) with a time-out taken from the
// client's own; the answer comes when the backend completes, or with a
// negative result when it has not completed in time, whichever is first.
//
// Thread safety: Prepare and Handle may be called from several receive
// threads at once; completions arrive on backend and timer threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/ClientTable.h"
#include "core/engine/CorePackets.h"
#include "core/engine/KeyedWork.h"
#include "core/engine/PrinterTable.h"
#include "core/engine/TimerQueue.h"

namespace zirovu::core {

// The one answer of one request: whoever finishes first (the backend's
// completion or the deadline) answers, later finishes do nothing.
class Reply {
  public:
    using Finisher = std::function<void(std::vector<uint8_t> answer, std::string summary)>;
    explicit Reply(Finisher finisher) : m_finisher(std::move(finisher)) {}
    // Returns true iff this call answered.
    bool Finish(std::vector<uint8_t> answer, std::string summary);
    // Ends the request without an answer (MSG_RELEASE); the summary is logged.
    void FinishSilently(std::string summary);
    // Returns true iff the request has been answered or ended.
    bool Finished() const { return m_done.load(); }

  private:
    std::atomic<bool> m_done{false};
    Finisher m_finisher;
};
using ReplyPtr = std::shared_ptr<Reply>;

struct DispatchOptions {
    int32_t initializeResult = 0;
    int32_t unknownPrinterResult = -1;
    // The time a backend gets for one request, and the time after which the
    // core answers a request itself when the backend has not.
    uint32_t backendTimeoutMs = 5000;
    uint32_t deadlineMs = 6000;
    // Called once when a printer's requests have failed to reach it
    // kFailingStreak times in a row (on a backend's thread), with the
    // printer and the last failure.
    std::function<void(const CorePrinter& printer, BackendResult last)> onFailing;
};

class RequestDispatcher {
  public:
    // Frees what a client left behind (streams, trap interest, queued packets).
    using FreedHandler = std::function<void(const FreedClient&)>;
    // A notification to a client (MSG_RECEIVE_DATA after a send).
    using Notifier = std::function<void(OutgoingPacket)>;

    RequestDispatcher(PrinterTable& printers, ClientTable& clients, KeyedWork& work,
                      TimerQueue& timers, DispatchOptions options, FreedHandler onFreed);

    // A trap for one client's channel only (the current state that
    // QXTRAPPORT_F_INITIAL asks for).
    using TrapSender = std::function<void(
        const PrinterPtr& printer, const std::string& client, uint32_t handle, uint32_t trapType,
        const std::string& text, const std::vector<uint8_t>& data)>;
    // Set once, before the first request.
    void SetTrapSender(TrapSender sender) { m_trapSender = std::move(sender); }
    // Called for a client that initialises where no state of its own
    // process was (before its initialise is answered).
    using NewClientHandler = std::function<void(const std::string& receiver)>;
    void SetNewClientHandler(NewClientHandler handler) { m_onNewClient = std::move(handler); }

    void SetBooting(bool booting) { m_booting = booting; }
    bool IsBooting() const { return m_booting; }

    // Parses the packet and finds the printer it is about.
    PreparedRequest Prepare(const IncomingPacket& in);

    // Answers a well-formed request through `reply`, now or later, and makes
    // what it changes (clients, channels, trap registrations).
    void Handle(const IncomingPacket& in, const PreparedRequest& request, ReplyPtr reply);

    // Ends the backend stream of a channel that is gone (its client freed,
    // the channel retired or closed): the printer's connection for it
    // closes once what was queued before on the stream has gone out.
    void EndStream(const PrinterPtr& printer, StreamId stream);

    // Tells the printer's backend what its clients want now.
    void UpdateTrapInterest(const PrinterPtr& printer);

    // The 97-byte trap-port records of a client's channel on a printer: the
    // published records (QXTRAPPORTRECORD) for a network printer, the
    // registration's own bytes behind its type and handle for a virtual one,
    // or the records a virtual printer's settings fix.
    std::vector<uint8_t> TrapPortRecords(const PrinterPtr& printer, const std::string& client,
                                         uint32_t handle, int32_t* count) const;

  private:
    // Whether the printer's backend reads trap-port settings and is answered
    // with published records for `trapType`.
    static bool PublishesTrapPorts(const CorePrinter& printer, uint32_t trapType);
    // Whether the printer offers channel `chan` with the send bit.
    static bool TakesData(const CorePrinter& printer, uint32_t chan);
    // 101, 102 or 103.
    static bool IsTrapType(uint32_t trapType);
    static bool BelongsTo(const std::string& receiver, uint32_t type, bool isProvider);
    // Runs `call` on the printer's work queue (or here, for a backend whose
    // calls return at once and with nothing of the printer queued) and
    // answers `reply` with `timedOut` when nothing has answered by the
    // deadline.
    void OffReceivePath(const PrinterPtr& printer, const ReplyPtr& reply, uint32_t type,
                        const std::string& what, std::function<void()> call);
    void AnswerTimedOutAtTheDeadline(const ReplyPtr& reply, uint32_t type, const std::string& what);

    void OnInitialize(const IncomingPacket& in, const PeerRequest& r, const ReplyPtr& reply);
    void OnResolve(const PreparedRequest& r, const ReplyPtr& reply);
    void OnDeviceId(const PreparedRequest& r, const ReplyPtr& reply);
    void OnChannels(const PreparedRequest& r, const ReplyPtr& reply);
    void OnStatus(const PreparedRequest& r, const ReplyPtr& reply);
    void OnSend(const IncomingPacket& in, const PreparedRequest& r, const ReplyPtr& reply);
    void OnSetTrapPort(const IncomingPacket& in, const PreparedRequest& r, const ReplyPtr& reply);
    void OnGetTrapPort(const IncomingPacket& in, const PreparedRequest& r, const ReplyPtr& reply);
    bool UnknownPrinter(const PreparedRequest& r, const ReplyPtr& reply);
    // QXTRAPPORT_F_INITIAL: the printer's status now, as a state change
    // from "unknown" to it, to the registering channel alone.
    void SendInitialState(const PrinterPtr& printer, const std::string& client, uint32_t handle);
    // Closes the streams of channels that went and tells their printers
    // what the clients want now.
    void Retire(const FreedClient& retired);

    PrinterTable& m_printers;
    ClientTable& m_clients;
    KeyedWork& m_work;
    TimerQueue& m_timers;
    const DispatchOptions m_options;
    FreedHandler m_onFreed;
    TrapSender m_trapSender;
    NewClientHandler m_onNewClient;
    std::atomic<bool> m_booting{false};
};

}  // namespace zirovu::core
