#include "BenchHarness.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zirovu::bench {

namespace {

const LARGE_INTEGER& Frequency() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    return frequency;
}

std::string QuoteArgument(const std::string& arg) {
    // An empty argument needs quotes as well, or it would vanish from the child's argv and shift
    // those after it.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Number(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.*f", decimals, v);
    return text;
}

// Figures with few significant digits lost: large values without decimals.
std::string Figure(double v) {
    if (v >= 1000) return Number(v, 0);
    if (v >= 10) return Number(v, 1);
    return Number(v, 2);
}

}  // namespace

// --- Time ---

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    // Example: 25 ticks at 10,000,000 per second make 2.5 microseconds. Working in double keeps
    // the product with 1e6 from overflowing 64 bits.
    return 1e6 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(Frequency().QuadPart);
}

double Stopwatch::ElapsedUs() const {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return Microseconds(m_start, now);
}

// --- Summaries ---

Stats Summarise(std::vector<double> samples) {
    Stats s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (double v : samples) sum += v;
    const size_t n = samples.size();
    // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    s.median = samples[n / 2];
    // Up to 100 samples this is the largest one; with 200 it is index 198, the second largest.
    s.p99 = samples[std::min(n - 1, n * 99 / 100)];
    s.mean = sum / static_cast<double>(n);
    return s;
}

// Each block runs all kinds in turn, so a slow drift of the machine spreads over them instead of
// falling on one. The warm-up calls are not timed, which keeps first-call costs out of the
// samples.
std::vector<std::vector<double>> RunInterleaved(const std::vector<std::function<void()>>& kinds,
                                                int rounds, int warmup, int blocks) {
    for (int i = 0; i < warmup; ++i) {
        for (const auto& kind : kinds) kind();
    }
    std::vector<std::vector<double>> times(kinds.size());
    for (auto& t : times) t.reserve(static_cast<size_t>(rounds));
    // At least one block keeps the divisions below defined when rounds is 0; the cap at rounds
    // otherwise leaves no block empty.
    blocks = std::max(1, std::min(blocks, rounds));
    for (int b = 0; b < blocks; ++b) {
        // The remainder goes to the first blocks: 10 rounds in 4 blocks run as 3, 3, 2 and 2.
        const int inBlock = rounds / blocks + (b < rounds % blocks ? 1 : 0);
        for (size_t k = 0; k < kinds.size(); ++k) {
            for (int i = 0; i < inBlock; ++i) {
                LARGE_INTEGER t0, t1;
                ::QueryPerformanceCounter(&t0);
                kinds[k]();
                ::QueryPerformanceCounter(&t1);
                times[k].push_back(Microseconds(t0, t1));
            }
        }
    }
    return times;
}

// --- Child processes ---

std::string ProgramPath() {
    char path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

std::string ProgramDirectory() {
    std::string path = ProgramPath();
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool PeerProcess::Start(const std::string& kind, const std::vector<std::string>& args) {
    // One object holds one peer: without this the handle of an earlier one would be overwritten
    // and its process left running.
    Stop();
    static LONG counter = 0;
    // Process ID and counter keep the names apart between programs and between starts: the second
    // start in process 1234 ends in -1234-2.
    const std::string ready = "Local\\zirovu-bench-ready-" +
                              std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::InterlockedIncrement(&counter));
    // Made before the child, which opens it by name. The event stays signalled once set, so a peer
    // that is ready before the wait begins is not missed.
    HANDLE readyEvent = ::CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
    if (readyEvent == nullptr) return false;
    const std::string self = ProgramPath();
    // The order must match ParsePeerArguments: --peer, kind, event name and parent process ID are
    // argv[1] to argv[4], and the peer's own arguments follow from argv[5]. ready goes unquoted
    // because it contains no blanks.
    std::string cmd = QuoteArgument(self) + " --peer " + QuoteArgument(kind) + " " + ready + " " +
                      std::to_string(::GetCurrentProcessId());
    for (const auto& a : args) cmd += " " + QuoteArgument(a);
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi)) {
        ::CloseHandle(readyEvent);
        return false;
    }
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    // Waiting for the process too ends the wait at once when the child exits early, instead of
    // after 30 seconds. When both are signalled the lower index wins, so a peer that got ready and
    // then exited still counts as started.
    HANDLE waits[2] = {readyEvent, m_process};
    DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, 30000);
    ::CloseHandle(readyEvent);
    if (woke != WAIT_OBJECT_0) {
        Stop();
        return false;
    }
    return true;
}

