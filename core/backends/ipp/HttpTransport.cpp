/*
 * Runs each HTTP call as a chain of WinHTTP callbacks. Post enters the call in `m_calls` under its
 * ticket and sends it; OnStatus gets the ticket back as the callback context, finds the call and
 * hands it to Step, which starts the next operation. Success, failure, Cancel and the deadline
 * sweep all end in Finish, where the first to arrive decides the result. `m_mutex` guards the
 * table and the admission counters, while each call has its own lock for its handles and reply. A
 * finished call stays in the table until WinHTTP reports its request handle closed.
 */
#include "core/backends/ipp/HttpTransport.h"

#include <wincrypt.h>

#include <cstdio>

#include "common/Trace.h"
#include "core/backends/netio/NetTrace.h"

QX_TRACE_SOURCE("HttpTransport");

namespace zirovu::ipp {

using core::BackendResult;

namespace {

// Also the usual delay with which a passed deadline is noticed, plus the timer's tolerance of 5
// ms.
constexpr DWORD kSweepMs = 20;

// Turns each byte into one wide character without decoding, which is right for ASCII hosts and
// paths.
std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

bool IsTlsFailure(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return true;
        default:
            return false;
    }
}

// What failed, in words: a refused certificate is named as such.
std::string ErrorText(const char* step, DWORD error) {
    // The step is left out here, because a TLS failure can surface at the send, at the receive or
    // as an asynchronous error.
    if (IsTlsFailure(error))
        return std::string("TLS: the printer's certificate or secure channel was refused (error ") +
               std::to_string(error) + ")";
    return std::string(step) + std::to_string(error);
}

// Gives upper-case hex without separators, the form `trustedSha1` has, so that the two compare as
// plain strings. A failure gives "", which equals no set thumbprint.
std::string Sha1Of(const CERT_CONTEXT* cert) {
    BYTE hash[20];
    DWORD n = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &n)) return "";
    std::string hex;
    // Two digits and the terminating null that snprintf writes.
    char digits[3];
    for (DWORD i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", hash[i]);
        hex += digits;
    }
    return hex;
}

// Sorts Windows errors into the few results callers act on. TLS failures count as unreachable, and
// a code not listed, 0 included, becomes kProtocolError.
BackendResult ResultOf(DWORD error) {
    if (IsTlsFailure(error)) return BackendResult::kUnreachable;
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNREFUSED:
            return BackendResult::kUnreachable;
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return BackendResult::kTimedOut;
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return BackendResult::kStopped;
        default:
            return BackendResult::kProtocolError;
    }
}

// The Location header of an answer, cut for traces; "" when it has none.
std::string Location(HINTERNET request) {
    wchar_t text[256];
    DWORD size = sizeof text;
    // A header that does not fit in the buffer makes the query fail too, so it is reported as ""
    // like a missing one.
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, text,
                             &size, WINHTTP_NO_HEADER_INDEX))
        return std::string();
    std::string narrow;
    // On success `size` is in bytes and leaves out the terminating null: 40 bytes are 20
    // characters. Characters outside printable ASCII become '?', which keeps control characters
    // out of the trace.
    for (DWORD i = 0; i < size / sizeof(wchar_t); ++i)
        narrow += text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?';
    return narrow;
}

}  // namespace

// State of one call, shared by the table and whoever is working on it. WinHTTP reads `body` and
// writes `buffer` while an operation is pending, so the table's reference has to last until the
// request handle has closed, even after `done` has run.
struct HttpTransport::Call {
    uint64_t ticket = 0;
    std::string origin;  // host:port/path, for traces
    ULONGLONG deadline = 0;
    std::vector<uint8_t> body;
    Done done;
    // Held while the call's handles are used, so that a deadline or a
    // cancel closes them only between two WinHTTP calls.
    std::recursive_mutex lock;
    // Read and written under `lock`. It makes late callbacks and a second Finish do nothing.
    bool finished = false;
    std::atomic<bool> closed{false};  // `finished` for the sweeper, read without the lock
    HINTERNET connect = nullptr;
    HINTERNET request = nullptr;
    HttpReply reply;
    std::string trustedSha1;  // the one certificate accepted, when set
    uint8_t buffer[16384];
};

HttpTransport& HttpTransport::Instance() {
    static HttpTransport* instance = new HttpTransport();
    return *instance;
}

