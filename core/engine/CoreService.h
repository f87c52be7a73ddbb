// The core service: its named objects, one receiver per receiver name
// ("CoreService", "Resolver", "TCM" and one per provider), the request
// dispatch, the per-client state, the printers behind their backends, and
// the sending side. A layer around it (the simulator) may watch and change
// its traffic through a CoreObserver.
//
// Life: Start creates the objects (holding the bootable mutex when asked to
// boot) and the receivers, and starts the threads; while booting, initialise
// requests are answered "not ready yet"; EndBoot ends that. Stop ends
// everything. Printers may be added and removed at any time.
//
// Thread safety: Start, EndBoot and Stop from the thread that owns the core
// (the bootable mutex belongs to the thread that took it); everything else
// from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/transport/CComEndpoint.h"
#include "core/backend/BackendFactory.h"
#include "core/engine/ClientTable.h"
#include "core/engine/CoreObserver.h"
#include "core/engine/Delivery.h"
#include "core/engine/KeyedWork.h"
#include "core/engine/PrinterTable.h"
#include "core/engine/RequestDispatcher.h"
#include "core/engine/ServiceObjects.h"
#include "core/engine/ServiceSegments.h"
#include "core/engine/StreamFlow.h"
#include "core/engine/TimerQueue.h"

namespace zirovu::core {

struct CoreOptions {
    bool serviceMode = false;
    LocalSession localSession = LocalSession::Signalled;
    int32_t receiverSize = 65536;
    // The size of the segments the core makes for its clients in service
    // mode; 0: what the clients' ReceiverSize gives them.
    uint32_t clientSegmentSize = 0;
    int32_t initializeResult = 0;
    int32_t unknownPrinterResult = -1;
    // Requests from a receiver that never initialised get state of their own
    // (the simulator's test clients); otherwise they are refused.
    bool acceptUnknownClients = false;
    ClientLimits limits;
    // The clients' request time-out; 0: RequestTimeoutLong of the registry
    // (the library's own setting), 60000 ms when absent.
    uint32_t clientTimeoutMs = 0;
    // The payload room of a client's mailbox; 0: ReceiverSize of the
    // registry (the library's own setting), 8192 when absent or below 1.
    // Received data larger than one packet of a client's mailbox (as its
    // segment's header says, this size when it cannot be read) are sent in
    // pieces.
    uint32_t clientReceiverSize = 0;
    DeliveryOptions delivery;
    uint32_t backendThreads = 4;
    // Receivers made before the boot ends (else only when it ends).
    bool receiversBeforeBoot = true;
    // A printer whose requests keep failing to reach it (see PrinterHealth).
    std::function<void(const CorePrinter& printer, BackendResult last)> onPrinterFailing;
};

class CoreService {
  public:
    using LogSink = std::function<void(const std::string& line)>;

    CoreService(CoreOptions options, const BackendFactory* factory, LogSink log);
    ~CoreService();
    CoreService(const CoreService&) = delete;
    CoreService& operator=(const CoreService&) = delete;

    void SetObserver(CoreObserver* observer) { m_observer = observer; }

    // Creates the named objects; with boot, holds the bootable mutex and
    // answers initialise requests "not ready yet" until EndBoot. Creates the
    // receivers of the printers added so far (unless receiversBeforeBoot is
    // false and it boots). Returns 0, or an exit reason: 3 objects, 4 receivers.
    int Start(bool boot);
    // Ends the boot (creating the receivers first when they were held back).
    // Returns false when a receiver cannot be made.
    bool EndBoot();
    void Stop();
    // The end of an idle core: under the activity mutex, and only while
    // idle() holds, the core stops taking clients (an initialise is told
    // "not ready yet" while the bootable mutex is held) and closes its
    // receivers, "CoreService" first; then a library finds it gone and may
    // start another, whose receivers' names are free by then. Returns false
    // (and goes on serving) when a client came meanwhile. Stop follows.
    bool EndWhenIdle(const std::function<bool()>& idle);
    bool IsBooting() const { return m_dispatcher.IsBooting(); }

    // Adds a printer (and its provider receiver once the core serves).
    bool AddPrinter(PrinterNames names, std::unique_ptr<PrinterBackend> backend,
                    std::string* error);
    // Makes a receiver of the core beyond those of its printers (the
    // provider of ad-hoc printers). Returns false when it cannot be made.
    bool EnsureReceiver(const std::string& name) { return CreateReceiver(name); }
    // Removes a printer: each of its channels is told once with a negative
    // MSG_RECEIVE_DATA, and later requests on them find no printer.
    bool RemovePrinter(const std::string& name);
    bool RemovePrinter(const PrinterPtr& printer);
    PrinterTable& Printers() { return m_printers; }
    ClientTable& Clients() { return m_clients; }
    RequestDispatcher& Dispatcher() { return m_dispatcher; }
    ServiceObjects& Objects() { return m_objects; }
    std::vector<std::string> ReceiverNames() const;