bool PeerProcess::WaitForExit(DWORD timeoutMs) {
    return m_process == nullptr || ::WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

// The zero wait comes first because GetExitCodeProcess gives 259 (STILL_ACTIVE) for a running
// process, which would pass for an exit code. After Stop there is no handle and so no code.
bool PeerProcess::ExitCode(DWORD* code) {
    return m_process != nullptr && ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0 &&
           ::GetExitCodeProcess(m_process, code);
}

void PeerProcess::Stop() {
    if (m_process == nullptr) return;
    // TerminateProcess only starts the end of the process, so a second wait of at most 10 seconds
    // gives it time to be gone. A peer that ended by itself just has its handle closed.
    if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process, 0);
        ::WaitForSingleObject(m_process, 10000);
    }
    ::CloseHandle(m_process);
    m_process = nullptr;
}

bool ParsePeerArguments(int argc, char** argv, PeerArguments* out) {
    if (argc < 5 || std::strcmp(argv[1], "--peer") != 0) return false;
    out->kind = argv[2];
    out->readyEvent = argv[3];
    out->parentPid = std::strtoul(argv[4], nullptr, 10);
    out->args.assign(argv + 5, argv + argc);
    return true;
}

// Call it in the peer only once it can serve, since Start returns true on this signal. When the
// parent has given up and closed the event, the open fails and nothing happens.
void SignalReady(const std::string& readyEvent) {
    HANDLE e = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    if (e != nullptr) {
        ::SetEvent(e);
        ::CloseHandle(e);
    }
}

// --- Resources ---

namespace {

bool g_handlesCounted = false;
bool g_privatePagesSummed = false;

// SystemHandleInformation: every handle of every process.
struct SystemHandleEntry {
    // The table is read in place, so field order and widths must stay: with padding an entry takes
    // 16 bytes in a 32-bit build and 24 in a 64-bit one.
    ULONG processId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

DWORD CountHandlesOf(DWORD processId) {
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const Query query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    std::vector<uint8_t> buffer(1 << 16);
    LONG status;
    ULONG needed = 0;
    while ((status = query(kSystemHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &needed)) == kInfoLengthMismatch) {
        buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
    }
    if (status != 0) return 0;
    ULONG count;
    std::memcpy(&count, buffer.data(), sizeof(count));
    const auto* entries = reinterpret_cast<const SystemHandleEntry*>(buffer.data() + sizeof(PVOID));
    DWORD own = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].processId == processId) ++own;
    }
    return own;
}

DWORD CountOwnHandles() {
    return CountHandlesOf(::GetCurrentProcessId());
}

uint64_t SumCommittedPrivatePagesOf(HANDLE process) {
    uint64_t sum = 0;
    MEMORY_BASIC_INFORMATION m;
    auto* at = reinterpret_cast<const uint8_t*>(0x10000);
    while (::VirtualQueryEx(process, at, &m, sizeof(m)) == sizeof(m)) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) sum += m.RegionSize;
        const uint8_t* next = static_cast<const uint8_t*>(m.BaseAddress) + m.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return sum;
}

DWORD CountThreadsOf(DWORD processId) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    DWORD n = 0;
    for (BOOL more = ::Thread32First(snapshot, &entry); more;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == processId) ++n;
    }
    ::CloseHandle(snapshot);
    return n;
}

