// One printer reached by several backends at once (for instance IPP for the
// device ID and status, SNMP for traps, a raw socket for the data channel):
// each part says what it serves ("for": deviceId, status, channels, traps;
// all when it says nothing), and the composite routes each operation to the
// part that serves it. A channel belongs to the first part that serves
// channels and offers it; its sends and its stream go there, and its status
// too unless another part serves the status; the modes of every part that
// knows the channel add up. Events of every part reach
// the core unchanged.
//
// Thread safety: as the parts; the routing table is fixed at construction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"

namespace zirovu::core {

class CompositeBackend : public PrinterBackend {
  public:
    struct Part {
        std::unique_ptr<PrinterBackend> backend;
        bool deviceId = true, status = true, channels = true, traps = true;
    };

    explicit CompositeBackend(std::vector<Part> parts);

    void Start(BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "composite"; }
    std::vector<ChannelOffer> Channels() const override;
    void GetDeviceId(uint32_t timeoutMs, BytesDone done) override;
    void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) override;
    void Send(StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
              SendDone done) override;
    void CloseStream(StreamId stream) override;
    void PauseStream(StreamId stream) override;
    void ResumeStream(StreamId stream) override;
    bool PausesStreams() const override;
    void SetTrapInterest(const TrapInterest& interest) override;
    TrapPortInfo TrapPort(uint32_t trapType) const override;
    bool FixedTrapPortRecords(std::vector<std::vector<uint8_t>>* records) const override;
    std::string Describe() const override;

  private:
    // The part that owns channel `chan`; null when none.
    PrinterBackend* OwnerOf(uint32_t chan) const;

    std::vector<Part> m_parts;
};

}  // namespace zirovu::core
