// transport_bench: round-trip time of a request through CRequester to an
// echo endpoint in another process, measured beside two baselines in the
// same run:
//   (a) "by hand": the same kernel-object sequence per message in one thread
//       of each process: open the target's mutex, event and mapping; lock,
//       write, signal, unlock, close; wait for the own event, lock, read,
//       reset, unlock;
//   (b) a bare two-process ping-pong of two named auto-reset events.
// Rounds of the three kinds are interleaved in blocks so that drift of the
// machine affects all of them alike. Prints median, p99 and the ratios.
//
//   transport_bench [rounds per kind, default 3000] [payload bytes, default 64]
//                   [only: requester | raw | ping]
//
// With "only", just that kind runs (for counting kernel calls per round
// trip, e.g. with WINEDEBUG=+server).
//
// The same program is its own peer: "--peer <kind> <name> <ready event> <pid>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "CRequester.h"
#include "MailboxRing.h"
#include "SvcCheck.h"

using namespace zirovu;

namespace {

constexpr uint32_t kCapacity = 8192 + 44;
constexpr uint32_t kTotal = kCapacity + kSegmentOverhead;

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    return 1e6 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

std::string Name(const char* tag, DWORD pid) {
    char name[32];
    std::snprintf(name, sizeof(name), "Bench%s%lX", tag, pid);
    return name;
}

// ---- baseline (a): the mailbox protocol written out with raw calls ----

std::string Global(const std::string& s) {
    return "Global\\" + s;
}
std::string SegmentName(const std::string& base) {
    return GetNamePrefix(NAME_SHARED, KIND_MEMORY) + base;
}

struct RawMailbox {
    HANDLE mutex = nullptr, event = nullptr, mapping = nullptr;
    uint8_t* view = nullptr;

    bool Create(const std::string& receiver) {
        std::string base = MakeReceiverName(receiver.c_str());
        mutex = ::CreateMutexA(nullptr, FALSE, Global("Mutex_" + base).c_str());
        event = ::CreateEventA(nullptr, TRUE, FALSE, Global("Event_" + base).c_str());
        mapping = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTotal,
                                       SegmentName(base).c_str());
        if (mutex == nullptr || event == nullptr || mapping == nullptr) return false;
        view = static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kTotal));
        if (view == nullptr) return false;
        MailboxRing(view, kTotal, kTotal).Initialise();
        return true;
    }
    ~RawMailbox() {
        if (view != nullptr) ::UnmapViewOfFile(view);
        for (HANDLE h : {mapping, event, mutex}) {
            if (h != nullptr) ::CloseHandle(h);
        }
    }

    // Wait for the own event, lock, read one record, reset when empty, unlock.
    std::vector<uint8_t> Receive() {
        ::WaitForSingleObject(event, INFINITE);
        ::WaitForSingleObject(mutex, INFINITE);
        MailboxRing::ReadOutcome r = MailboxRing(view, kTotal, kTotal).Read(std::malloc);
        if (r.resetEvent) ::ResetEvent(event);
        ::ReleaseMutex(mutex);
        std::vector<uint8_t> bytes;
        if (r.code >= 0) bytes.assign(r.data, r.data + r.code);
        std::free(r.data);
        return bytes;
    }
};

// Open the target's mutex, event, mapping; lock, write, signal, unlock, close.
bool RawSend(const std::string& receiver, const std::vector<uint8_t>& record) {
    std::string base = MakeReceiverName(receiver.c_str());
    HANDLE mutex = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, Global("Mutex_" + base).c_str());
    HANDLE event = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, Global("Event_" + base).c_str());
    HANDLE mapping = ::OpenFileMappingA(FILE_MAP_WRITE, FALSE, SegmentName(base).c_str());
    uint8_t* view = mapping != nullptr
                        ? static_cast<uint8_t*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0))
                        : nullptr;
    bool ok = false;
    if (mutex != nullptr && event != nullptr && view != nullptr) {
        ::WaitForSingleObject(mutex, INFINITE);
        uint32_t total;
        std::memcpy(&total, view, 4);
        ok = MailboxRing(view, total, total)
                 .Write(record.data(), static_cast<uint32_t>(record.size()))
                 .code == MAILBOX_OK;
        ::SetEvent(event);
        ::ReleaseMutex(mutex);
    }
    if (view != nullptr) ::UnmapViewOfFile(view);
    for (HANDLE h : {mapping, event, mutex}) {
        if (h != nullptr) ::CloseHandle(h);
    }
    return ok;
}

// ---- peers ----

CComEndpoint g_echo;