uint64_t SumCommittedPrivatePages() {
    uint64_t sum = 0;
    MEMORY_BASIC_INFORMATION m;
    // Windows keeps the first 64 KB of the address space out of normal use, so the walk starts
    // above them; it ends when VirtualQuery fails past the last user address.
    auto* at = reinterpret_cast<const uint8_t*>(0x10000);
    while (::VirtualQuery(at, &m, sizeof(m)) == sizeof(m)) {
        if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) sum += m.RegionSize;
        const uint8_t* next = static_cast<const uint8_t*>(m.BaseAddress) + m.RegionSize;
        // Stops the walk if adding the size wraps at the top of the address space, which would
        // otherwise start it over.
        if (next <= at) break;
        at = next;
    }
    return sum;
}

uint64_t SumBusyHeapBlocks() {
    std::vector<HANDLE> heaps(64);
    DWORD n = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    // A result above the capacity is the number of heaps, so the call is repeated with room for
    // them. A heap made in between can push n past the vector again, hence the second bound in the
    // loop below.
    if (n > heaps.size()) {
        heaps.resize(n);
        n = ::GetProcessHeaps(n, heaps.data());
    }
    uint64_t sum = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) sum += entry.cbData;
        }
        ::HeapUnlock(heaps[i]);
    }
    return sum;
}

}  // namespace

ProcessResources MeasureResources(bool heapToo) {
    ProcessResources r;
    // A running process has open handles, so a reported 0 is treated like a failed call.
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &r.handles) || r.handles == 0) {
        r.handles = CountOwnHandles();
        g_handlesCounted = true;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (::GetProcessMemoryInfo(::GetCurrentProcess(),
                               reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof(counters))) {
        r.privateBytes = counters.PrivateUsage;
    }
    if (r.privateBytes == 0) {
        r.privateBytes = SumCommittedPrivatePages();
        g_privatePagesSummed = true;
    }
    if (heapToo) r.heapBytes = SumBusyHeapBlocks();
    return r;
}

ProcessResources MeasureResourcesOf(DWORD processId) {
    ProcessResources r;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) return r;
    if (!::GetProcessHandleCount(process, &r.handles) || r.handles == 0) {
        r.handles = CountHandlesOf(processId);
        g_handlesCounted = true;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                               sizeof(counters))) {
        r.privateBytes = counters.PrivateUsage;
    }
    if (r.privateBytes == 0) {
        r.privateBytes = SumCommittedPrivatePagesOf(process);
        g_privatePagesSummed = true;
    }
    r.threads = CountThreadsOf(processId);
    ::CloseHandle(process);
    return r;
}

std::string ResourceSources() {
    std::string handles = g_handlesCounted ? "handles: own entries of the system handle list"
                                           : "handles: GetProcessHandleCount";
    std::string memory = g_privatePagesSummed
                             ? "private bytes: committed private pages (VirtualQuery)"
                             : "private bytes: PrivateUsage";
    const bool counted = g_handlesCounted || g_privatePagesSummed;
    return handles + "; " + memory + (counted ? " (the usual calls report 0 here)" : "");
}

// --- Rows and the table ---

std::string Row::Serialise() const {
    // Writes the 18 tab-separated fields that Row::Parse reads back by position. Text fields go
    // out unescaped, so they must hold no tab, which would shift the fields, and no line break.
    std::ostringstream s;
    auto stats = [&](const Stats& st) {
        s << '\t' << st.median << '\t' << st.p99 << '\t' << st.mean << '\t' << st.count;
    };
    // 17 significant digits bring a double back unchanged through strtod.
    s.precision(17);
    s << section << '\t' << what << '\t' << unit;
    stats(ours);
    s << '\t' << oursHasP99 << '\t' << floorName;
    stats(floor);
    s << '\t' << floorHasP99 << '\t' << ratio << '\t' << goalText << '\t' << static_cast<int>(goal)
      << '\t' << note;
    return s.str();
}

