// The soak: zirovu-core installed and started as a Windows service (the
// recommended deployment) serves clients that come and go for a long time,
// and the core's handles, memory and threads are watched meanwhile.
//
//   soak_bench [--minutes 10] [--clients 50] [--jobs 5] [--sample 30]
//
// `clients` slots each start soak_client.exe again and again (a process
// that initialises with the library's default settings, opens, registers a
// trap, sends, receives the echo byte for byte, closes, and every second one
// ends without releasing) until the time is up. Every `sample` seconds a
// line of the core's figures; at the end the table: handles, private bytes
// and threads at the first sample, the last and their peak, the clients the
// core still lists once every client process has ended, client processes
// run, refusals and losses. A clean run has no refusals, no losses, no
// client listed and flat figures. The service is stopped and removed at
// the end (and any left from a broken run at the start).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"

using zirovu::bench::MeasureResourcesOf;
using zirovu::bench::ProcessResources;
using zirovu::bench::ProgramDirectory;

namespace {

constexpr char kServiceName[] = "zIROVUSoak";

const char kConfig[] = R"({ "printers": [
    { "name": "Soak Laser", "ports": ["LPT1:"], "provider": "ProvSoak",
      "backends": [ { "uri": "virtual://soak", "deviceId": "MFG:VARNO;MDL:Soak;",
        "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ],
        "traps": [ { "type": 101, "dataText": "TONER LOW", "everyMs": 1000 } ] } ] } ] })";

struct Options {
    int minutes = 10;
    int clients = 50;
    int jobs = 5;
    int sampleSeconds = 30;
};

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const int v = std::atoi(argv[++i]);
        if (v <= 0) return false;
        if (a == "--minutes")
            o->minutes = v;
        else if (a == "--clients")
            o->clients = v;
        else if (a == "--jobs")
            o->jobs = v;
        else if (a == "--sample")
            o->sampleSeconds = v;
        else
            return false;
    }
    return true;
}

// Runs a program to its end; its output in *out. Returns its exit code, or
// -1 when it could not be started or did not end within timeoutMs.
long Run(const std::string& program, const std::string& args, std::string* out,
         DWORD timeoutMs = 60000) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (out != nullptr && !::CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
    if (readEnd != nullptr) ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    if (writeEnd != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = writeEnd;
        si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + program + "\" " + args;
    const BOOL started = ::CreateProcessA(program.c_str(), &line[0], nullptr, nullptr,
                                          writeEnd != nullptr, 0, nullptr, nullptr, &si, &pi);
    if (writeEnd != nullptr) ::CloseHandle(writeEnd);
    if (!started) {
        if (readEnd != nullptr) ::CloseHandle(readEnd);
        return -1;
    }
    ::CloseHandle(pi.hThread);
    if (readEnd != nullptr) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(readEnd, buffer, sizeof(buffer), &n, nullptr) && n > 0)
            out->append(buffer, n);
        ::CloseHandle(readEnd);
    }
    long code = -1;
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD c = 0;
        ::GetExitCodeProcess(pi.hProcess, &c);
        code = static_cast<long>(c);
    } else {
        ::TerminateProcess(pi.hProcess, 99);
    }
    ::CloseHandle(pi.hProcess);
    return code;
}

DWORD ServiceProcessId() {
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 0;
    SC_HANDLE service = ::OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
    DWORD pid = 0;
    if (service != nullptr) {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<BYTE*>(&status), sizeof(status), &needed) &&
            status.dwCurrentState == SERVICE_RUNNING)
            pid = status.dwProcessId;
        ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return pid;
}

// The clients that `zirovu-core status` lists.
int ListedClients(const std::string& core) {
    std::string out;
    const long rc = Run(core, "status", &out);
    const size_t from = out.find("clients:");
    const size_t to = out.find("channels:", from);
    if (rc != 0 || from == std::string::npos || to == std::string::npos) {
        std::printf("zirovu-core status (exit %ld):\n%s\n", rc, out.c_str());
        return -1;
    }
    int n = 0;
    for (size_t at = out.find("\n  ", from); at != std::string::npos && at < to;
         at = out.find("\n  ", at + 1))
        ++n;
    return n;
}

struct Counters {
    std::atomic<long> runs{0};
    std::atomic<long> jobs{0};
    std::atomic<long> refused{0};
    std::atomic<long> lost{0};
    std::atomic<long> other{0};
    std::atomic<long> lastFailure{0};
};

void Slot(int index, const std::string& client, const Options& o, DWORD endTick, Counters* c) {
    for (unsigned round = 0; ::GetTickCount() - endTick > 0x7FFFFFFFu; ++round) {
        const std::string args = std::to_string(o.jobs) + " " +
                                 std::to_string(index * 100003u + round) +
                                 (round % 2 == 1 ? " --no-release" : "");
        const long code = Run(client, args, nullptr, 180000);
        ++c->runs;
        if (code == 0) {
            c->jobs += o.jobs;
        } else if (code >= 10 && code <= 13) {
            ++c->refused;
            c->lastFailure = code;
        } else if (code == 20) {
            ++c->lost;
            c->lastFailure = code;
        } else {
            ++c->other;
            c->lastFailure = code;
        }
    }
}