HttpTransport::HttpTransport() {
    m_session = WinHttpOpen(L"zirovu-core", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // The object is still usable without a session: Post then ends each call with kUnreachable.
    if (m_session == nullptr) {
        QXTRACE("WinHttpOpen failed: %lu", GetLastError());
    } else {
        // The HANDLES flag brings HANDLE_CLOSING, on which OnStatus forgets a call. Without it
        // finished calls would stay in the table until the sweeper dropped them.
        WinHttpSetStatusCallback(
            m_session, &HttpTransport::OnStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    }
    m_sweeper = CreateThreadpoolTimer(&HttpTransport::OnSweep, this, nullptr);
    if (m_sweeper != nullptr) {
        ULARGE_INTEGER due;
        // A negative due time is relative and counts units of 100 ns: 20 ms give -200000. The
        // timer then repeats with the same period.
        due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(kSweepMs) * 10000);
        FILETIME ft{due.LowPart, due.HighPart};
        SetThreadpoolTimer(m_sweeper, &ft, kSweepMs, 5);
    }
}

void HttpTransport::Post(uint64_t ticket, const HttpTarget& target, std::vector<uint8_t> body,
                         uint32_t timeoutMs, Done done) {
    auto call = std::make_shared<Call>();
    call->ticket = ticket;
    call->origin = target.host + ":" + std::to_string(target.port) + target.path;
    call->deadline = GetTickCount64() + timeoutMs;
    call->body = std::move(body);
    call->done = std::move(done);
    {
        // Entered before any WinHTTP work starts, since callbacks and Cancel reach the call only
        // through its ticket.
        std::lock_guard<std::mutex> g(m_mutex);
        m_calls[ticket] = call;
    }
    // The lock is recursive because WinHTTP may call back on this very thread during the send, and
    // Step takes it again.
    std::unique_lock<std::recursive_mutex> g(call->lock);
    if (m_session == nullptr) {
        // Released before Finish here and on the other error paths: Finish takes the lock again
        // for itself, but an outer hold would last through the closing of the handles and through
        // `done`.
        g.unlock();
        Finish(call, BackendResult::kUnreachable, "no WinHTTP session");
        return;
    }
    call->connect = WinHttpConnect(m_session, Widen(target.host).c_str(), target.port, 0);
    if (call->connect != nullptr) {
        call->request = WinHttpOpenRequest(
            call->connect, L"POST", Widen(target.path).c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
    }
    // Set before the send, because the TLS handshake takes place during it.
    if (call->request != nullptr && target.secure && target.securityFlags != 0) {
        DWORD flags = target.securityFlags;
        WinHttpSetOption(call->request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    call->trustedSha1 = target.trustedSha1;
    if (call->request == nullptr) {
        // Read first, before other calls can overwrite the thread's last error.
        const DWORD e = GetLastError();
        g.unlock();
        Finish(call, BackendResult::kUnreachable, "cannot open request: " + std::to_string(e));
        return;
    }
    // A fresh connection per call. On a kept-alive connection WinHTTP (Wine
    // 8) writes the headers and the IPP body as two segments, and the body
    // waits for the server's delayed ACK: 44 ms per call against
    // ippeveprinter and cupsd, 2-4 ms with a new connection each time.
    DWORD features = WINHTTP_DISABLE_KEEP_ALIVE;
    if (!target.followRedirects) {
        features |= WINHTTP_DISABLE_REDIRECTS;
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(call->request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }
    WinHttpSetOption(call->request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    const int t = static_cast<int>(timeoutMs);
    // Each of the four phases gets the full time, so together they could take longer than
    // `timeoutMs`. The total is bounded by `deadline` and the sweeper.
    WinHttpSetTimeouts(call->request, t, t, t, t);
    DWORD responseTimeout = timeoutMs;
    WinHttpSetOption(call->request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);
    // Tickets from NewTicket start at 1, which leaves 0 to mean a handle without a call in
    // OnStatus. Setting the context before the send gives HANDLE_CLOSING a ticket even when the
    // send fails.
    DWORD_PTR context = static_cast<DWORD_PTR>(ticket);
    WinHttpSetOption(call->request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    const DWORD size = static_cast<DWORD>(call->body.size());
    // The length -1 lets WinHTTP measure the header text. The body is passed by pointer, not
    // copied here, so it has to stay in `call` until the send completes.
    if (!WinHttpSendRequest(call->request, L"Content-Type: application/ipp\r\n",
                            static_cast<DWORD>(-1L), call->body.data(), size, size, context)) {
        const DWORD e = GetLastError();
        g.unlock();
        Finish(call, ResultOf(e), ErrorText("send failed: ", e));
    }
}

void HttpTransport::Cancel(uint64_t ticket) {
    // A ticket that is no longer in the table is ignored, and Finish ignores a call that has
    // already ended.
    if (auto call = Find(ticket)) Finish(call, BackendResult::kStopped, "cancelled");
}

size_t HttpTransport::Open() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_calls.size();
}

bool HttpTransport::Admit(bool printerIdle) {
    std::lock_guard<std::mutex> g(m_mutex);
    // With a bound of 64 and 64 calls admitted, a busy printer is refused while an idle one gets
    // in and makes it 65. So `m_admitted` may exceed the bound.
    if (!printerIdle && m_maxAdmitted != 0 && m_admitted >= m_maxAdmitted) return false;
    ++m_admitted;
    return true;
}

void HttpTransport::Release() {
    std::lock_guard<std::mutex> g(m_mutex);
    // Stops at 0, since the unsigned counter would otherwise wrap to a huge value and refuse the
    // calls of busy printers.
    if (m_admitted > 0) --m_admitted;
}

// Lowering the bound ends no call. Busy printers are refused until enough places have come back.
void HttpTransport::SetMaxAdmitted(size_t n) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_maxAdmitted = n;
}

size_t HttpTransport::MaxAdmitted() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_maxAdmitted;
}

size_t HttpTransport::Admitted() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_admitted;
}

// Returns a shared reference, so the call outlives a Forget on another thread while the caller
// still works on it. `m_mutex` is free again before the caller takes the call's lock.
std::shared_ptr<HttpTransport::Call> HttpTransport::Find(uint64_t ticket) const {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_calls.find(ticket);
    return it == m_calls.end() ? nullptr : it->second;
}

void HttpTransport::Forget(uint64_t ticket) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_calls.erase(ticket);
}

void CALLBACK HttpTransport::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info,
                                      DWORD length) {
    if (context == 0) return;  // the connect handles carry no ticket
    HttpTransport& self = Instance();
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The request handle's last callback: the call's memory may go.
        self.Forget(static_cast<uint64_t>(context));
        return;
    }
    // A callback for a ticket that has been forgotten finds nothing and is dropped.
    if (auto call = self.Find(static_cast<uint64_t>(context)))
        self.Step(call, status, info, length);
}

