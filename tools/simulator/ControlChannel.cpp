/*
 * Serves text commands over a named pipe on a thread of its own, and holds the client side as
 * well. A client sends one line; the answer is the reply's length in decimal, a newline and the
 * reply, so a reply may itself contain newlines. Start creates the first pipe instance before the
 * thread runs, Serve takes it over and hands each connection to Converse, and Stop ends the loop
 * by connecting once itself.
 */
#include "ControlChannel.h"

#include <cstdlib>

#include "ScopedHandle.h"
#include "SvcCheck.h"

namespace zirovu::sim {

namespace {

constexpr DWORD kBufferSize = 64 * 1024;
constexpr size_t kMaxCommand = 1024 * 1024;

// WriteFile may take only part of the data, so the rest is offered again. A write of 0 bytes
// counts as failure, or the loop might never end.
bool WriteAll(HANDLE h, const std::string& data) {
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

// Reads until the first newline and strips it along with a '\r' before it. Whatever follows the
// newline in the same read is dropped, so a connection carries one command.
bool ReadLine(HANDLE h, std::string* line) {
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, sizeof(buffer), &got, nullptr) || got == 0) return false;
        line->append(buffer, got);
        size_t nl = line->find('\n');
        if (nl != std::string::npos) {
            line->resize(nl);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        // Limits what a client can make the server store without ever sending a newline.
        if (line->size() > kMaxCommand) return false;
    }
}

}  // namespace

HANDLE ControlChannel::MakeInstance(bool first) {
    SharedSecurityAttributes security;
    // With FILE_FLAG_FIRST_PIPE_INSTANCE the creation fails if the pipe name already exists. Start
    // therefore returns false when another process is serving it.
    DWORD open = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return ::CreateNamedPipeA(
        kControlPipeName, open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
        PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, security.Get());
}

bool ControlChannel::Start(Handler handler) {
    m_handler = std::move(handler);
    m_first = MakeInstance(true);
    if (m_first == INVALID_HANDLE_VALUE) return false;
    // Must be cleared before the thread starts, or a restart after Stop would end at once.
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void ControlChannel::Stop() {
    if (!m_thread.joinable()) return;
    // Set before the connection is made, so that the thread sees it when ConnectNamedPipe returns.
    m_stop = true;
    // Wake the thread if it waits for a client: connect and leave at once.
    for (int tries = 0; tries < 50; ++tries) {
        HANDLE h = ::CreateFileA(kControlPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            break;
        }
        // Busy means that no instance is free at the moment, so it is worth another try. After any
        // other error there is nothing to wake.
        if (::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeA(kControlPipeName, 100);
    }
    // Returns only when a conversation still under way has ended.
    m_thread.join();
}

void ControlChannel::Serve() {
    // The thread owns the handle from here on; m_first is reset so that it is not held in two
    // places.
    ScopedHandle current(m_first);
    m_first = INVALID_HANDLE_VALUE;
    while (!m_stop) {
        // A client that connected between the creation of the instance and this call is reported
        // as ERROR_PIPE_CONNECTED, which is a success.
        bool connected =
            ::ConnectNamedPipe(current.Get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (m_stop) break;
        // The next instance listens while this one is served, so that a
        // client never finds the pipe missing.
        ScopedHandle next(MakeInstance(false));
        if (connected) Converse(current.Get());
        ::DisconnectNamedPipe(current.Get());
        if (!next.IsValid()) {
            ::Sleep(10);
            next.Set(MakeInstance(false));
            // The old instance has been disconnected but not closed, so it can wait for the next
            // client.
            if (!next.IsValid()) continue;  // keep serving on the old instance
        }
        current = std::move(next);
    }
}

void ControlChannel::Converse(HANDLE pipe) {
    std::string command;
    if (!ReadLine(pipe, &command)) return;
    std::string reply = m_handler(command);
    if (!WriteAll(pipe, std::to_string(reply.size()) + "\n" + reply)) return;
    // Disconnecting throws away what the client has not read yet: wait for
    // it to close its end.
    char c;
    DWORD got = 0;
    // The loop ends when the client closes its end and ReadFile fails; bytes sent until then are
    // ignored.
    while (::ReadFile(pipe, &c, 1, &got, nullptr) && got > 0) {
    }
}

// The command must not contain a newline, since the server cuts it at the first one. *reply is
// written only on success.
bool ControlChannel::Send(const std::string& command, std::string* reply) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 50; ++tries) {
        pipe = ::CreateFileA(kControlPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
        ::WaitNamedPipeA(kControlPipeName, 100);
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    ScopedHandle owner(pipe);
    if (!WriteAll(pipe, command + "\n")) return false;
    std::string data;
    char buffer[4096];
    DWORD got = 0;
    size_t length = 0;
    bool haveLength = false;
    while (::ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        data.append(buffer, got);
        // The length line may arrive in pieces or together with the reply. From "5\nhello" strtoul
        // reads 5 and stops at the newline; 2 characters are then erased and "hello" remains.
        if (!haveLength) {
            size_t nl = data.find('\n');
            if (nl == std::string::npos) continue;
            length = std::strtoul(data.c_str(), nullptr, 10);
            data.erase(0, nl + 1);
            haveLength = true;
        }
        if (data.size() >= length) break;
    }
    // The pipe ended before the promised length had arrived, so the partial reply is not passed
    // on.
    if (!haveLength || data.size() < length) return false;
    data.resize(length);
    *reply = data;
    return true;
}

}  // namespace zirovu::sim