int32_t Echo(int32_t kind, void* record, void*) {
    if (kind != HANDLER_RECEIVED) return 0;
    auto* p = static_cast<ReceivedPacket*>(record);
    g_echo.Send(3, p->id, p->from, p->data, p->length);
    g_echo.FreeReceived(p->data);
    return 1;
}

void SetNamedEvent(const char* name) {
    HANDLE e = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (e != nullptr) {
        ::SetEvent(e);
        ::CloseHandle(e);
    }
}

int RunPeer(const std::string& kind, const std::string& name, const char* ready, DWORD parentPid) {
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, parentPid);
    if (parent == nullptr) return 3;
    if (kind == "echo") {
        if (g_echo.CreateEndpoint(name.c_str(), 8192, NAME_SHARED, &Echo, nullptr) != 0) return 4;
        SetNamedEvent(ready);
        ::WaitForSingleObject(parent, INFINITE);
        g_echo.CloseEndpoint();
        return 0;
    }
    if (kind == "raw") {
        // name is the peer's own receiver; it answers to name + "R".
        RawMailbox own;
        if (!own.Create(name)) return 4;
        SetNamedEvent(ready);
        for (;;) {
            std::vector<uint8_t> record = own.Receive();
            if (record.empty()) break;
            RawSend(name + "R", record);
        }
        return 0;
    }
    if (kind == "ping") {
        HANDLE ping = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "ping").c_str());
        HANDLE pong = ::OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "pong").c_str());
        if (ping == nullptr || pong == nullptr) return 4;
        SetNamedEvent(ready);
        HANDLE waits[2] = {ping, parent};
        while (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            ::SetEvent(pong);
        }
        return 0;
    }
    return 2;
}

struct Peer {
    HANDLE process = nullptr;
    bool Start(const char* kind, const std::string& name) {
        char ready[64];
        std::snprintf(ready, sizeof(ready), "Local\\bench-ready-%lu-%s", ::GetCurrentProcessId(),
                      kind);
        HANDLE readyEvent = ::CreateEventA(nullptr, TRUE, FALSE, ready);
        char self[MAX_PATH];
        ::GetModuleFileNameA(nullptr, self, sizeof(self));
        std::string cmd = std::string("\"") + self + "\" --peer " + kind + " " + name + " " +
                          ready + " " + std::to_string(::GetCurrentProcessId());
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                              &pi)) {
            ::CloseHandle(readyEvent);
            return false;
        }
        ::CloseHandle(pi.hThread);
        process = pi.hProcess;
        HANDLE waits[2] = {readyEvent, process};
        DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
        ::CloseHandle(readyEvent);
        return woke == WAIT_OBJECT_0;
    }
    ~Peer() {
        if (process != nullptr) {
            ::TerminateProcess(process, 0);
            ::WaitForSingleObject(process, 10000);
            ::CloseHandle(process);
        }
    }
};

struct Stats {
    double median, p99, mean;
};

