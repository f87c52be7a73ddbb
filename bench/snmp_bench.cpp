// Polling many SNMP printers from one process: threads, memory, CPU and the
// polling jitter, and the isolation of a healthy printer from a dead one.
//
//   wine build/bin/snmp_bench.exe [--printers N] [--seconds S] [--interval ms]
//
// A child process of this program plays the printers: one UDP port of
// 127.0.0.1 per printer (SnmpResponder), which records when each printer was
// polled; the jitter is the difference between consecutive polls of one
// printer and the interval, as the printers saw it. Figures are printed, never
// asserted.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "SnmpResponder.h"
#include "core/backends/netio/NetLoop.h"
#include "core/backends/snmp/SnmpBackend.h"
#include "core/backends/snmp/SnmpClient.h"

using namespace zirovu;

namespace {

// One sink is shared by every printer of the run, so the counter is atomic.
class NullEvents : public core::BackendEvents {
  public:
    void OnStreamData(core::StreamId, core::BackendResult, const uint8_t*, size_t) override {}
    void OnTrap(uint32_t, std::vector<uint8_t>) override { ++traps; }
    std::atomic<uint64_t> traps{0};
};

// Returns 0 when the snapshot cannot be taken. Otherwise the calling thread is part of the count.
size_t ThreadCount() {
    const DWORD pid = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    size_t n = 0;
    if (Thread32First(snap, &te)) {
        do {
            if (te.th32OwnerProcessID == pid) ++n;
        } while (Thread32Next(snap, &te));
    }
    CloseHandle(snap);
    return n;
}

// Adds kernel and user time of all threads, so on several cores it can grow faster than the wall
// clock. FILETIME counts units of 100 ns: 25,000,000 of them divided by 1e7 are 2.5 s. Callers use
// the difference of two readings.
double CpuSeconds() {
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto s = [](FILETIME f) {
        return (static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 1e7;
    };
    return s(k) + s(u);
}

std::string WindowsTemp(const std::string& name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA ends the directory with a backslash, so the name can follow directly.
    return std::string(dir) + name;
}

// The printers' side: N ports; writes them, serves until told to stop,
// then writes every port's poll times.
int RunResponder(const bench::PeerArguments& peer) {
    // The arguments come in the order main passes them: number of ports, port file, poll-time
    // file, name of the stop event.
    const size_t n = std::strtoul(peer.args.at(0).c_str(), nullptr, 10);
    test::SnmpResponder responder(n);
    {
        // The inner scope closes the file, and so flushes it, before the ready signal. The parent
        // reads it as soon as Start returns.
        std::ofstream ports(peer.args.at(1));
        for (size_t i = 0; i < n; ++i) ports << responder.Port(i) << "\n";
    }
    // The parent has already created an event of this name, so this call opens that same object
    // instead of making a second one.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, peer.args.at(3).c_str());
    bench::SignalReady(peer.readyEvent);
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, peer.parentPid);
    // Waiting on the parent as well ends this child if the benchmark dies without signalling. If
    // the parent could not be opened, the count of 1 leaves the null handle out of the wait.
    HANDLE waits[2] = {stop, parent};
    WaitForMultipleObjects(parent ? 2 : 1, waits, FALSE, INFINITE);
    std::ofstream out(peer.args.at(2));
    // One line per port, in port order. A printer that was never polled still gets an empty line,
    // which keeps line numbers and port indexes in step for the reader.
    for (const auto& times : responder.PollTimes()) {
        for (uint64_t t : times) out << t << " ";
        out << "\n";
    }
    return 0;
}

// Times are in milliseconds; failed counts the rounds whose result was not kOk, and their times
// stay in the statistics.
struct Latency {
    bench::Stats stats;
    size_t failed = 0;
};

// Turns the asynchronous GetStatus into one request at a time: each round waits for its callback
// before the next one starts, so the samples never queue behind each other.
Latency StatusLatency(core::PrinterBackend& b, int rounds) {
    std::vector<double> samples;
    Latency l;
    for (int i = 0; i < rounds; ++i) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        core::BackendResult result = core::BackendResult::kStopped;
        bench::Stopwatch sw;
        b.GetStatus(3, 3000, [&](core::BackendResult r, std::vector<uint8_t>) {
            // The callback writes the result and the flag under the lock and notifies before
            // releasing it, so the round's locals are still there during the notify.
            std::lock_guard<std::mutex> lock(m);
            result = r;
            done = true;
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        // ElapsedUs gives microseconds, so 1500 becomes 1.5 ms. The time includes waking this
        // thread after the callback.
        samples.push_back(sw.ElapsedUs() / 1000.0);
        if (result != core::BackendResult::kOk) ++l.failed;
    }
    l.stats = bench::Summarise(samples);
    return l;
}

// The backend is already started when it is returned, so callers can set a trap interest or send
// requests at once. Option values are strings, hence the string parameter for the time-out.
std::unique_ptr<core::PrinterBackend> Printer(uint16_t port, NullEvents* events,
                                              const std::string& timeout = "2000") {
    core::BackendSettings s;
    s.uri = "snmp://public@127.0.0.1:" + std::to_string(port);
    s.options = {{"timeout", timeout}, {"retries", "1"}};
    std::string error;
    auto b = snmp::SnmpBackend::Create(s, &error);
    b->Start(events);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    bench::PeerArguments peer;
    // The responder child is this same executable, so its arguments must be recognised before the
    // options are parsed.
    if (bench::ParsePeerArguments(argc, argv, &peer)) return RunResponder(peer);

    size_t printers = 1000;
    int seconds = 35;
    uint32_t interval = 10000;
    // Options are read as name and value pairs. A last name without a value is ignored, and so is
    // an unknown name together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--printers")) printers = std::strtoul(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--interval")) interval = std::strtoul(argv[i + 1], nullptr, 10);
    }
    // The process id in the file and event names keeps runs that overlap from using each other's
    // files or stop event.
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string portFile = WindowsTemp("snmp-bench-ports-" + tag + ".txt");
    const std::string statsFile = WindowsTemp("snmp-bench-polls-" + tag + ".txt");
    const std::string stopEvent = "Local\\snmp-bench-stop-" + tag;
    // Created before the child starts, so both sides hold the same object. It is a manual-reset
    // event: once set it stays set, even if the child begins to wait later.
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, stopEvent.c_str());
    bench::PeerProcess responder;
    // One more port than printers: the isolation run's healthy printer.
    if (!responder.Start("responder",
                         {std::to_string(printers + 1), portFile, statsFile, stopEvent})) {
        std::fprintf(stderr, "responder did not start\n");
        return 1;
    }
    std::vector<uint16_t> ports;
    {
        std::ifstream in(portFile);
        uint16_t p;
        while (in >> p) ports.push_back(p);
    }
    // The code below indexes ports up to and including [printers], so a short list has to end the
    // run here.
    if (ports.size() != printers + 1) {
        std::fprintf(stderr, "responder gave %zu ports\n", ports.size());
        return 1;
    }

