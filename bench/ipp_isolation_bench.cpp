// The IPP backend's isolation: the latency of GetDeviceId on a healthy
// printer alone, and while other printers are dead (they accept and never
// answer, or refuse), with the process's thread count in each case.
//   ipp_isolation_bench.exe [healthy-uri] [rounds] [dead printers]
// Without a URI (or with "-") the healthy printer is an in-process HTTP peer that answers
// at once; with one (e.g. ippeveprinter from scripts/test-peers.sh) it is
// that printer. Figures are printed, never asserted.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FaultPeer.h"
#include "core/backend/BackendFactory.h"
#include "core/backends/ipp/IppBackend.h"

using namespace zirovu;
using Clock = std::chrono::steady_clock;

namespace {

// One instance serves the healthy backend and the dead ones. It keeps no state, so callbacks from
// several backends at once need no lock.
struct NoEvents : core::BackendEvents {
    void OnStreamData(core::StreamId, core::BackendResult, const uint8_t*, size_t) override {}
    void OnTrap(uint32_t, std::vector<uint8_t>) override {}
};

// Uses a fresh factory that knows just the IPP backend. The error text is dropped, so a refusal
// reaches the caller as a null pointer; main tests the healthy printer for that.
std::unique_ptr<core::PrinterBackend> Make(const std::string& uri) {
    core::BackendFactory f;
    ipp::RegisterIppBackend(f);
    core::BackendSettings s;
    s.uri = uri;
    std::string error;
    return f.Create(s, &error);
}

// A thread snapshot covers the whole system whatever process id is passed, so each entry is
// matched by its owner. dwSize must be set first, or Thread32First fails.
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

// Latencies in microseconds of `rounds` GetDeviceId calls, one at a time.
std::vector<double> Measure(core::PrinterBackend& b, int rounds, int* failures) {
    std::vector<double> us;
    for (int i = 0; i < rounds; ++i) {
        // The callback refers to these locals, so the round may not end before it has run. It
        // notifies while holding the lock, which keeps the waiter from destroying the condition
        // variable during the notify.
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        core::BackendResult result = core::BackendResult::kOk;
        const auto start = Clock::now();
        b.GetDeviceId(5000, [&](core::BackendResult r, std::vector<uint8_t>) {
            std::lock_guard<std::mutex> g(m);
            result = r;
            done = true;
            cv.notify_all();
        });
        // The lock is taken only after GetDeviceId has returned, and the predicate checks the
        // flag, so a callback that has already run is not missed.
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return done; });
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // A failed round keeps its time in the samples, so failures also show up in the upper
        // figures.
        if (result != core::BackendResult::kOk) ++*failures;
    }
    // Print picks its quantiles by index and takes the last element as the maximum, so the order
    // matters.
    std::sort(us.begin(), us.end());
    return us;
}

void Print(const char* what, const std::vector<double>& us, int failures, size_t threads) {
    // With 200 sorted samples, 0.5 gives index 100 and 0.99 gives index 198. There must be at
    // least one sample.
    auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
    };
    std::printf("%-46s %9.0f %9.0f %9.0f %6d %8zu\n", what, at(0.5), at(0.99), us.back(), failures,
                threads);
}

}  // namespace

int main(int argc, char** argv) {
    ipp::test::FaultPeer local(ipp::test::FaultPeer::Behaviour::kSlow, 0);
    const std::string given = argc > 1 ? argv[1] : "";
    const std::string healthyUri = given.empty() || given == "-" ? local.Uri() : given;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    const int deadCount = argc > 3 ? std::atoi(argv[3]) : 100;

    NoEvents events;
    auto healthy = Make(healthyUri);
    if (healthy == nullptr) {
        std::fprintf(stderr, "not an IPP URI: %s\n", healthyUri.c_str());
        return 2;
    }
    healthy->Start(&events);
    std::printf("healthy printer %s, %d rounds, %d dead printers\n", healthyUri.c_str(), rounds,
                deadCount);
    std::printf("%-46s %9s %9s %9s %6s %8s\n", "GetDeviceId on the healthy printer", "median us",
                "p99 us", "max us", "failed", "threads");
    int failures = 0;
    Measure(*healthy, 20, &failures);  // warm-up
    // Failures during the warm-up must not count against the first measured run.
    failures = 0;
    auto alone = Measure(*healthy, rounds, &failures);
    Print("alone", alone, failures, Threads());

    struct Dead {
        const char* what;
        std::string uri;
    };
    ipp::test::FaultPeer silent(ipp::test::FaultPeer::Behaviour::kSilent);
    const Dead kinds[] = {
        {"silent (accept, never answer)", silent.Uri()},
        {"refusing",
         "ipp://127.0.0.1:" + std::to_string(ipp::test::FaultPeer::ClosedPort()) + "/ipp/print"},
    };
    for (const Dead& kind : kinds) {
        // The vector belongs to one kind, so the silent printers are gone before the refusing ones
        // are measured.
        std::vector<std::unique_ptr<core::PrinterBackend>> dead;
        for (int i = 0; i < deadCount; ++i) {
            dead.push_back(Make(kind.uri));
            dead.back()->Start(&events);
            core::TrapInterest poll;
            poll.stateChanges = true;
            poll.pollIntervalMs = 200;
            dead.back()->SetTrapInterest(poll);  // each keeps one request open or failing
        }
        // Half a second spans two poll intervals of 200 ms, so the dead printers are busy before
        // the healthy one is timed.
        Sleep(500);
        failures = 0;
        auto with = Measure(*healthy, rounds, &failures);
        char label[96];
        std::snprintf(label, sizeof label, "with %d dead printers, %s", deadCount, kind.what);
        Print(label, with, failures, Threads());
        // Only the Stop calls are timed; destroying the backends comes after the clock has been
        // read.
        const auto stopStart = Clock::now();
        for (auto& d : dead) d->Stop();
        const double stopMs =
            std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
        dead.clear();
        Sleep(1000);
        std::printf("  Stop of the %d dead printers: %.0f ms; threads 1 s later: %zu\n", deadCount,
                    stopMs, Threads());
    }
    healthy->Stop();
    return 0;
}
