// One printer of the simulator: what the configuration says about it, plus
// what the control channel changes while it runs (channel statuses, the way
// it answers sent data).
//
// Thread safety: every method may be called from any thread; the changeable
// parts are guarded by the printer's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CPeerPacketWriter.h"
#include "SimulatorConfig.h"

namespace zirovu::sim {

class VirtualPrinter {
  public:
    explicit VirtualPrinter(PrinterConfig config);

    const std::string& Name() const { return m_config.name; }
    const std::string& Port() const { return m_config.port; }
    const std::string& IpxName() const { return m_config.ipxName; }
    const std::string& Provider() const { return m_config.provider; }
    const std::string& ProviderPrinter() const { return m_config.providerPrinter; }
    const std::vector<uint8_t>& DeviceId() const { return m_config.deviceId; }
    const std::vector<TrapConfig>& Traps() const { return m_config.traps; }
    bool HasTrapPortRecords() const { return m_config.hasTrapPorts; }
    const std::vector<std::vector<uint8_t>>& TrapPortRecords() const { return m_config.trapPorts; }

    // Returns true iff `name` is this printer's Windows name, port, IPX name
    // or provider printer name (letter case ignored): how the control
    // commands name a printer.
    bool IsNamed(const std::string& name) const;

    // The channel records of the MSG_GET_AVAILABLE_CHANNEL answer.
    std::vector<PeerChannelRecord> ChannelRecords() const;
    // Returns true iff the printer has channel `chan` (its mode to *mode).
    bool HasChannel(uint32_t chan, uint16_t* mode = nullptr) const;

    // Returns true iff the channel exists; its status bytes go to *status.
    bool Status(uint32_t chan, std::vector<uint8_t>* status) const;
    // Returns true iff the channel exists and now has these status bytes.
    bool SetStatus(uint32_t chan, const std::vector<uint8_t>& status);

    // What the printer sends back for `data` written to it. Returns true iff
    // it answers at all; the answer goes to *reply.
    bool ReplyFor(const uint8_t* data, size_t length, std::vector<uint8_t>* reply) const;
    void SetSendBehaviour(SendBehaviour behaviour, const std::vector<uint8_t>& reply);

  private:
    PrinterConfig m_config;  // channels, send and sendReply are guarded by m_lock
    mutable std::mutex m_lock;
};

}  // namespace zirovu::sim
