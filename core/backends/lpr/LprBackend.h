// LprBackend: a printer's line printer daemon, "lpd://host[:515]/queue"
// (RFC 1179), kind "lpr": what a Standard TCP/IP port set to LPR prints to.
//
// Channel 2 (send, status) takes print jobs: a stream's sends make one
// job. The protocol gives each file's byte count before its bytes, and BSD
// lpd and most printers read exactly that count (a stream of unknown length
// is an LPRng extension a client cannot ask for), so a job is kept whole
// until it ends: the sends go into a temporary file (SpoolFile). The core
// does not hear VQXCloseChannel (opening and closing a channel are the
// library's own bookkeeping), so a job ends when no send has come on its
// stream for "jobIdleTimeout" (5 s), or at once when the stream closes (the
// client releases the library or its process ends). A send after that
// starts the stream's next job. A job is then sent as RFC 1179 has it:
// "receive job", the data file ("dfA<nnn><host>", print format `format`)
// with its count, then the control file (H host, P user, J and N job name,
// the print line, U), each acknowledged by the daemon.
//
// The first send of a stream asks the daemon whether it takes jobs for the
// queue ("receive job" and its acknowledgement, then nothing more): a queue
// the daemon refuses gives that send and every later one of the stream
// kNotSupported, a daemon that cannot be reached kUnreachable or kTimedOut,
// so that an application learns at once that its job cannot print. A job
// whose delivery fails after it ended (the daemon closed the
// connection mid-job, refused a file, did not answer in time) is kept and
// sent again from the start, after 1 s, then twice as long each time up to
// 60 s, until it is accepted; jobs go out one at a time in the order they
// ended. While jobs wait, the status says how many and why.
// A job still waiting when the backend stops is given up, with a trace
// line that names it and its size.
//
// GetStatus asks the queue state ("send queue state", short by default) and
// answers the published status block (QXSOURCE_LPD): idle, processing while
// jobs are listed, stopped and paused when printing is disabled; a queue
// the daemon does not know gives kNotSupported.
//
// Every connection comes from a local port 721-731, as the RFC requires and
// BSD lpd checks, tried in turn; where the system does not allow those (a
// process without the right) or all are taken, from any port (traced).
//
// Options: "queue" (instead of the URI's path), "user" ("zirovu"),
// "jobName" ("zIROVU"), "hostName" (this machine's name), "format" ("l"),
// "queueState" ("short" or "long"), "connectTimeout" (ms, 5000),
// "timeout" (ms for each acknowledgement and write, 30000),
// "reservedPorts" (true), "maxJobs" (jobs open or waiting, 64; beyond it a
// new job's first send gets kLimit), "maxJobBytes" (0: no limit but the
// disk's; beyond it kLimit), "retryInterval" (ms, 1000), "jobIdleTimeout"
// (ms, 5000; 0: a job ends only with its stream), "channel" (2).
//
// Thread safety: as PrinterBackend. All I/O runs on the NetLoop.
#pragma once

#include <memory>
#include <string>

#include "core/backend/BackendFactory.h"
#include "core/backend/BackendSettings.h"
#include "core/backend/PrinterBackend.h"

namespace zirovu::lpr {

class LprBackend : public core::PrinterBackend {
  public:
    static std::unique_ptr<core::PrinterBackend> Create(const core::BackendSettings& settings,
                                                        std::string* error);
    // Registers the maker for "lpd".
    static void Register(core::BackendFactory& factory);

    ~LprBackend() override;

    void Start(core::BackendEvents* events) override;
    void Stop() override;
    const char* Kind() const override { return "lpr"; }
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
    explicit LprBackend(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zirovu::lpr