// Moves a call on by one completed operation: request sent, then headers, then data available and
// block read in turns. Cases that `break` go on to ask for more body at the end; those that
// `return` have started another operation or ended the call.
void HttpTransport::Step(const std::shared_ptr<Call>& call, DWORD status, void* info,
                         DWORD length) {
    std::unique_lock<std::recursive_mutex> g(call->lock);
    if (call->finished) return;
    HINTERNET r = call->request;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (!WinHttpReceiveResponse(r, nullptr)) {
                const DWORD e = GetLastError();
                g.unlock();
                Finish(call, ResultOf(e), ErrorText("receive failed: ", e));
            }
            return;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
            // If the query fails, `code` should stay 0 and the test for 200 below ends the call.
            DWORD code = 0, size = sizeof code;
            WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                                WINHTTP_NO_HEADER_INDEX);
            call->reply.httpStatus = code;
            if (!call->trustedSha1.empty()) {
                // The chain was not checked: the certificate itself must be
                // the one the printer's entry names.
                const CERT_CONTEXT* cert = nullptr;
                DWORD certSize = sizeof cert;
                // Stays empty when the certificate cannot be read. That differs from any set
                // thumbprint, so the call is refused and the message shows "?".
                std::string seen;
                if (WinHttpQueryOption(r, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &certSize) &&
                    cert != nullptr) {
                    seen = Sha1Of(cert);
                    CertFreeCertificateContext(cert);
                }
                if (seen != call->trustedSha1) {
                    g.unlock();
                    Finish(call, BackendResult::kUnreachable,
                           "TLS: the printer's certificate " + (seen.empty() ? "?" : seen) +
                               " is not the trusted " + call->trustedSha1);
                    return;
                }
            }
            if (code >= 300 && code < 400) {
                // Only here when redirects are not followed.
                const std::string to = Location(r);
                g.unlock();
                Finish(call, BackendResult::kProtocolError,
                       "redirect refused: HTTP " + std::to_string(code) + " to \"" + to +
                           "\" (followRedirects is off)");
                return;
            }
            if (code != 200) {
                g.unlock();
                Finish(call, BackendResult::kProtocolError, "HTTP status " + std::to_string(code));
                return;
            }
            break;
        }
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
            // Zero bytes available is how WinHTTP reports the end of the body.
            const DWORD available = info != nullptr ? *static_cast<DWORD*>(info) : 0;
            if (available == 0) {
                g.unlock();
                Finish(call, BackendResult::kOk, "");
                return;
            }
            // Checked before reading, so the stored body stays within kMaxBody. With 1,040,000
            // bytes held and 10,000 more available the sum passes 1,048,576 and the call ends; a
            // body of exactly the limit is accepted.
            if (call->reply.body.size() + available > kMaxBody) {
                g.unlock();
                Finish(call, BackendResult::kProtocolError, "answer longer than the limit");
                return;
            }
            // Takes at most one buffer per turn: of 40,000 available bytes 16,384 are read, and
            // the next query reports what is left.
            const DWORD chunk = available < sizeof call->buffer ? available : sizeof call->buffer;
            if (!WinHttpReadData(r, call->buffer, chunk, nullptr)) {
                const DWORD e = GetLastError();
                g.unlock();
                Finish(call, ResultOf(e), "read failed: " + std::to_string(e));
            }
            return;
        }
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            // For this status `length` is the number of bytes read, and 0 again means the end of
            // the body.
            if (length == 0) {
                g.unlock();
                Finish(call, BackendResult::kOk, "");
                return;
            }
            if (length > sizeof call->buffer) length = sizeof call->buffer;
            call->reply.body.insert(call->reply.body.end(), call->buffer, call->buffer + length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            // Without details the error is 0, which ResultOf turns into kProtocolError.
            const DWORD e = result != nullptr ? result->dwError : 0;
            g.unlock();
            Finish(call, ResultOf(e), ErrorText("WinHTTP error ", e));
            return;
        }
        default:
            return;
    }
    // After the headers and after each block: ask for more of the body.
    if (!WinHttpQueryDataAvailable(r, nullptr)) {
        const DWORD e = GetLastError();
        g.unlock();
        Finish(call, ResultOf(e), "query data failed: " + std::to_string(e));
    }
}

