// What the simulator answers to each request of the library, and which
// notifications follow: the behaviour of the core service's receivers
// "CoreService", "Resolver", "TCM" and the provider receivers, without the
// transport and without faults (the caller applies those).
//
// Thread safety: Prepare and Handle may be called from several receive
// threads at once; the printers and routes guard themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPeerPacketReader.h"
#include "ChannelRoutes.h"
#include "VirtualPrinter.h"

namespace zirovu::sim {

// The answer result of an initialise request while the service boots.
constexpr int32_t kNotReadyYet = static_cast<int32_t>(0xF0010004u);

// One packet as it arrived at one of the simulator's receivers.
struct Incoming {
    std::string receiver;
    uint32_t kind = 0;
    uint32_t id = 0;
    std::string from;
    std::vector<uint8_t> bytes;
};

// One packet to send from one of the simulator's receivers.
struct Outgoing {
    std::string from;
    std::string to;
    uint32_t kind = 0;
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

// A received packet understood as a request.
struct PreparedRequest {
    bool wellFormed = false;  // a request in the library's exact layout
    bool rightReceiver = false;
    uint32_t type = 0;
    PeerRequest fields;  // points into the Incoming's bytes
    int printer = -1;    // the printer the request is about, -1 none or unknown
};

// What the simulator does about one request.
struct Reaction {
    bool hasAnswer = false;
    Outgoing answer;
    std::vector<Outgoing> notifications;  // sent after the answer
    std::string summary;                  // for the log line
};

class RequestHandlers {
  public:
    using Printers = std::vector<std::unique_ptr<VirtualPrinter>>;

    RequestHandlers(const Printers& printers, ChannelRoutes& routes, int32_t initializeResult,
                    int32_t unknownPrinterResult);

    void SetBooting(bool booting) { m_booting = booting; }
    bool IsBooting() const { return m_booting; }

    // Parses the packet and finds the printer it is about.
    PreparedRequest Prepare(const Incoming& in) const;

    // The answer and notifications for a well-formed request, and what it
    // changes (clients, handle routes, trap registrations).
    Reaction Handle(const Incoming& in, const PreparedRequest& request);

    // The printer that the resolver finds for an external port name
    // ("\\\WITH_UFNAME\<n>:<converted>\<printer>", "\\\IPX_NAME\<name>" or
    // a port name); -1 when none.
    int ResolveName(const std::string& name) const;

    // The 97-byte trap-port records of a handle on a printer.
    std::vector<uint8_t> TrapPortRecords(int printer, uint32_t handle, int32_t* count) const;

    // MSG_TRAP_DATA for a handle (the printer's provider name in the name field).
    static bool BuildTrapNotification(const VirtualPrinter& printer, uint32_t handle,
                                      uint32_t trapType, const std::string& text,
                                      const std::vector<uint8_t>& data,
                                      std::vector<uint8_t>* bytes);

  private:
    int FindProviderPrinter(const std::string& receiver, const char* printer) const;
    static bool BelongsTo(const std::string& receiver, uint32_t type, bool isProvider);
    bool IsProviderReceiver(const std::string& receiver) const;

    void OnInitialize(const Incoming& in, const PeerRequest& r, Reaction* out);
    void OnResolve(const Incoming& in, const PreparedRequest& r, Reaction* out);
    void OnDeviceId(const PreparedRequest& r, Reaction* out);
    void OnChannels(const PreparedRequest& r, Reaction* out);
    void OnStatus(const PreparedRequest& r, Reaction* out);
    void OnSend(const Incoming& in, const PreparedRequest& r, Reaction* out);
    void OnSetTrapPort(const Incoming& in, const PreparedRequest& r, Reaction* out);
    void OnGetTrapPort(const Incoming& in, const PreparedRequest& r, Reaction* out);

    const Printers& m_printers;
    ChannelRoutes& m_routes;
    const int32_t m_initializeResult;
    const int32_t m_unknownPrinterResult;
    std::atomic<bool> m_booting{false};
};

// The 8-byte answer of `type` with `result`, whatever the type's rules.
std::vector<uint8_t> ResultOnlyAnswer(uint32_t type, int32_t result);

}  // namespace zirovu::sim