    NullEvents events;
    (void)net::NetLoop::Instance();
    (void)snmp::SnmpClient::Instance();  // the shared socket, before the baseline
    // The shared loop and client exist by now, so growth from this point on belongs to the
    // printers and not to the first use of the library.
    const size_t threadsBefore = ThreadCount();
    const bench::ProcessResources before = bench::MeasureResources(true);

    std::vector<std::unique_ptr<core::PrinterBackend>> backends;
    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.pollIntervalMs = interval;
    for (size_t i = 0; i < printers; ++i) {
        backends.push_back(Printer(ports[i], &events));
        // Setting the interest is what asks for polling, so the first printers may already be
        // polled while later ones are still being created.
        backends.back()->SetTrapInterest(interest);
    }
    const bench::ProcessResources afterCreate = bench::MeasureResources(true);
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    size_t threadsMax = 0;
    // This loop is also the measuring period. Threads are sampled once a second, so a peak between
    // two samples is not seen.
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        threadsMax = std::max(threadsMax, ThreadCount());
    }
    // Processor and wall time cover the same period, so their quotient is the share of one core:
    // 0.7 s in 35 s is 2 %.
    const double cpu = CpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // Taken while the printers still exist and poll. The client's counters are also read here,
    // before the isolation run adds requests of its own.
    const bench::ProcessResources during = bench::MeasureResources(true);
    const snmp::SnmpClient::Stats client = snmp::SnmpClient::Instance().stats();
    for (auto& b : backends) b->Stop();
    backends.clear();

    // Isolation: a healthy printer's status latency alone, then with 500
    // requests to a dead printer (nothing listens on its port) in flight.
    auto healthy = Printer(ports[printers], &events);
    // Binding with port 0 lets the system choose a free UDP port, getsockname tells which one, and
    // closing the socket leaves that port without a listener.
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
    int len = sizeof at;
    getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len);
    closesocket(probe);
    auto dead = Printer(ntohs(at.sin_port), &events, "5000");
    StatusLatency(*healthy, 20);  // warm-up
    const Latency alone = StatusLatency(*healthy, 200);
    // The callbacks hold a reference to this counter, so it has to outlive the requests to the
    // dead printer.
    std::atomic<int> deadDone{0};
    for (int i = 0; i < 500; ++i)
        dead->GetStatus(3, 5000,
                        [&deadDone](core::BackendResult, std::vector<uint8_t>) { ++deadDone; });
    const Latency beside = StatusLatency(*healthy, 200);
    // Read directly after the measurement: it tells how many of the 500 requests were no longer in
    // flight for the whole of it.
    const int deadFinishedDuring = deadDone.load();
    dead->Stop();
    healthy->Stop();

    // The responder writes its poll times only after this signal, so the file is complete only
    // once the process has ended.
    SetEvent(stop);
    responder.WaitForExit(10000);
    std::vector<double> jitter;
    size_t polls = 0, polledPrinters = 0;
    {
        std::ifstream in(statsFile);
        std::string line;
        // The last port is the isolation run's printer, not a polled one.
        for (size_t port = 0; port < printers && std::getline(in, line); ++port) {
            // Each interval is compared with the nominal one. Polls at 1000, 11004 and 20999 with
            // an interval of 10000 lie 10004 and 9995 apart and give 4 and 5 ms. A printer polled
            // once adds a poll but no interval.
            std::istringstream s(line);
            std::vector<uint64_t> t;
            uint64_t v;
            while (s >> v) t.push_back(v);
            polls += t.size();
            polledPrinters += !t.empty();
            for (size_t i = 1; i < t.size(); ++i)
                jitter.push_back(std::abs(static_cast<double>(t[i] - t[i - 1]) - interval));
        }
    }
    DeleteFileA(portFile.c_str());
    DeleteFileA(statsFile.c_str());
    const bench::Stats j = bench::Summarise(jitter);
    // max_element may not be dereferenced for an empty range, which occurs when no printer was
    // polled twice.
    const double jmax = jitter.empty() ? 0 : *std::max_element(jitter.begin(), jitter.end());

    std::printf("SNMP polling: %zu printers, interval %u ms, %d s (%s)\n", printers, interval,
                seconds, bench::ResourceSources().c_str());
    std::printf("  threads            %zu before, %zu at most while polling\n", threadsBefore,
                threadsMax);
    // The growth is divided among the printers, with 0 shown for a run without any. The cast to
    // double comes before the subtraction, so memory that shrank gives a negative figure instead
    // of a wrapped unsigned one.
    std::printf(
        "  private bytes      %.1f MiB before, %.1f MiB after creating, %.1f MiB after %d s"
        " (%.0f bytes a printer)\n",
        before.privateBytes / 1048576.0, afterCreate.privateBytes / 1048576.0,
        during.privateBytes / 1048576.0, seconds,
        printers ? (static_cast<double>(during.privateBytes) - before.privateBytes) / printers : 0);
    std::printf(
        "  heap in use        %.1f KiB before, %.1f KiB after creating, %.1f KiB after %d s"
        " (%.0f bytes a printer)\n",
        before.heapBytes / 1024.0, afterCreate.heapBytes / 1024.0, during.heapBytes / 1024.0,
        seconds,
        printers ? (static_cast<double>(during.heapBytes) - before.heapBytes) / printers : 0);
    std::printf("  handles            %lu before, %lu after\n",
                static_cast<unsigned long>(before.handles),
                static_cast<unsigned long>(during.handles));
    std::printf("  CPU                %.2f s in %.1f s = %.2f %% of one core\n", cpu, wall,
                100.0 * cpu / wall);
    std::printf(
        "  polls              %zu seen by %zu printers; datagrams sent %llu, retried %llu, timed "
        "out %llu\n",
        polls, polledPrinters, static_cast<unsigned long long>(client.sent),
        static_cast<unsigned long long>(client.retried),
        static_cast<unsigned long long>(client.timedOut));
    std::printf(
        "  jitter             |interval - %u ms| over %zu intervals: median %.1f ms, p99 %.1f ms, "
        "max %.1f ms\n",
        interval, j.count, j.median, j.p99, jmax);
    std::printf("Isolation: status of a healthy printer, 200 requests in a row\n");
    std::printf("  alone              median %.2f ms, p99 %.2f ms, failed %zu\n",
                alone.stats.median, alone.stats.p99, alone.failed);
    std::printf(
        "  500 requests to a dead printer in flight: median %.2f ms, p99 %.2f ms, failed %zu"
        " (dead ones finished meanwhile: %d)\n",
        beside.stats.median, beside.stats.p99, beside.failed, deadFinishedDuring);
    return 0;
}
