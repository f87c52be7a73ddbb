// SnmpBackend: a printer reached by SNMP v1 or v2c, "snmp://[community@]host[:port]".
//
//   device ID  the PWG ppmPrinterIEEE1284DeviceId, else one made of
//              hrDeviceDescr ("MFG:<first word>;MDL:<rest>;DES:<all>;")
//   status     hrDeviceStatus, hrPrinterStatus, hrPrinterDetectedErrorState
//              and the rows of prtAlertTable, as the published status block
//   traps 101  state changes found by polling at the interest's interval
//   traps 102  v1 traps, SNMPv2 notifications and informs received on the
//              trap port from the printer's address
//
// Options: "version" ("1" or "2c", default "2c"), "timeout" (ms one attempt
// of a request waits for its answer, default 3000), "retries" (attempts after
// the first, default 1): a request to a silent printer ends after
// timeout x (1 + retries), or sooner when the caller's time-out is shorter;
// "pollInterval" (ms, default 10000), "trapPort" (default 162),
// "trapAddress" (address the trap port is bound to, default 0.0.0.0),
// "trapRate"/"trapBurst" (traps a second and at once from the printer,
// default 50/100), "maxAlerts" (alert rows read, default 32), "channel"
// (the status channel's number, default 3), "lookupTimeout" (ms a host name
// lookup may take, default 5000; it runs off the caller's thread, see
// HostAddress).
//
// Every printer shares the process's SnmpClient socket, its NetLoop thread
// and one TrapListener per trap port: a printer costs a few hundred bytes and
// a timer, never a thread or a socket.
//
// Thread safety: as PrinterBackend.
#pragma once

#include <memory>
#include <string>

#include "core/backend/BackendFactory.h"
#include "core/backend/BackendSettings.h"
#include "core/backend/PrinterBackend.h"

namespace zirovu::snmp {

class SnmpBackend : public core::PrinterBackend {
  public:
    // Null with *error for a bad URI or option.
    static std::unique_ptr<core::PrinterBackend> Create(const core::BackendSettings& settings,
                                                        std::string* error);
    // Registers the maker for "snmp".
    static void Register(core::BackendFactory& factory);

    ~SnmpBackend() override;

    void Start(core::BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "snmp"; }
    std::vector<core::ChannelOffer> Channels() const override;
    void GetDeviceId(uint32_t timeoutMs, BytesDone done) override;
    void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) override;
    void Send(core::StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
              SendDone done) override;
    void CloseStream(core::StreamId stream) override;
    void SetTrapInterest(const core::TrapInterest& interest) override;
    core::TrapPortInfo TrapPort(uint32_t trapType) const override;
    std::string Describe() const override;

    struct Impl;

  private:
    explicit SnmpBackend(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zirovu::snmp
