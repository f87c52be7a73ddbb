// The small harness shared by the benchmarks: a clock, the summary of many
// timed rounds (median, p99), rounds of several kinds interleaved in blocks so
// that drift of a shared machine hits all of them alike, child processes of
// the same program that play the other side of a measurement, the process's
// handle count and private bytes, and the table of figures and ratios that a
// run prints.
//
// Thread safety: Stopwatch, Stats and Table are plain values for one thread;
// the free functions are reentrant.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zirovu::bench {

// --- Time ---

// Microseconds between two QueryPerformanceCounter readings.
double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to);

class Stopwatch {
  public:
    Stopwatch() { Restart(); }
    void Restart() { ::QueryPerformanceCounter(&m_start); }
    double ElapsedUs() const;

  private:
    LARGE_INTEGER m_start;
};

// --- Summaries ---

struct Stats {
    double median = 0;
    double p99 = 0;
    double mean = 0;
    size_t count = 0;
};

// Median, 99th percentile and mean of the samples (all 0 when there are none).
Stats Summarise(std::vector<double> samples);

// Runs `warmup` untimed rounds of every kind, then `rounds` timed rounds of
// each kind, in `blocks` blocks taken in turn, and returns the microseconds
// of each round per kind (in the order of `kinds`).
std::vector<std::vector<double>> RunInterleaved(const std::vector<std::function<void()>>& kinds,
                                                int rounds, int warmup, int blocks = 10);

// --- Child processes of this program ---

// A process that runs this same program as "--peer <kind> <ready event>
// <parent pid> <args...>": it sets the ready event once it serves and ends
// when the parent ends. The destructor ends it if it still runs.
class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the peer and waits up to 30 s for its ready event. Returns true
    // iff it is ready.
    bool Start(const std::string& kind, const std::vector<std::string>& args = {});
    // Waits up to timeoutMs for the peer to end by itself. Returns true iff it ended.
    bool WaitForExit(DWORD timeoutMs);
    // Returns true iff the peer has ended; *code is its exit code.
    bool ExitCode(DWORD* code);
    // Ends the peer (if it still runs) and waits for it.
    void Stop();

  private:
    HANDLE m_process = nullptr;
};

// What a peer is told on its command line.
struct PeerArguments {
    std::string kind;
    std::string readyEvent;
    DWORD parentPid = 0;
    std::vector<std::string> args;
};

// Returns true iff argv is a peer's command line; fills *out.
bool ParsePeerArguments(int argc, char** argv, PeerArguments* out);

// Sets the named event that tells the parent that the peer serves.
void SignalReady(const std::string& readyEvent);

// The full path of the running program.
std::string ProgramPath();
// The folder of the running program, with a trailing backslash.
std::string ProgramDirectory();

// --- Resources of this process ---

// GetProcessHandleCount and PrivateUsage of GetProcessMemoryInfo where they
// tell (Windows); where they report 0 (Wine 8 leaves both unset), the same
// figures counted another way: the process's entries in the system handle
// list, and the committed private pages of its address space (VirtualQuery).
struct ProcessResources {
    DWORD handles = 0;
    uint64_t privateBytes = 0;
    uint64_t heapBytes = 0;  // busy heap blocks of every heap, when asked for
    DWORD threads = 0;       // MeasureResourcesOf only
};

// heapToo: also walk every heap (slow with many blocks; for checkpoints).
ProcessResources MeasureResources(bool heapToo = false);
// The same figures of another process (no heap walk), with its threads;
// all 0 when it cannot be opened.
ProcessResources MeasureResourcesOf(DWORD processId);
// Where the figures came from, for the table's notes.
std::string ResourceSources();

// --- The table ---

enum class Goal { None, Met, Missed };

// One line of the table: a figure of ours beside the floor it is compared
// with, measured in the same run. For times, ratio = ours / floor (lower is
// better); for rates, ratio = ours / floor too (higher is better).
struct Row {
    std::string section;
    std::string what;
    std::string unit;
    Stats ours;
    bool oursHasP99 = true;
    std::string floorName;  // empty: no floor
    Stats floor;
    bool floorHasP99 = true;
    double ratio = 0;
    std::string goalText;  // e.g. "<= 1.30"; empty: none
    Goal goal = Goal::None;
    std::string note;

    // One tab-separated line, and back (for rows measured by another process).
    std::string Serialise() const;
    static bool Parse(const std::string& line, Row* out);
};

class Table {
  public:
    void Add(const Row& row) { m_rows.push_back(row); }
    const std::vector<Row>& Rows() const { return m_rows; }
    // The table, grouped by section in the order of first appearance, then
    // one line per goal.
    void Print(FILE* out, const std::string& title) const;

  private:
    std::vector<Row> m_rows;
};

// Goal helpers: Met when value <= limit (or >= limit).
Goal AtMost(double value, double limit);
Goal AtLeast(double value, double limit);

}  // namespace zirovu::bench