Stats Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double s : samples) sum += s;
    size_t n = samples.size();
    return Stats{samples[n / 2], samples[std::min(n - 1, n * 99 / 100)], sum / n};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "--peer") == 0) {
        return RunPeer(argv[2], argv[3], argv[4], std::strtoul(argv[5], nullptr, 10));
    }
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;
    const size_t payload = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 64;
    const std::string only = argc > 3 ? argv[3] : "";
    const bool runRequester = only.empty() || only == "requester";
    const bool runRaw = only.empty() || only == "raw";
    const bool runPing = only.empty() || only == "ping";
    const DWORD pid = ::GetCurrentProcessId();

    // The requester and its echo peer.
    const std::string echoName = Name("Echo", pid);
    Peer echo;
    if (!echo.Start("echo", echoName)) {
        std::fprintf(stderr, "echo peer did not start\n");
        return 1;
    }
    CRequester requester;
    if (requester.Create(Name("Req", pid).c_str(), 8192, NAME_SHARED, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "requester create failed\n");
        return 1;
    }

    // Baseline (a): raw mailboxes on both sides.
    const std::string rawPeer = Name("Raw", pid);
    RawMailbox rawOwn;
    if (!rawOwn.Create(rawPeer + "R")) {
        std::fprintf(stderr, "raw mailbox failed\n");
        return 1;
    }
    Peer raw;
    if (!raw.Start("raw", rawPeer)) {
        std::fprintf(stderr, "raw peer did not start\n");
        return 1;
    }

    // Baseline (b): named events.
    const std::string pingName = "Local\\" + Name("Ping", pid);
    HANDLE ping = ::CreateEventA(nullptr, FALSE, FALSE, (pingName + "ping").c_str());
    HANDLE pong = ::CreateEventA(nullptr, FALSE, FALSE, (pingName + "pong").c_str());
    Peer pinger;
    if (!pinger.Start("ping", pingName)) {
        std::fprintf(stderr, "ping peer did not start\n");
        return 1;
    }

    std::vector<uint8_t> data(payload, 0x5A);
    // The raw round trip carries the same bytes as the requester's: the
    // transport header and the payload.
    std::vector<uint8_t> record(kTransportHeaderSize + payload, 0x5A);
    int errors = 0;
    auto oneRequester = [&] {
        uint8_t* answer = nullptr;
        int32_t n = requester.RequestAndReceive(echoName.c_str(), data.data(),
                                                static_cast<uint32_t>(payload), &answer, 10000);
        if (n != static_cast<int32_t>(payload)) ++errors;
        requester.FreeReceived(answer);
    };
    auto oneRaw = [&] {
        if (!RawSend(rawPeer, record)) ++errors;
        if (rawOwn.Receive().size() != record.size()) ++errors;
    };
    auto onePing = [&] {
        ::SetEvent(ping);
        ::WaitForSingleObject(pong, INFINITE);
    };

    const int warmup = std::max(50, rounds / 20);
    for (int i = 0; i < warmup; ++i) {
        if (runRequester) oneRequester();
        if (runRaw) oneRaw();
        if (runPing) onePing();
    }
    // Markers that a server trace (wineserver -d1) shows by name.
    ::CloseHandle(::OpenEventA(SYNCHRONIZE, FALSE, "bench-measured-rounds-begin"));
    std::vector<double> tRequester, tRaw, tPing;
    const int blocks = 10;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; runRequester && i < rounds / blocks; ++i) {
            LARGE_INTEGER t0, t1;
            ::QueryPerformanceCounter(&t0);
            oneRequester();
            ::QueryPerformanceCounter(&t1);
            tRequester.push_back(Microseconds(t0, t1));
        }
        for (int i = 0; runRaw && i < rounds / blocks; ++i) {
            LARGE_INTEGER t0, t1;
            ::QueryPerformanceCounter(&t0);
            oneRaw();
            ::QueryPerformanceCounter(&t1);
            tRaw.push_back(Microseconds(t0, t1));
        }
        for (int i = 0; runPing && i < rounds / blocks; ++i) {
            LARGE_INTEGER t0, t1;
            ::QueryPerformanceCounter(&t0);
            onePing();
            ::QueryPerformanceCounter(&t1);
            tPing.push_back(Microseconds(t0, t1));
        }
    }
    ::CloseHandle(::OpenEventA(SYNCHRONIZE, FALSE, "bench-measured-rounds-end"));
    requester.Close();
    ::CloseHandle(ping);
    ::CloseHandle(pong);

    if (!only.empty()) {
        std::vector<double>& t = runRequester ? tRequester : runRaw ? tRaw : tPing;
        Stats s = Summarise(t);
        std::printf("%s only: %d rounds, median %.1f us, p99 %.1f us\n", only.c_str(),
                    static_cast<int>(t.size()), s.median, s.p99);
        return errors == 0 ? 0 : 1;
    }
    Stats r = Summarise(tRequester), a = Summarise(tRaw), p = Summarise(tPing);
    std::printf("round trip, %zu-byte payload, %d rounds each (after %d warm-up), in us:\n",
                payload, static_cast<int>(tRequester.size()), warmup);
    std::printf("  %-34s median %8.1f  p99 %8.1f  mean %8.1f\n", "CRequester::RequestAndReceive",
                r.median, r.p99, r.mean);
    std::printf("  %-34s median %8.1f  p99 %8.1f  mean %8.1f\n", "(a) mailbox calls by hand",
                a.median, a.p99, a.mean);
    std::printf("  %-34s median %8.1f  p99 %8.1f  mean %8.1f\n", "(b) named-event ping-pong",
                p.median, p.p99, p.mean);
    std::printf("ratios of medians: requester/(a) %.2f  requester/(b) %.2f  (a)/(b) %.2f\n",
                r.median / a.median, r.median / p.median, a.median / p.median);
    std::printf("ratios of p99:     requester/(a) %.2f  requester/(b) %.2f  (a)/(b) %.2f\n",
                r.p99 / a.p99, r.p99 / p.p99, a.p99 / p.p99);
    if (errors != 0) std::printf("errors: %d\n", errors);
    return errors == 0 ? 0 : 1;
}
