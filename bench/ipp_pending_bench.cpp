// What requests to IPP printers that never answer cost the process, and
// whether it gets it back: threads, private bytes and open WinHTTP calls
// before, while `requests` GetStatus calls are pending on `printers` dead
// printers (they accept and never answer), when every call has ended, and
// after the process has been idle for a while.
//   ipp_pending_bench.exe [requests 100] [printers 10] [timeout ms 5000] [idle s 10]
//                         [core-wide bound, default the core's; 0 none] [waves 1]
// Figures are printed, never asserted.
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "FaultPeer.h"
#include "core/backend/BackendFactory.h"
#include "core/backends/ipp/HttpTransport.h"
#include "core/backends/ipp/IppBackend.h"

using namespace zirovu;
using Clock = std::chrono::steady_clock;

namespace {

struct NoEvents : core::BackendEvents {
    void OnStreamData(core::StreamId, core::BackendResult, const uint8_t*, size_t) override {}
    void OnTrap(uint32_t, std::vector<uint8_t>) override {}
};

std::unique_ptr<core::PrinterBackend> Make(const std::string& uri, uint32_t timeoutMs) {
    core::BackendFactory f;
    ipp::RegisterIppBackend(f);
    core::BackendSettings s;
    s.uri = uri;
    s.options["timeout"] = std::to_string(timeoutMs);
    std::string error;
    return f.Create(s, &error);
}

size_t Threads() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
        n += t.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snap);
    return n;
}

void Line(const char* when, double atMs) {
    const bench::ProcessResources r = bench::MeasureResources();
    std::printf("%-44s %8.0f %8zu %10.0f %8zu\n", when, atMs, Threads(),
                static_cast<double>(r.privateBytes) / 1024.0,
                ipp::HttpTransport::Instance().Open());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 100;
    const int printers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const uint32_t timeoutMs = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 5000;
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 10;
    const int waves = argc > 6 ? std::max(1, std::atoi(argv[6])) : 1;
    if (argc > 5) ipp::HttpTransport::Instance().SetMaxAdmitted(std::strtoul(argv[5], nullptr, 10));

    auto silent = std::make_unique<ipp::test::FaultPeer>(ipp::test::FaultPeer::Behaviour::kSilent);
    NoEvents events;
    std::vector<std::unique_ptr<core::PrinterBackend>> dead;
    for (int i = 0; i < printers; ++i) {
        // One peer, a printer URI of its own for each (as ad-hoc printers).
        dead.push_back(Make(silent->Uri() + "/" + std::to_string(i), timeoutMs));
        dead.back()->Start(&events);
    }
    std::printf(
        "%d GetStatus calls on %d printers that never answer, time-out %u ms; core-wide "
        "bound %zu open calls\n",
        requests, printers, timeoutMs, ipp::HttpTransport::Instance().MaxAdmitted());
    std::printf("%-44s %8s %8s %10s %8s\n", "", "ms", "threads", "private KB", "open");
    // "open": calls whose WinHTTP handles are not closed yet.
    const auto start = Clock::now();
    auto ms = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    Line("before", 0);

    std::mutex m;
    std::map<core::BackendResult, int> results;
    for (int wave = 1; wave <= waves; ++wave) {
        std::atomic<int> ended{0};
        for (int i = 0; i < requests; ++i) {
            dead[static_cast<size_t>(i % printers)]->GetStatus(
                3, timeoutMs, [&](core::BackendResult r, std::vector<uint8_t>) {
                    std::lock_guard<std::mutex> g(m);
                    ++results[r];
                    ++ended;
                });
        }
        char label[64];
        Sleep(timeoutMs / 2);
        std::snprintf(label, sizeof label, "wave %d: pending (half the time-out later)", wave);
        Line(label, ms());
        while (ended < requests) Sleep(10);
        std::snprintf(label, sizeof label, "wave %d: every call ended", wave);
        Line(label, ms());
        for (int s = 1; s <= idleSeconds; ++s) {
            Sleep(1000);
            if (s == 1 || s == 5 || s % 10 == 0 || s == idleSeconds) {
                std::snprintf(label, sizeof label, "wave %d: idle %d s after", wave, s);
                Line(label, ms());
            }
        }
    }
    for (auto& d : dead) d->Stop();
    dead.clear();
    Line("printers stopped", ms());
    silent.reset();
    Sleep(1000);
    Line("the printers' side closed, 1 s later", ms());
    std::printf("results:");
    for (const auto& [r, n] : results) std::printf(" %s %d", core::BackendResultName(r), n);
    std::printf("\n");
    return 0;
}
