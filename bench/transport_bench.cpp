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
// The same program is its own peer (BenchHarness's PeerProcess); the raw
// and ping peers are the floors of Floors.h.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "CComEndpoint.h"
#include "CRequester.h"
#include "Floors.h"
#include "SvcCheck.h"

using namespace zirovu;
using namespace zirovu::bench;

namespace {

constexpr uint32_t kCapacity = 8192 + 44;

std::string Name(const char* tag, DWORD pid) {
    char name[32];
    std::snprintf(name, sizeof(name), "Bench%s%lX", tag, pid);
    return name;
}

// ---- the echo peer of the requester ----

CComEndpoint g_echo;

int32_t Echo(int32_t kind, void* record, void*) {
    if (kind != HANDLER_RECEIVED) return 0;
    auto* p = static_cast<ReceivedPacket*>(record);
    g_echo.Send(3, p->id, p->from, p->data, p->length);
    g_echo.FreeReceived(p->data);
    return 1;
}

// args: the echo endpoint's name.
int RunEchoPeer(const PeerArguments& peer) {
    HANDLE parent = ::OpenProcess(SYNCHRONIZE, FALSE, peer.parentPid);
    if (parent == nullptr || peer.args.size() != 1) return 3;
    if (g_echo.CreateEndpoint(peer.args[0].c_str(), 8192, NAME_SHARED, &Echo, nullptr) != 0)
        return 4;
    SignalReady(peer.readyEvent);
    ::WaitForSingleObject(parent, INFINITE);
    g_echo.CloseEndpoint();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    PeerArguments peer;
    if (ParsePeerArguments(argc, argv, &peer)) {
        return peer.kind == "echo" ? RunEchoPeer(peer) : RunFloorPeer(peer);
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
    PeerProcess echo;
    if (!echo.Start("echo", {echoName})) {
        std::fprintf(stderr, "echo peer did not start\n");
        return 1;
    }
    CRequester requester;
    if (requester.Create(Name("Req", pid).c_str(), 8192, NAME_SHARED, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "requester create failed\n");
        return 1;
    }

    // Baseline (a): raw mailboxes on both sides; the peer echoes.
    RawRoundTrip raw;
    if (!raw.Start(kCapacity, kCapacity, 0)) {
        std::fprintf(stderr, "raw peer did not start\n");
        return 1;
    }

    // Baseline (b): named events.
    EventPingPong pinger;
    if (!pinger.Start()) {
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
        if (!raw.RoundTrip(record.data(), static_cast<uint32_t>(record.size()))) ++errors;
    };
    auto onePing = [&] { pinger.RoundTrip(); };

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