struct Series {
    ProcessResources first, last, peak;
    int samples = 0;
    void Add(const ProcessResources& r) {
        if (samples++ == 0) first = r;
        last = r;
        peak.handles = std::max(peak.handles, r.handles);
        peak.privateBytes = std::max(peak.privateBytes, r.privateBytes);
        peak.threads = std::max(peak.threads, r.threads);
    }
};

void RemoveService(const std::string& core) {
    std::string out;
    Run(core, std::string("uninstall --name ") + kServiceName, &out);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: soak_bench [--minutes 10] [--clients 50] [--jobs 5] [--sample 30]\n");
        return 2;
    }
    const std::string dir = ProgramDirectory();
    const std::string core = dir + "zirovu-core.exe", client = dir + "soak_client.exe";
    char temp[MAX_PATH];
    ::GetTempPathA(sizeof(temp), temp);
    const std::string config = std::string(temp) + "zirovu-soak.json";
    FILE* f = std::fopen(config.c_str(), "wb");
    if (f == nullptr) return std::fprintf(stderr, "cannot write %s\n", config.c_str()), 1;
    std::fputs(kConfig, f);
    std::fclose(f);

    RemoveService(core);
    std::string out;
    if (Run(core, "install --demand --config \"" + config + "\" --name " + kServiceName, &out) !=
            0 ||
        Run(core, std::string("start --name ") + kServiceName + " --timeout 30000", &out) != 0) {
        std::fprintf(stderr, "cannot install and start the service:\n%s\n", out.c_str());
        RemoveService(core);
        return 1;
    }
    const DWORD pid = ServiceProcessId();
    std::printf(
        "soak: zirovu-core as the service %s (pid %lu), %d clients, %d jobs each run, %d "
        "min\n",
        kServiceName, static_cast<unsigned long>(pid), o.clients, o.jobs, o.minutes);
    std::printf("%8s %8s %12s %8s %8s %8s %8s %8s\n", "seconds", "handles", "private KB", "threads",
                "runs", "jobs", "refused", "lost");
    std::fflush(stdout);

    Series series;
    Counters counters;
    const DWORD start = ::GetTickCount();
    const DWORD endTick = start + static_cast<DWORD>(o.minutes) * 60000u;
    std::vector<std::thread> slots;
    for (int i = 0; i < o.clients; ++i)
        slots.emplace_back(Slot, i, client, std::cref(o), endTick, &counters);
    auto sample = [&] {
        const ProcessResources r = MeasureResourcesOf(pid);
        series.Add(r);
        std::printf("%8lu %8lu %12llu %8lu %8ld %8ld %8ld %8ld\n",
                    static_cast<unsigned long>((::GetTickCount() - start) / 1000),
                    static_cast<unsigned long>(r.handles),
                    static_cast<unsigned long long>(r.privateBytes / 1024),
                    static_cast<unsigned long>(r.threads), counters.runs.load(),
                    counters.jobs.load(), counters.refused.load(), counters.lost.load());
        std::fflush(stdout);
    };
    sample();
    while (::GetTickCount() - endTick > 0x7FFFFFFFu) {
        ::Sleep(std::min<DWORD>(static_cast<DWORD>(o.sampleSeconds) * 1000u,
                                std::max<DWORD>(endTick - ::GetTickCount(), 100)));
        sample();
    }
    for (auto& t : slots) t.join();
    // Every client process has ended; the core's sweep takes a quarter second.
    ::Sleep(2000);
    sample();
    const int listed = ListedClients(core);

    std::printf("\n| figure | first sample | last | peak |\n|---|---|---|---|\n");
    std::printf("| handles | %lu | %lu | %lu |\n", static_cast<unsigned long>(series.first.handles),
                static_cast<unsigned long>(series.last.handles),
                static_cast<unsigned long>(series.peak.handles));
    std::printf("| private KB | %llu | %llu | %llu |\n",
                static_cast<unsigned long long>(series.first.privateBytes / 1024),
                static_cast<unsigned long long>(series.last.privateBytes / 1024),
                static_cast<unsigned long long>(series.peak.privateBytes / 1024));
    std::printf("| threads | %lu | %lu | %lu |\n", static_cast<unsigned long>(series.first.threads),
                static_cast<unsigned long>(series.last.threads),
                static_cast<unsigned long>(series.peak.threads));
    std::printf(
        "\nclient processes %ld, jobs %ld, refused %ld, lost %ld, other failures %ld "
        "(last failure: exit %ld); clients listed at the end: %d\n",
        counters.runs.load(), counters.jobs.load(), counters.refused.load(), counters.lost.load(),
        counters.other.load(), counters.lastFailure.load(), listed);
    std::printf("(%s)\n", zirovu::bench::ResourceSources().c_str());
    Run(core, std::string("stop --name ") + kServiceName + " --timeout 30000", &out);
    RemoveService(core);
    const bool clean =
        counters.refused == 0 && counters.lost == 0 && counters.other == 0 && listed == 0;
    std::printf("soak: %s\n", clean ? "clean" : "NOT clean");
    return clean ? 0 : 1;
}
