// Helpers of the transport tests: process-unique receiver names, the peer
// process, a log of what a transport callback received, trace polling and
// stdout capture.
//
// Thread safety: CallbackLog may be fed from any thread (it is the callback
// of endpoints and requesters); everything else belongs to the test thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "LaunchedProcess.h"
#include "TraceCapture.h"
#include "TransportTypes.h"

namespace zirovu::test {

// tag + this process's id in hex: unique among the test processes that run
// at the same time. At most 31 characters for tags of up to 23.
std::string UniqueName(const std::string& tag);

// Payload bytes that tell packets apart: seed, seed+1, ...
std::vector<uint8_t> Bytes(size_t n, uint8_t seed);

// transport_peer.exe, started for one test and gone after it.
class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { Kill(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts "transport_peer <mode> <receiver> ... [extra]" and waits until
    // it says it is ready. Returns true iff it did within 20 s.
    bool Start(const std::string& mode, const std::string& receiver,
               const std::vector<std::string>& extra = {});
    // Terminates it (if running) and waits for its end.
    void Kill() { m_process.Kill(9, 20000); }

  private:
    LaunchedProcess m_process;
};

// Everything a TransportCallback was given, copied, in arrival order.
class CallbackLog {
  public:
    struct Entry {
        int32_t handlerKind;  // HandlerKind
        int32_t status;       // SendResult status, RequestResult result
        uint32_t kind;        // packet kind (received, sent, answer)
        uint32_t id;
        uint32_t userId;   // RequestResult, AnswerPacket
        std::string peer;  // from (received, answer) or to (sent)
        std::vector<uint8_t> data;
    };

    // The endpoint whose packets the log takes (it frees them). Packets are
    // taken (result 1) unless keep says otherwise.
    explicit CallbackLog(CComEndpoint* owner = nullptr) : m_owner(owner) {}
    void SetOwner(CComEndpoint* owner) { m_owner = owner; }
    void SetKeep(std::function<bool(uint32_t kind)> keep) { m_keep = std::move(keep); }

    static int32_t Callback(int32_t kind, void* record, void* self);

    // Waits until at least n entries of handlerKind arrived; true iff so
    // within timeoutMs.
    bool WaitFor(int32_t handlerKind, size_t n, DWORD timeoutMs = 20000);
    std::vector<Entry> Of(int32_t handlerKind);
    size_t Count(int32_t handlerKind);

  private:
    int32_t Add(int32_t handlerKind, void* record);

    CComEndpoint* m_owner;
    std::function<bool(uint32_t)> m_keep;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Returns true iff a trace text containing part appears within timeoutMs.
bool WaitForTrace(const TraceCapture& trace, const std::string& part, DWORD timeoutMs = 20000);
// The same for a line of the transport, which writes every line under the
// module name "CRequester"; 0 looks once.
bool WaitForTransportTrace(const TraceCapture& trace, const std::string& part,
                           DWORD timeoutMs = 20000);

// Polls until condition() holds; true iff within timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 20000);

// Redirects this process's standard output into a file while it lives.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Ends the redirection (once) and returns what was written.
    std::string Finish();

  private:
    std::string m_path;
    int m_saved = -1;
    std::string m_text;
};

}  // namespace zirovu::test