bool Row::Parse(const std::string& line, Row* out) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    if (f.size() != 18) return false;
    auto number = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
    auto stats = [&](size_t i) {
        Stats s;
        s.median = number(f[i]);
        s.p99 = number(f[i + 1]);
        s.mean = number(f[i + 2]);
        s.count = static_cast<size_t>(number(f[i + 3]));
        return s;
    };
    Row r;
    r.section = f[0];
    r.what = f[1];
    r.unit = f[2];
    r.ours = stats(3);
    r.oursHasP99 = f[7] == "1";
    r.floorName = f[8];
    r.floor = stats(9);
    r.floorHasP99 = f[13] == "1";
    r.ratio = number(f[14]);
    r.goalText = f[15];
    int goal = std::atoi(f[16].c_str());
    // Must match the numbers of Goal that Serialise writes; any other value reads as None.
    r.goal = goal == 1 ? Goal::Met : goal == 2 ? Goal::Missed : Goal::None;
    r.note = f[17];
    *out = r;
    return true;
}

void Table::Print(FILE* out, const std::string& title) const {
    std::fprintf(out, "%s\n", title.c_str());
    std::fprintf(out, "ratio = ours / floor, medians, both measured in this run%s\n",
                 "; p99 beside each median");
    const char* rule =
        "---------------------------------------------------------------------------------------"
        "---------------------------------------------------------------------";
    std::vector<std::string> sections;
    for (const Row& r : m_rows) {
        if (std::find(sections.begin(), sections.end(), r.section) == sections.end())
            sections.push_back(r.section);
    }
    std::fprintf(out, "%s\n", rule);
    std::fprintf(out, "%-44s %-6s %10s %10s  %-34s %10s %10s %7s  %-8s %s\n", "measure", "unit",
                 "ours", "p99", "floor", "floor", "p99", "ratio", "goal", "");
    for (const std::string& section : sections) {
        std::fprintf(out, "%s\n-- %s\n", rule, section.c_str());
        for (const Row& r : m_rows) {
            if (r.section != section) continue;
            std::string p99 = r.oursHasP99 ? Figure(r.ours.p99) : "";
            // An empty floorName marks a row without a floor: its floor cells and ratio stay
            // blank, and the goal list below shows its own median instead of the ratio.
            std::string floorMedian = r.floorName.empty() ? "" : Figure(r.floor.median);
            std::string floorP99 = r.floorName.empty() || !r.floorHasP99 ? "" : Figure(r.floor.p99);
            std::string ratio = r.floorName.empty() ? "" : Number(r.ratio, 2);
            const char* verdict = r.goal == Goal::Met      ? "met"
                                  : r.goal == Goal::Missed ? "MISSED"
                                                           : "";
            std::fprintf(out, "%-44s %-6s %10s %10s  %-34s %10s %10s %7s  %-8s %s\n",
                         r.what.c_str(), r.unit.c_str(), Figure(r.ours.median).c_str(), p99.c_str(),
                         r.floorName.c_str(), floorMedian.c_str(), floorP99.c_str(), ratio.c_str(),
                         r.goalText.c_str(), verdict);
            if (!r.note.empty()) std::fprintf(out, "%-44s   %s\n", "", r.note.c_str());
        }
    }
    std::fprintf(out, "%s\n", rule);
    int met = 0, missed = 0;
    for (const Row& r : m_rows) {
        if (r.goal == Goal::Met) ++met;
        if (r.goal == Goal::Missed) ++missed;
    }
    std::fprintf(out, "goals: %d met, %d missed\n", met, missed);
    for (const Row& r : m_rows) {
        if (r.goal == Goal::None) continue;
        const std::string figure = r.floorName.empty() ? Figure(r.ours.median) + " " + r.unit
                                                       : "ratio " + Number(r.ratio, 2);
        std::fprintf(out, "  %-6s %s: %s (goal %s)\n", r.goal == Goal::Met ? "met" : "MISSED",
                     r.what.c_str(), figure.c_str(), r.goalText.c_str());
    }
}

// The limit itself meets the goal, here and in AtLeast; a NaN fails either comparison and counts
// as Missed.
Goal AtMost(double value, double limit) {
    return value <= limit ? Goal::Met : Goal::Missed;
}

Goal AtLeast(double value, double limit) {
    return value >= limit ? Goal::Met : Goal::Missed;
}

}  // namespace zirovu::bench
