// RawSocketBackend: a printer's raw TCP port, "socket://host[:9100]".
//
// Channel 2 is the printer's byte stream both ways: a client's sends are
// written to a connection of its own (one per StreamId, opened on the first
// send), and what the printer sends back on it arrives through
// BackendEvents::OnStreamData for that stream. When the connection ends
// (refused, reset, closed by the printer, a connect, write or idle
// time-out) the stream gets OnStreamData with the end result once, and
// every later send kBroken until the client closes the stream; the next send
// on a new stream connects again. While the core pauses a stream its socket
// is not read, so a printer that sends faster than the client takes is held
// back by TCP and loses nothing.
//
// With the option "pjl" true, GetStatus asks "@PJL INFO STATUS" on a short
// connection of its own and answers the published status (QXSOURCE_PJL);
// while traps are wanted one more connection turns on "@PJL USTATUS
// DEVICE=ON" and makes each unsolicited status a trap 102 (and a 101 when
// ONLINE= or the state changes); it reconnects after a pause when it ends.
//
// Options: "connectTimeout" (ms, 5000), "writeTimeout" (ms, for a send
// without a time-out, 10000), "idleTimeout" (ms, 300000; 0 none),
// "maxQueued" (bytes queued per stream, 4194304), "pjl" (false), "channel" (2),
// "lookupTimeout" (ms a host name lookup may take, 5000; it runs off the
// caller's thread, see HostAddress), "statusTimeout" (ms a PJL status query
// may take, within the caller's time-out, 5000).
//
// All streams of all printers share the NetLoop's thread and completion
// port: a stream costs a socket and its buffers, never a thread.
//
// Thread safety: as PrinterBackend.
#pragma once

#include <memory>
#include <string>

#include "core/backend/BackendFactory.h"
#include "core/backend/BackendSettings.h"
#include "core/backend/PrinterBackend.h"

namespace zirovu::sock {

class RawSocketBackend : public core::PrinterBackend {
  public:
    static std::unique_ptr<core::PrinterBackend> Create(const core::BackendSettings& settings,
                                                        std::string* error);
    // Registers the maker for "socket".
    static void Register(core::BackendFactory& factory);

    ~RawSocketBackend() override;

    void Start(core::BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "socket"; }
    std::vector<core::ChannelOffer> Channels() const override;
    void GetDeviceId(uint32_t timeoutMs, BytesDone done) override;
    void GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) override;
    void Send(core::StreamId stream, uint32_t chan, std::vector<uint8_t> data, uint32_t timeoutMs,
              SendDone done) override;
    void CloseStream(core::StreamId stream) override;
    void PauseStream(core::StreamId stream) override;
    void ResumeStream(core::StreamId stream) override;
    bool PausesStreams() const override { return true; }
    void SetTrapInterest(const core::TrapInterest& interest) override;
    core::TrapPortInfo TrapPort(uint32_t trapType) const override;
    std::string Describe() const override;

    struct Impl;

  private:
    explicit RawSocketBackend(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zirovu::sock
