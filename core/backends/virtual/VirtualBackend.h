// A virtual printer behind the backend interface: it answers from its
// configuration (device ID, channels and their status bytes, what it sends
// back for written data, configured trap-port records and traps), and what
// the control commands change while it runs (statuses, the send behaviour,
// traps raised on demand). Answers may come late ("latencyMs"), from the
// shared timer thread of all virtual printers, never from a thread per
// printer.
//
// Registered in the backend factory under the scheme "virtual"
// (RegisterVirtualBackend); its settings' options are the members of
// VirtualPrinterConfig.h, objects and arrays as their JSON text.
//
// Thread safety: every method may be called from any thread between Start
// and Stop; the changeable parts are guarded by the printer's own lock,
// which is never held while calling the core.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/BackendFactory.h"
#include "core/backend/PrinterBackend.h"
#include "core/backends/virtual/VirtualPrinterConfig.h"

namespace zirovu::core {

class VirtualBackend : public PrinterBackend {
  public:
    explicit VirtualBackend(VirtualPrinterConfig config, std::string uri = "virtual://");
    ~VirtualBackend() override;

    void Start(BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "virtual"; }
    // A latency that blocks the caller is the one way a virtual printer waits.
    bool CallsReturnAtOnce() const override {
        return !(m_config.blocksCaller && m_config.latencyMs > 0);
    }
    std::vector<ChannelOffer> Channels() const override;
    void GetDeviceId(uint32_t timeoutMs, BytesDone done) override;
    void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) override;
    void Send(StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
              SendDone done) override;
    void CloseStream(StreamId stream) override;
    void SetTrapInterest(const TrapInterest& interest) override;
    TrapPortInfo TrapPort(uint32_t trapType) const override;
    bool FixedTrapPortRecords(std::vector<std::vector<uint8_t>>* records) const override;
    std::string Describe() const override;

    // --- What the simulator's control commands change ---
    // Returns true iff the channel exists and now has these status bytes.
    bool SetStatus(uint32_t chan, const std::vector<uint8_t>& status);
    void SetSendBehaviour(SendBehaviour behaviour, const std::vector<uint8_t>& reply);
    // Raises the configured traps (of one type, 0 all). Returns how many
    // configured traps were raised.
    int RaiseConfiguredTraps(uint32_t trapType);
    const std::vector<TrapConfig>& Traps() const { return m_config.traps; }

    // What the printer sends back for `data` written to it. Returns true iff
    // it answers at all; the answer goes to *reply.
    bool ReplyFor(const uint8_t* data, size_t length, std::vector<uint8_t>* reply) const;

  private:
    struct Life;
    // Tells the core of one configured trap (nothing once stopped).
    void RaiseOne(const TrapConfig& trap);
    // Runs `task` now or after the configured latency (capped by the
    // time-out unless timeouts are ignored); `late` runs instead when the
    // time-out comes first.
    void Later(uint32_t timeoutMs, std::function<void()> task, std::function<void()> late);
    static void SchedulePeriodic(std::weak_ptr<Life> life, TrapConfig trap);

    VirtualPrinterConfig m_config;  // channels, send and sendReply are guarded by m_lock
    const std::string m_uri;
    mutable std::mutex m_lock;
    TrapInterest m_interest;  // guarded by m_lock
    std::shared_ptr<Life> m_life;
    std::atomic<uint64_t> m_requests{0};
};

// Registers the "virtual" scheme.
void RegisterVirtualBackend(BackendFactory* factory);

}  // namespace zirovu::core
