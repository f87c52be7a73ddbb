/*
 * Serves one-line commands on a named pipe and holds the matching client side. Start makes the
 * first pipe instance and gives it to a thread, where Serve accepts a client, makes the next
 * instance and lets Converse read a line, run the handler and write the reply. The overlapped
 * operations there end in Finish, which waits on m_io and m_stop together; m_io is shared, so only
 * one operation may be in progress at a time. Send is static and uses plain blocking I/O.
 */
#include "core/engine/ControlChannel.h"

#include <cstdlib>

namespace zirovu::core {

namespace {

constexpr DWORD kBufferSize = 64 * 1024;
constexpr size_t kMaxCommand = 1024 * 1024;
// A client has this long to send its command and, later, to read the reply
// and close; then the next client is served.
constexpr DWORD kClientTimeoutMs = 5000;

// A write may take only part of the data; the rest follows from data + done. A write of 0 bytes
// fails, or the loop could spin.
bool WriteAllBlocking(HANDLE h, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &wrote,
                         nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

}  // namespace

// The first-instance flag makes creation fail when the name exists already. Later instances must
// go without it, because the channel's own earlier one still exists then.
HANDLE ControlChannel::MakeInstance(bool first) const {
    // Default security: the pipe can end the simulator and make it send
    // anything, so it is not opened up to other users.
    DWORD open =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return ::CreateNamedPipeA(m_pipeName.c_str(), open,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                              PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
}

bool ControlChannel::Start(Handler handler, const char* pipeName) {
    m_handler = std::move(handler);
    m_pipeName = pipeName;
    m_stop.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_io.Set(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!m_stop.IsValid() || !m_io.IsValid()) return false;
    HANDLE first = MakeInstance(true);
    if (first == INVALID_HANDLE_VALUE) return false;
    m_thread = std::thread([this, first] { Serve(first); });
    return true;
}

void ControlChannel::Stop() {
    if (!m_thread.joinable()) return;
    ::SetEvent(m_stop.Get());
    m_thread.join();
}

// Must directly follow the call that gave started, since it reads the thread's last error. An
// operation that completed at once passes the wait, as its event is set.
bool ControlChannel::Finish(HANDLE pipe, BOOL started, OVERLAPPED* ov, DWORD* done,
                            DWORD timeoutMs) {
    *done = 0;
    if (!started) {
        DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;  // a client came before the wait
        if (error != ERROR_IO_PENDING) return false;
    }
    HANDLE handles[2] = {m_io.Get(), m_stop.Get()};
    // m_io comes first, so a completed operation wins over a stop set at the same moment. After a
    // cancel the end of the operation must be awaited, because it may still write to ov and the
    // caller's buffer, both on the stack.
    if (::WaitForMultipleObjects(2, handles, FALSE, timeoutMs) != WAIT_OBJECT_0) {
        ::CancelIo(pipe);
        ::GetOverlappedResult(pipe, ov, done, TRUE);  // the buffer is free again
        return false;
    }
    return ::GetOverlappedResult(pipe, ov, done, FALSE) != FALSE;
}

bool ControlChannel::ReadSome(HANDLE pipe, char* buffer, DWORD size, DWORD* got) {
    OVERLAPPED ov{};
    ov.hEvent = m_io.Get();
    ::ResetEvent(m_io.Get());
    BOOL started = ::ReadFile(pipe, buffer, size, nullptr, &ov);
    return Finish(pipe, started, &ov, got, kClientTimeoutMs) && *got > 0;
}

bool ControlChannel::WriteAll(HANDLE pipe, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        OVERLAPPED ov{};
        ov.hEvent = m_io.Get();
        ::ResetEvent(m_io.Get());
        DWORD wrote = 0;
        BOOL started = ::WriteFile(pipe, data.data() + done, static_cast<DWORD>(data.size() - done),
                                   nullptr, &ov);
        if (!Finish(pipe, started, &ov, &wrote, kClientTimeoutMs) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

void ControlChannel::Serve(HANDLE first) {
    ScopedHandle current(first);
    while (::WaitForSingleObject(m_stop.Get(), 0) == WAIT_TIMEOUT) {
        OVERLAPPED ov{};
        ov.hEvent = m_io.Get();
        ::ResetEvent(m_io.Get());
        DWORD ignored = 0;
        BOOL started = ::ConnectNamedPipe(current.Get(), &ov);
        bool connected = Finish(current.Get(), started, &ov, &ignored, INFINITE);
        // Finish returns false for a stop as well as for a failed connect, so the stop event is
        // asked again here.
        if (::WaitForSingleObject(m_stop.Get(), 0) != WAIT_TIMEOUT) break;
        // The next instance listens while this one is served, so that a
        // client never finds the pipe missing.
        ScopedHandle next(MakeInstance(false));
        if (connected) Converse(current.Get());
        ::DisconnectNamedPipe(current.Get());
        // If no next instance could be made, the disconnected one takes the next client.
        if (next.IsValid()) current = std::move(next);
    }
}

void ControlChannel::Converse(HANDLE pipe) {
    std::string command;
    char buffer[4096];
    DWORD got = 0;
    for (;;) {
        if (!ReadSome(pipe, buffer, sizeof(buffer), &got)) return;
        command.append(buffer, got);
        // Byte mode keeps no message boundaries, so a command may come in several reads. What
        // follows the newline is dropped: "status\r\nabc" gives "status".
        size_t nl = command.find('\n');
        if (nl != std::string::npos) {
            command.resize(nl);
            break;
        }
        if (command.size() > kMaxCommand) return;
    }
    if (!command.empty() && command.back() == '\r') command.pop_back();
    std::string reply = m_handler(command);
    // A reply of "ok\n" goes out as "3\nok\n".
    if (!WriteAll(pipe, std::to_string(reply.size()) + "\n" + reply)) return;
    // Disconnecting throws away what the client has not read yet: wait for
    // it to close its end.
    while (ReadSome(pipe, buffer, sizeof(buffer), &got)) {
    }
}

bool ControlChannel::Send(const std::string& command, std::string* reply, const char* pipeName) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Only a busy pipe is tried again, for about 5 s at most (50 waits of up to 100 ms); a missing
    // pipe ends the loop at once.
    for (int tries = 0; tries < 50; ++tries) {
        pipe = ::CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeA(pipeName, 100);
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    ScopedHandle owner(pipe);
    if (!WriteAllBlocking(pipe, command + "\n")) return false;
    std::string data;
    char buffer[4096];
    DWORD got = 0;
    size_t length = 0;
    bool haveLength = false;
    while (::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        data.append(buffer, got);
        // The length line may come split, or together with text: "12\nhel" sets length to 12 and
        // leaves "hel", and reading goes on until 12 bytes are there.
        if (!haveLength) {
            size_t nl = data.find('\n');
            if (nl == std::string::npos) continue;
            length = std::strtoul(data.c_str(), nullptr, 10);
            data.erase(0, nl + 1);
            haveLength = true;
        }
        if (data.size() >= length) break;
    }
    // The pipe closed too early; *reply is left as it was.
    if (!haveLength || data.size() < length) return false;
    data.resize(length);
    *reply = data;
    return true;
}

}  // namespace zirovu::core
