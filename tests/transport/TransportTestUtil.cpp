/*
 * Starts the peer process, records what transport callbacks deliver and waits for results that
 * arrive on other threads. A test registers CallbackLog::Callback with the log itself as the user
 * pointer; Add copies each record into an Entry, frees the payload if the log takes it and wakes
 * WaitFor, after which Of returns copies to inspect. The mutex guards only the entries, so the
 * owner and the keep function must be set before callbacks can arrive. Trace helpers poll through
 * WaitUntil, while StdoutCapture swaps descriptor 1 until Finish restores it.
 */
#include "TransportTestUtil.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zirovu::test {

std::string UniqueName(const std::string& tag) {
    char pid[16];
    // A process id has at most 8 hex digits, so the buffer has room to spare; id 4660 gives
    // "1234".
    std::snprintf(pid, sizeof(pid), "%lX", ::GetCurrentProcessId());
    return tag + pid;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    // The cast wraps at 256, so seed 254 with n = 4 gives 254, 255, 0, 1.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

bool PeerProcess::Start(const std::string& mode, const std::string& receiver,
                        const std::vector<std::string>& extra) {
    Kill();
    // The counter gives each start its own event name, so two peers of one test process cannot
    // signal each other's event.
    static LONG counter = 0;
    char eventName[64];
    std::snprintf(eventName, sizeof(eventName), "Local\\zirovu-peer-%lu-%ld",
                  ::GetCurrentProcessId(), ::InterlockedIncrement(&counter));
    // Must exist before the peer runs: the peer only opens the event and skips the signal if it is
    // not there.
    ScopedHandle ready(::CreateEventA(nullptr, TRUE, FALSE, eventName));
    if (!ready) return false;

    char self[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string program(self, n);
    // The + 1 keeps the separator; without one, npos + 1 wraps to 0 and the bare program name
    // remains.
    program = program.substr(0, program.find_last_of("\\/") + 1) + "transport_peer.exe";
    // The peer reads these by position, so extra arguments have to follow the process id.
    std::vector<std::string> args = {mode, receiver, eventName,
                                     std::to_string(::GetCurrentProcessId())};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!m_process.Start(program, args)) return false;
    HANDLE handles[2] = {ready.Get(), m_process.Handle()};
    // Waiting on the process handle too ends the wait early when the peer exits without getting
    // ready, for example because its endpoint failed.
    return ::WaitForMultipleObjects(2, handles, FALSE, 20000) == WAIT_OBJECT_0;
}

int32_t CallbackLog::Callback(int32_t kind, void* record, void* self) {
    return static_cast<CallbackLog*>(self)->Add(kind, record);
}

int32_t CallbackLog::Add(int32_t handlerKind, void* record) {
    Entry e{handlerKind, 0, 0, 0, 0, {}, {}};
    int32_t result = 0;
    uint8_t* toFree = nullptr;
    switch (handlerKind) {
        case HANDLER_RECEIVED: {
            auto* p = static_cast<ReceivedPacket*>(record);
            e.kind = p->kind;
            e.id = p->id;
            e.peer = p->from;
            e.data.assign(p->data, p->data + p->length);
            // A kept packet gives result 0 and is not freed here; the entry has its own copy of
            // the bytes either way.
            if (!(m_keep && m_keep(p->kind))) {
                toFree = p->data;
                result = 1;
            }
            break;
        }
        case HANDLER_SENT: {
            auto* s = static_cast<SendResult*>(record);
            e.status = s->status;
            e.kind = s->kind;
            e.id = s->id;
            e.peer = s->to;
            e.data.assign(s->data, s->data + s->length);
            break;
        }
        case HANDLER_REQUEST: {
            auto* r = static_cast<RequestResult*>(record);
            e.status = r->result;
            e.id = r->id;
            e.userId = r->userId;
            break;
        }
        case HANDLER_ANSWER: {
            auto* a = static_cast<AnswerPacket*>(record);
            e.kind = a->kind;
            e.id = a->id;
            e.userId = a->userId;
            e.peer = a->from;
            e.data.assign(a->data, a->data + a->length);
            if (!(m_keep && m_keep(a->kind))) {
                toFree = a->data;
                result = 1;
            }
            break;
        }
        default:
            break;
    }
    // Done before the entry is published and outside the mutex, so a test woken by the entry finds
    // the log finished with that payload.
    if (toFree != nullptr && m_owner != nullptr) m_owner->FreeReceived(toFree);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(e));
    }
    m_changed.notify_all();
    return result;
}

bool CallbackLog::WaitFor(int32_t handlerKind, size_t n, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts from the start of the log, not from this call: to wait for a second packet, pass 2.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t count = 0;
        for (const Entry& e : m_entries) count += e.handlerKind == handlerKind;
        return count >= n;
    });
}

std::vector<CallbackLog::Entry> CallbackLog::Of(int32_t handlerKind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> out;
    for (const Entry& e : m_entries) {
        if (e.handlerKind == handlerKind) out.push_back(e);
    }
    return out;
}

size_t CallbackLog::Count(int32_t handlerKind) {
    return Of(handlerKind).size();
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction survives the wrap of the tick count: start 0xFFFFFFF0 and now 0x10
        // give 32 ms.
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(5);
    }
}

bool WaitForTrace(const TraceCapture& trace, const std::string& part, DWORD timeoutMs) {
    return WaitUntil([&] { return trace.Contains(part); }, timeoutMs);
}

bool WaitForTransportTrace(const TraceCapture& trace, const std::string& part, DWORD timeoutMs) {
    return WaitUntil(
        [&] {
            for (const std::string& text : trace.TextsFrom("CRequester")) {
                if (text.find(part) != std::string::npos) return true;
            }
            return false;
        },
        timeoutMs);
}

StdoutCapture::StdoutCapture() {
    char dir[MAX_PATH], file[MAX_PATH];
    ::GetTempPathA(sizeof(dir), dir);
    ::GetTempFileNameA(dir, "out", 0, file);
    m_path = file;
    // Text buffered before the capture must go to the old output, not into the file.
    std::fflush(stdout);
    m_saved = _dup(1);
    // GetTempFileNameA has already created the file, so no create flag is needed. Binary mode
    // keeps each "\n" a single byte.
    int fd = _open(m_path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (fd >= 0) {
        _dup2(fd, 1);
        _close(fd);
    }
}

std::string StdoutCapture::Finish() {
    // A negative m_saved means the redirection has ended, so a second call, such as the
    // destructor's, returns the same text.
    if (m_saved < 0) return m_text;
    // Has to precede the _dup2, or text still buffered would land on the restored output.
    std::fflush(stdout);
    _dup2(m_saved, 1);
    _close(m_saved);
    m_saved = -1;
    if (FILE* f = std::fopen(m_path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0) m_text.append(buffer, got);
        std::fclose(f);
    }
    ::DeleteFileA(m_path.c_str());
    return m_text;
}

StdoutCapture::~StdoutCapture() {
    Finish();
}

}  // namespace zirovu::test
