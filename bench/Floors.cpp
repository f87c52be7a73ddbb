/*
 * Measures four ways of moving data between two processes, with this program started a second time
 * as the other side. A client makes a unique name, creates whatever the peer must find, and hands
 * the names and sizes over as command-line strings. The peer sets up its own objects and only then
 * signals ready, so the first timed round never meets a missing object. Results come back as
 * replies whose length is checked or, for the stream, as the peer's exit code.
 */
#include "Floors.h"

#include <cstdio>
#include <cstdlib>

namespace zirovu::bench {

namespace {

// Exit code of a stream peer that could not write every record; otherwise
// it exits with the number of its 20 ms pauses.
constexpr int kStreamFailed = 1000000;

// Process id plus a counter keep names apart between runs and within one: process 6700 asking
// first for "Raw" gets BenchRaw1A2C_1. A six-letter tag still fits the buffer: 5 + 6 + 8 + 1 + 10
// characters and the terminator make 31.
std::string UniqueName(const char* tag) {
    static LONG counter = 0;
    char name[32];
    std::snprintf(name, sizeof(name), "Bench%s%lX_%ld", tag, ::GetCurrentProcessId(),
                  ::InterlockedIncrement(&counter));
    return name;
}

uint32_t ToUint(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// --- Peer sides ---

// args: own name, reply-to name, own capacity, reply length (0: echo).
int RawResponder(const PeerArguments& p, HANDLE parent) {
    if (p.args.size() != 4) return 2;
    RawMailbox own;
    // The mailbox must exist before SignalReady, because the client sends its first record as soon
    // as Start returns.
    if (!own.Create(p.args[0], ToUint(p.args[2]))) return 4;
    const uint32_t replyLength = ToUint(p.args[3]);
    std::vector<uint8_t> reply(replyLength, 0xA5);
    SignalReady(p.readyEvent);
    std::vector<uint8_t> record;
    // The parent's process handle becomes signalled when it exits; Receive then gives -1 and the
    // loop ends. An empty record returns 0 and is still answered.
    while (own.Receive(&record, parent) >= 0) {
        const std::vector<uint8_t>& out = replyLength == 0 ? record : reply;
        RawSend(p.args[1], out.data(), static_cast<uint32_t>(out.size()));
    }
    return 0;
}

// args: target name, go event, count, record length.
int RawStreamWriter(const PeerArguments& p) {
    if (p.args.size() != 4) return 2;
    HANDLE go = ::OpenEventA(SYNCHRONIZE, FALSE, p.args[1].c_str());
    if (go == nullptr) return 4;
    const int count = static_cast<int>(ToUint(p.args[2]));
    std::vector<uint8_t> record(ToUint(p.args[3]), 0x3C);
    // Everything slow is done by now: the writer only waits for the go event, so process start is
    // not part of the timed stream.
    SignalReady(p.readyEvent);
    ::WaitForSingleObject(go, INFINITE);
    ::CloseHandle(go);
    int fullWaits = 0;
    for (int i = 0; i < count; ++i) {
        if (!RawSendRetrying(p.args[0], record.data(), static_cast<uint32_t>(record.size()),
                             &fullWaits))
            return kStreamFailed;
    }
    // The pause count travels back as the process's exit code and stays distinguishable from
    // failure only below kStreamFailed.
    return fullWaits;
}

// args: base name of the two events.
int PingResponder(const PeerArguments& p, HANDLE parent) {
    if (p.args.size() != 1) return 2;
    HANDLE ping = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, (p.args[0] + "ping").c_str());
    HANDLE pong = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, (p.args[0] + "pong").c_str());
    if (ping == nullptr || pong == nullptr) return 4;
    SignalReady(p.readyEvent);
    // Ping comes first since the lowest signalled index is reported. The parent's exit yields
    // index 1 and ends the loop; the auto-reset ping is consumed by the wait itself.
    HANDLE waits[2] = {ping, parent};
    while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) ::SetEvent(pong);
    return 0;
}

// args: pipe name, reply length.
int PipeResponder(const PeerArguments& p) {
    if (p.args.size() != 2) return 2;
    std::vector<uint8_t> reply(ToUint(p.args[1]), 0x5A);
    HANDLE pipe = ::CreateNamedPipeA(p.args[0].c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                     1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 4;
    SignalReady(p.readyEvent);
    // The client may connect between the pipe's creation and this call; ConnectNamedPipe then
    // returns FALSE with ERROR_PIPE_CONNECTED, which is a good connection.
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return 5;
    // Limits a request to 65536 bytes: a longer message makes ReadFile fail and ends the peer.
    std::vector<uint8_t> message(1 << 16);
    for (;;) {
        DWORD got = 0, wrote = 0;
        if (!::ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, nullptr))
            break;
        if (!::WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &wrote, nullptr))
            break;
    }
    ::CloseHandle(pipe);
    return 0;
}

}  // namespace

int RunFloorPeer(const PeerArguments& p) {
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, p.parentPid);
    if (parent == nullptr) return 3;
    int code = -1;
    if (p.kind == "raw") code = RawResponder(p, parent);
    if (p.kind == "stream") code = RawStreamWriter(p);
    if (p.kind == "ping") code = PingResponder(p, parent);
    if (p.kind == "pipe") code = PipeResponder(p);
    ::CloseHandle(parent);
    return code;
}

