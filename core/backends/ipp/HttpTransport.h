// HttpTransport: POSTs of application/ipp bodies over HTTP/1.1 through
// WinHTTP in asynchronous mode, shared by every IPP printer of the process.
//
// No thread waits for a printer: WinHTTP calls back as each step of a call
// completes (connect and send, headers, each block of the body), and one
// thread-pool timer checks the deadlines of all calls every few tens of
// milliseconds. A call whose deadline passes completes with kTimedOut at
// once, whatever WinHTTP does afterwards (its own time-outs are set too,
// including the receive-response time-out, which Wine needs to give up on a
// server that accepts and never answers).
//
// Thread safety: every method from any thread. `done` runs exactly once,
// on a WinHTTP or thread-pool thread or, for a call that fails before it
// reaches the network, on the caller's thread before Post returns; no lock
// of the transport is held while it runs.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/PrinterBackend.h"

namespace zirovu::ipp {

struct HttpTarget {
    std::string host;
    uint16_t port = 631;
    std::string path;
    // false: a 3xx answer ends the call with kProtocolError instead of
    // WinHTTP posting to wherever its Location points.
    bool followRedirects = false;
    // HTTP over TLS (WinHTTP's, with the certificate checked as Windows
    // checks it), with the checks that `securityFlags` (SECURITY_FLAG_IGNORE_)
    // leave out; when `trustedSha1` (40 upper-case hex digits) is set, the
    // server's certificate must be that one, whoever issued it.
    bool secure = false;
    uint32_t securityFlags = 0;
    std::string trustedSha1;
};

struct HttpReply {
    core::BackendResult result = core::BackendResult::kOk;
    uint32_t httpStatus = 0;
    std::vector<uint8_t> body;
    std::string error;  // what went wrong, for traces and Describe
};

class HttpTransport {
  public:
    using Done = std::function<void(HttpReply)>;

    // Bodies longer than this are refused (kProtocolError).
    static constexpr size_t kMaxBody = 1u << 20;

    // The process's transport. It lives as long as the process: WinHTTP may
    // still call back for a closed request after its last user has gone.
    static HttpTransport& Instance();

    // A ticket for one call: give it to Post, and to Cancel to end the call.
    uint64_t NewTicket() { return ++m_nextTicket; }
    void Post(uint64_t ticket, const HttpTarget& target, std::vector<uint8_t> body,
              uint32_t timeoutMs, Done done);
    // Completes the call with kStopped unless it has completed already.
    void Cancel(uint64_t ticket);

    // Calls whose WinHTTP handles are not closed yet (for tests and benches).
    size_t Open() const;

    // The core-wide bound of calls in flight. Under Wine each call that
    // waits for a printer holds a thread of WinHTTP (about 0.5 MB with its
    // stack) until it ends, so printers that never answer must not gather
    // calls without end, whatever their number. Admit takes a place for a
    // call of a printer: one that has no call in flight (`printerIdle`)
    // always gets one, so that a printer that answers is never refused for
    // others that do not; any other gets one only below the bound. Every
    // admitted call gives its place back with Release when it has ended.
    static constexpr size_t kDefaultMaxAdmitted = 64;
    bool Admit(bool printerIdle);
    void Release();
    // 0: no bound beyond the printers' own.
    void SetMaxAdmitted(size_t n);
    size_t MaxAdmitted() const;
    size_t Admitted() const;

  private:
    struct Call;

    HttpTransport();
    ~HttpTransport() = delete;

    static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                                  DWORD length);
    static void CALLBACK OnSweep(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER);
    void Step(const std::shared_ptr<Call>& call, DWORD status, void* info, DWORD length);
    void Finish(const std::shared_ptr<Call>& call, core::BackendResult result,
                const std::string& error);
    std::shared_ptr<Call> Find(uint64_t ticket) const;
    void Forget(uint64_t ticket);

    HINTERNET m_session = nullptr;
    PTP_TIMER m_sweeper = nullptr;
    std::atomic<uint64_t> m_nextTicket{0};
    mutable std::mutex m_mutex;
    std::map<uint64_t, std::shared_ptr<Call>> m_calls;
    size_t m_admitted = 0;
    size_t m_maxAdmitted = kDefaultMaxAdmitted;
};

}  // namespace zirovu::ipp