    // Queues a packet from one of the core's receivers. Returns "" or why not.
    std::string Send(OutgoingPacket packet);
    // MSG_RECEIVE_DATA or MSG_TRAP_DATA for a client's handle.
    std::string SendReceiveData(const std::string& from, const std::string& client, uint32_t handle,
                                int32_t n, const std::vector<uint8_t>& data);
    std::string SendTrap(const std::string& name, const std::string& client, uint32_t handle,
                         uint32_t trapType, const std::string& text,
                         const std::vector<uint8_t>& data);
    // Frees the state of clients whose processes have ended (also done by
    // the core's own sweep every quarter second).
    void SweepClients();
    // Number of live clients (initialised, not released, process running).
    size_t LiveClientCount() const;
    // Clients, printers with each backend's Describe(), receivers.
    std::string StatusReport() const;
    // The same as one JSON object, with stable keys: "clients", "channels",
    // "printers" (each backend's Describe() as its "backend" text),
    // "streams", "receivers".
    std::string StatusJson() const;

    uint32_t ClientTimeoutMs() const { return m_clientTimeoutMs; }

  private:
    struct Receiver;
    class PrinterEvents;

    static int32_t EndpointCallback(int32_t kind, void* record, void* context);
    void OnPacket(Receiver& receiver, IncomingPacket in);
    void Dispatch(IncomingPacket in, PreparedRequest request, RequestVerdict verdict);
    void Answer(const IncomingPacket& in, uint32_t type, const RequestVerdict& verdict,
                std::vector<uint8_t> answer, std::string summary);
    // An answer the client's mailbox cannot take: the same request is
    // answered with kResultAnswerTooLarge, so that the client does not wait
    // its whole time-out for nothing.
    void AnswerTooLarge(const OutgoingPacket& refused);
    // A packet the delivery gave up (the client did not read it in time, or
    // its queue was full): counted for the client and traced.
    void CountGivenUp(const OutgoingPacket& p);
    void OnFreed(const FreedClient& freed);
    // Whether the receiver "CoreService" of another core exists.
    bool AnotherCoreRuns();
    // Service mode: lets go of the segments of receivers that are neither a
    // live client's nor the core's own.
    void ForgetUnusedSegments();
    bool CreateReceiver(const std::string& name);
    bool CreateMissingReceivers();
    void CloseReceivers();
    void LogLine(const std::string& line);
    // From a backend: data on a stream, a trap.
    void OnStreamData(CorePrinter* printer, StreamId stream, BackendResult result,
                      const uint8_t* data, size_t length);
    // One MSG_RECEIVE_DATA of the channel (n bytes, or a negative result).
    // The most data bytes of one MSG_RECEIVE_DATA into the client's mailbox.
    size_t ReceivePieceBytesFor(const std::string& client);
    void ForwardReceiveData(CorePrinter* printer, const ChannelView& channel, int32_t n,
                            const std::vector<uint8_t>& bytes);
    // Tells every client channel on the removed printer that it has ended.
    void EndChannelsOf(const PrinterPtr& printer);
    void OnTrap(CorePrinter* printer, uint32_t trapType, const std::string& text,
                const std::vector<uint8_t>& data);
    // One MSG_TRAP_DATA to one client's channel, counted for its registration.
    void SendTrapTo(const CorePrinter* printer, const std::string& client, uint32_t handle,
                    uint32_t trapType, const std::string& text, const std::vector<uint8_t>& data);
    // After a delivery to `client`: the streams paused for it read again
    // once its queue has drained.
    void ResumeDrainedStreams(const std::string& client);

    CoreOptions m_options;
    LogSink m_log;
    CoreObserver* m_observer = nullptr;
    uint32_t m_clientTimeoutMs;
    uint32_t m_clientReceiverSize;  // the payload room of a client's mailbox
    ServiceObjects m_objects;
    ServiceSegments m_segments;
    ClientTable m_clients;
    PrinterTable m_printers;
    TimerQueue m_timers;
    KeyedWork m_work;
    RequestDispatcher m_dispatcher;
    Delivery m_delivery;
    StreamFlow m_flow;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_stopping{false};
    bool m_started = false;
    bool m_receiversHeld = false;

    // What was given up per client receiver, until the client is freed.
    struct Dropped {
        uint64_t answers = 0;
        uint64_t notifications = 0;  // received data and traps
    };
    mutable std::mutex m_droppedLock;
    std::map<std::string, Dropped> m_dropped;

    mutable std::mutex m_receiversLock;
    std::map<std::string, std::unique_ptr<Receiver>> m_receivers;
    std::vector<std::string> m_receiverOrder;

    std::thread m_sweeper;
    HANDLE m_sweepStop = nullptr;
};

}  // namespace zirovu::core