// --- RawRoundTrip ---

bool RawRoundTrip::Start(uint32_t peerCapacity, uint32_t ownCapacity, uint32_t replyLength) {
    m_peerName = UniqueName("Raw");
    m_replyLength = replyLength;
    // Our reply mailbox, named with an added "R", has to exist before the peer can answer into it.
    if (!m_own.Create(m_peerName + "R", ownCapacity)) return false;
    return m_peer.Start("raw", {m_peerName, m_peerName + "R", std::to_string(peerCapacity),
                                std::to_string(replyLength)});
}

bool RawRoundTrip::RoundTrip(const uint8_t* record, uint32_t length) {
    if (RawSend(m_peerName, record, length) != RawSendResult::Written) return false;
    int32_t n = m_own.Receive();
    // With m_replyLength 0 the peer echoes, so a 100-byte request expects 100 bytes back; with
    // 4096 any request expects 4096.
    return n == static_cast<int32_t>(m_replyLength == 0 ? length : m_replyLength);
}

// --- RawStream ---

bool RawStream::Create(uint32_t capacity) {
    m_name = UniqueName("Stream");
    return m_own.Create(m_name, capacity);
}

// Each run starts a fresh writer on the same mailbox. The clock starts just before the go event is
// set and stops after the last record is read, leaving out the writer's start and exit.
double RawStream::Run(int count, uint32_t length, int* fullWaits) {
    const std::string goName = "Local\\" + UniqueName("Go");
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
    if (go == nullptr) return -1;
    PeerProcess writer;
    if (!writer.Start("stream", {m_name, goName, std::to_string(count), std::to_string(length)})) {
        ::CloseHandle(go);
        return -1;
    }
    Stopwatch clock;
    ::SetEvent(go);
    bool whole = true;
    // Stops at the first failed read or unexpected length, since the total time would then mean
    // nothing.
    for (int i = 0; i < count && whole; ++i)
        whole = m_own.Receive() == static_cast<int32_t>(length);
    double us = clock.ElapsedUs();
    ::CloseHandle(go);
    // The exit code is valid only after the writer has ended, so it is awaited before the pauses
    // are read from it.
    if (!whole || !writer.WaitForExit(10000)) return -1;
    DWORD code = 0;
    if (!writer.ExitCode(&code) || code >= static_cast<DWORD>(kStreamFailed)) return -1;
    if (fullWaits != nullptr) *fullWaits = static_cast<int>(code);
    return us;
}

// --- EventPingPong ---

bool EventPingPong::Start() {
    const std::string base = "Local\\" + UniqueName("Ping");
    // Auto-reset events (second argument FALSE): each wait consumes one signal, so no side needs a
    // ResetEvent between rounds.
    m_ping = ::CreateEventA(nullptr, FALSE, FALSE, (base + "ping").c_str());
    m_pong = ::CreateEventA(nullptr, FALSE, FALSE, (base + "pong").c_str());
    if (m_ping == nullptr || m_pong == nullptr) return false;
    return m_peer.Start("ping", {base});
}

void EventPingPong::RoundTrip() {
    ::SetEvent(m_ping);
    ::WaitForSingleObject(m_pong, INFINITE);
}

EventPingPong::~EventPingPong() {
    // The peer leaves its loop by itself only when this process ends, so it is stopped explicitly.
    m_peer.Stop();
    if (m_ping != nullptr) ::CloseHandle(m_ping);
    if (m_pong != nullptr) ::CloseHandle(m_pong);
}

// --- PipeRoundTrip ---

bool PipeRoundTrip::Start(uint32_t replyLength) {
    const std::string name = "\\\\.\\pipe\\" + UniqueName("Pipe");
    m_replyLength = replyLength;
    // The spare byte exposes a reply that is one byte too long, as got then differs from
    // m_replyLength; a still longer one makes ReadFile fail.
    m_reply.assign(replyLength + 1, 0);
    if (!m_peer.Start("pipe", {name, std::to_string(replyLength)})) return false;
    m_pipe = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (m_pipe == INVALID_HANDLE_VALUE) return false;
    // A client handle opens in byte mode; message mode makes one ReadFile return exactly one
    // reply.
    DWORD mode = PIPE_READMODE_MESSAGE;
    return ::SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr) != FALSE;
}

bool PipeRoundTrip::RoundTrip(const uint8_t* message, uint32_t length) {
    DWORD wrote = 0, got = 0;
    if (!::WriteFile(m_pipe, message, length, &wrote, nullptr) || wrote != length) return false;
    if (!::ReadFile(m_pipe, m_reply.data(), static_cast<DWORD>(m_reply.size()), &got, nullptr))
        return false;
    return got == m_replyLength;
}

PipeRoundTrip::~PipeRoundTrip() {
    if (m_pipe != INVALID_HANDLE_VALUE) ::CloseHandle(m_pipe);  // the peer's read fails: it ends
    m_peer.Stop();
}

}  // namespace zirovu::bench