// The single end of every call. Whoever sets `finished` first takes the handles, the reply and
// `done`; a deadline that races with an answer returns at the check and changes nothing.
void HttpTransport::Finish(const std::shared_ptr<Call>& call, BackendResult result,
                           const std::string& error) {
    Done done;
    HttpReply reply;
    HINTERNET request = nullptr, connect = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(call->lock);
        if (call->finished) return;
        call->finished = true;
        call->closed = true;
        // Moved out so that what the callback captured is released when this function returns, not
        // when the table finally drops the call.
        done = std::move(call->done);
        reply = std::move(call->reply);
        reply.result = result;
        reply.error = error;
        // A partial body must not reach a parser. The HTTP status is kept for the caller.
        if (result != BackendResult::kOk) reply.body.clear();
        request = call->request;
        connect = call->connect;
        // Cleared so that the handles have one closer, this function.
        call->request = call->connect = nullptr;
    }
    // Closed outside the call's lock: a WinHTTP thread may be waiting for
    // it to report a step, which it will then find finished. Closing the
    // request ends its WinHTTP work and its HANDLE_CLOSING callback forgets
    // the call; without a request nothing will, so it is forgotten here.
    if (request != nullptr) {
        WinHttpCloseHandle(request);
    } else {
        Forget(call->ticket);
    }
    if (connect != nullptr) WinHttpCloseHandle(connect);
    // A stopped call was ended on purpose and is not traced as a failure.
    if (result != BackendResult::kOk && result != BackendResult::kStopped &&
        net::NetTrace::Admit(call->origin + ": " + core::BackendResultName(result))) {
        QXTRACE("call %llu to %s: %s (%s)", static_cast<unsigned long long>(call->ticket),
                call->origin.c_str(), core::BackendResultName(result), error.c_str());
    }
    // Runs last and without the locks taken here, so the callback may itself call Post or Cancel.
    if (done) done(std::move(reply));
}

void CALLBACK HttpTransport::OnSweep(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
    auto* t = static_cast<HttpTransport*>(self);
    const ULONGLONG now = GetTickCount64();
    // Late calls are gathered under `m_mutex` and finished after it is released: Finish may call
    // Forget, which takes the same non-recursive mutex.
    std::vector<std::shared_ptr<Call>> late;
    {
        std::lock_guard<std::mutex> g(t->m_mutex);
        for (auto it = t->m_calls.begin(); it != t->m_calls.end();) {
            Call& call = *it->second;
            // A finished call whose HANDLE_CLOSING never came is dropped
            // after a while, so that the table cannot grow.
            if (call.closed && now > call.deadline + 30000) {
                it = t->m_calls.erase(it);
                continue;
            }
            // Only `closed` is looked at, so the sweeper does not wait for a call's lock while it
            // holds the table.
            if (call.deadline <= now && !call.closed) late.push_back(it->second);
            ++it;
        }
    }
    for (auto& call : late) t->Finish(call, BackendResult::kTimedOut, "no answer in time");
}

}  // namespace zirovu::ipp
