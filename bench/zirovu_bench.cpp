// zirovu_bench: the whole library, through zIROVU.dll, against the
// core-service simulator, each figure beside its floor measured in the same
// run (ratio = ours / floor):
//
//   round trip   VQXSend of 1 byte (echo off) beside the hand-made
//                kernel-object sequence, a two-process event ping-pong and a
//                named-pipe request/reply
//   throughput   VQXSend of 8 KB blocks beside the hand-made sequence
//   receive      the simulator pushes N notifications; VQXReceive takes them
//                all, beside a hand-made writer and reader
//   channels     VQXSend with 1, 64, 1024 and 4096 open channels
//   threads      1, 4 and 16 threads sending at once
//   traps        a flood of 100k traps with the default MaxTrapCount: time,
//                memory, what is kept
//   resources    handle count and private bytes before and after 100k requests
//   in-process   table lookup, answer-cache lookup and packet build on the
//                static libraries (zirovu_bench_inproc.exe, a child process)
//
//   zirovu_bench [--quick] [--only <section>[,<section>...]]
//   zirovu_bench --calls <send|raw|ping|pipe> <rounds>
//
// --quick is a short smoke run of every section. --calls runs only rounds of
// one kind between two marker names that a server trace shows (open_event
// "zirovu-bench-calls-begin" / "-end"), for counting kernel calls per round
// trip with `wineserver -d1` on a private prefix.
//
// Runs in the Wine prefix it is started in: sets short time-outs there (and
// puts every value back at the end), starts the simulator and ends it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "CPacketWriter.h"
#include "CPeerPacketWriter.h"
#include "Floors.h"
#include "MessageWindow.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "TransportTypes.h"
#include "include/zIROVU.h"

using namespace zirovu;
using namespace zirovu::bench;
using zirovu::test::MessageWindow;
using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;

namespace {

// The simulator's network printer answers sends without data (echo off).
const char* const kPort = Simulator::kNetworkPort;
// The packet builders put this name into the request, so it takes part in the record length that
// the floors copy.
const char* const kProviderPrinter = Simulator::kNetworkProviderPrinter;
constexpr unsigned long kChannel = 2;  // mode 0x0007: receive, send, status

// The library's own mailbox: the default ReceiverSize plus the header.
constexpr uint32_t kLibraryCapacity = 8192 + kTransportHeaderSize;
// The simulator's mailboxes: room for an 8 KB send with its headers.
constexpr uint32_t kSimulatorReceiverSize = 16384;
// SetUp passes the same receiver size to the simulator, so the hand-made peer and the simulator
// have mailboxes of equal capacity.
constexpr uint32_t kSimulatorCapacity = kSimulatorReceiverSize + kTransportHeaderSize;

constexpr int kBlock = 8192;
// VQXReceive has to return exactly this length for each pushed item; any other result ends that
// run.
constexpr int kPushedBytes = 16;
constexpr int kTrapBytes = 32;
// Has to agree with the library's own default: Traps expects exactly one item more than this after
// a long flood.
constexpr uint32_t kDefaultMaxTrapCount = 10000;

// The defaults are the full run. Both level lists must begin with 1, because the first entry is
// the baseline for the others, and each value may occur only once, because results are filed by
// looking the value up.
struct Plan {
    bool quick = false;
    int roundTrips = 3000;
    int blocks = 1000;
    int pushed = 10000;
    int pushRuns = 3;
    std::vector<int> channelLevels{1, 64, 1024, 4096};
    int roundsPerLevel = 3000;
    std::vector<int> threadLevels{1, 4, 16};
    int callsPerThreadLevel = 3200;
    int traps = 100000;
    int requests = 100000;
    std::vector<std::string> only;

    // Keeps two levels in each list, so that the scaling sections still have something to compare
    // with their baseline. The list of sections is left empty; main carries over the one already
    // given.
    static Plan Quick() {
        Plan p;
        p.quick = true;
        p.roundTrips = 200;
        p.blocks = 60;
        p.pushed = 300;
        p.pushRuns = 1;
        p.channelLevels = {1, 64};
        p.roundsPerLevel = 100;
        p.threadLevels = {1, 4};
        p.callsPerThreadLevel = 200;
        p.traps = 2000;
        p.requests = 2000;
        return p;
    }
    // An empty list selects every section. Names are compared exactly, so a misspelt one selects
    // nothing and is not reported here.
    bool Runs(const std::string& section) const {
        return only.empty() || std::find(only.begin(), only.end(), section) != only.end();
    }
};

// --- Sizes of what travels, so that every floor moves the same bytes ---

uint32_t SendRecordLength(int dataLength) {
    // The real packet writer determines the length, so the floors follow any change in the packet
    // layout. The contents do not matter, only how many bytes there are.
    std::vector<uint8_t> data(static_cast<size_t>(dataLength), 0);
    CPacketWriter w;
    w.BuildSend(kProviderPrinter, data.data(), dataLength, kChannel, 1);
    return kTransportHeaderSize + static_cast<uint32_t>(w.Length());
}

// The size of the reply that the hand-made peer and the pipe peer send back for each request.
uint32_t SendAnswerRecordLength() {
    CPeerPacketWriter w;
    w.BuildSendAnswer(1);
    return kTransportHeaderSize + static_cast<uint32_t>(w.Length());
}

// The record that brings n bytes of received data to a channel, used as the unit of the hand-made
// stream in Receive.
uint32_t ReceiveDataRecordLength(int n) {
    std::vector<uint8_t> data(static_cast<size_t>(n), 0);
    CPeerPacketWriter w;
    w.BuildReceiveData(1, n, data.data());
    return kTransportHeaderSize + static_cast<uint32_t>(w.Length());
}

// Like the other lengths, but for a trap of type 101, the type used for the flood. The strings in
// the packet count towards its size.
uint32_t TrapRecordLength(int n) {
    std::vector<uint8_t> data(static_cast<size_t>(n), 0);
    CPeerPacketWriter w;
    w.BuildTrapData("ProvNetwork", 1, 101, "", 0, data.data(), n);
    return kTransportHeaderSize + static_cast<uint32_t>(w.Length());
}

// Writes n consecutive byte values starting at seed, two digits each, as the simulator's commands
// take them. Hex(3, 7) gives 070809; values wrap after 255.
std::string Hex(int n, uint8_t seed) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>(seed + i);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Text beyond 511 characters is cut off, still terminated.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Rate in units per second from a count and microseconds.
double PerSecond(double count, double us) {
    // 10,000 items in 500,000 us are 20,000 per second. A time of zero gives 0 rather than a
    // division by zero.
    return us > 0 ? count * 1e6 / us : 0;
}

// Lets one figure fill a table column made for a distribution. The callers switch the p99 column
// off, since it would just repeat the value.
Stats Single(double value) {
    Stats s;
    s.median = s.p99 = s.mean = value;
    s.count = 1;
    return s;
}

// --- The run ---

class Bench {
  public:
    // Only stores the plan. Everything that can fail is left to SetUp, so that a failure can be
    // reported and undone.
    explicit Bench(Plan plan) : m_plan(std::move(plan)) {}

    // Returns the process exit code: 0 when every call did what it should.
    int Run();
    // Takes the place of Run: the same SetUp and TearDown, but no sections and no table.
    int CountCalls(const std::string& kind, int rounds);

  private:
    // May return false with some parts already started, so callers run TearDown in either case.
    bool SetUp();
    void TearDown();
    int OpenChannel();

    void RoundTrip();
    void Throughput();
    void Receive();
    void Channels();
    void Threads();
    void Traps();
    void Resources();
    void InProcess();

    // A send counts as good only if it reports the one byte. A failure is counted without a
    // message and the run goes on. Worker threads call this at the same time.
    bool SendOne(int handle) {
        bool ok = VQXSend(handle, &m_byte, 1) == 1;
        if (!ok) ++m_errors;
        return ok;
    }
    // Reports at once and counts, but does not stop anything; a count above zero turns the exit
    // code to 1.
    void Error(const std::string& what) {
        ++m_errors;
        std::fprintf(stderr, "zirovu_bench: %s\n", what.c_str());
    }

    Plan m_plan;
    RegistrySettings m_registry;
    Simulator m_sim;
    // Tells TearDown whether there is a library to release, as SetUp can fail before VQXInitialize
    // has succeeded.
    bool m_initialised = false;
    int m_handle = 0;  // the first channel, open for the whole run
    RawRoundTrip m_raw;
    uint8_t m_byte = 0x42;
    std::vector<uint8_t> m_sendRecord;   // the 1-byte request as the floors move it
    std::vector<uint8_t> m_blockRecord;  // the 8 KB request
    Table m_table;
    // Atomic because the workers in Threads count their failed sends at the same time.
    std::atomic<int> m_errors{0};
};

bool Bench::SetUp() {
    // Traces would measure the trace file: none for this process.
    ::SetEnvironmentVariableA("QXTRACE_FILE", nullptr);
    m_registry.DeleteValue("SOFTWARE\\VARNO\\vQXUtil", "TraceFile");
    // The registry values are changed before the simulator starts and before VQXInitialize, so
    // that both begin with them in place.
    m_registry.UseShortTimeouts(10000, 5, 20);
    if (!m_sim.Start({"--receiver-size", std::to_string(kSimulatorReceiverSize)})) {
        Error("the simulator did not start");
        return false;
    }
    if (VQXInitialize() != 0) {
        Error("VQXInitialize failed");
        return false;
    }
    m_initialised = true;
    // Later sections send on this channel without checking it again, so a handle of 0 or less ends
    // the set-up.
    m_handle = OpenChannel();
    if (m_handle <= 0) return false;
    // Same length as the library's own request, transport header included, so the floors move as
    // many bytes as VQXSend does.
    m_sendRecord.assign(SendRecordLength(1), 0x42);
    m_blockRecord.assign(SendRecordLength(kBlock), 0x42);
    // One peer serves both the 1-byte and the 8 KB comparison, so its mailbox must hold the larger
    // record. Its reply has the size of a send answer.
    if (!m_raw.Start(kSimulatorCapacity, kLibraryCapacity, SendAnswerRecordLength())) {
        Error("the hand-made peer did not start");
        return false;
    }
    return true;
}

// Works after a complete or a partial SetUp. The library is released while the simulator still
// runs, so that the channels close with their peer present; the registry values go back last.
void Bench::TearDown() {
    if (m_initialised) VQXRelease();  // closes every channel
    m_initialised = false;
    m_sim.Stop();
    m_registry.Restore();
}

// Passes a bad handle on after reporting it, so each caller must test for 0 or less.
int Bench::OpenChannel() {
    int h = VQXOpenChannel(QXNAME_PORT, kPort, kChannel);
    if (h <= 0) Error(Format("VQXOpenChannel = %d", h));
    return h;
}

int Bench::Run() {
    // Even when this fails, TearDown below still runs and puts the registry values back. The
    // sections run in the fixed order given here, whatever order --only names them in.
    bool ready = SetUp();
    if (ready) {
        if (m_plan.Runs("roundtrip")) RoundTrip();
        if (m_plan.Runs("throughput")) Throughput();
        if (m_plan.Runs("receive")) Receive();
        if (m_plan.Runs("channels")) Channels();
        if (m_plan.Runs("threads")) Threads();
        if (m_plan.Runs("traps")) Traps();
        if (m_plan.Runs("resources")) Resources();
        if (m_plan.Runs("inproc")) InProcess();
    }
    TearDown();
    m_table.Print(stdout, Format("zIROVU benchmark (%s run), Wine, simulator as the core service",
                                 m_plan.quick ? "quick smoke" : "full"));
    if (m_errors != 0) std::printf("errors: %d\n", m_errors.load());
    // Only failed calls and a failed set-up make the exit code 1. A goal that was missed does not
    // change it.
    return ready && m_errors == 0 ? 0 : 1;
}

// --- Round trip of 1 byte ---

void Bench::RoundTrip() {
    const char* section = "round trip, VQXSend of 1 byte (echo off)";
    EventPingPong ping;
    PipeRoundTrip pipe;
    // Both peers are needed for the comparison, so one that fails to start drops the whole section
    // and counts as an error.
    if (!ping.Start() || !pipe.Start(SendAnswerRecordLength())) {
        Error("a floor peer did not start");
        return;
    }
    const uint32_t n = static_cast<uint32_t>(m_sendRecord.size());
    // The results come back in the order of the lambdas: VQXSend, hand-made sequence, ping-pong,
    // pipe. The last argument is 150 for 3000 rounds and 50 for the quick run's 200.
    auto times = RunInterleaved({
                                    [&] { SendOne(m_handle); },
                                    [&] {
                                        if (!m_raw.RoundTrip(m_sendRecord.data(), n))
                                            Error("hand-made round trip");
                                    },
                                    [&] { ping.RoundTrip(); },
                                    [&] {
                                        if (!pipe.RoundTrip(m_sendRecord.data(), n))
                                            Error("pipe round trip");
                                    },
                                },
                                m_plan.roundTrips, std::max(50, m_plan.roundTrips / 20));
    const Stats send = Summarise(times[0]), raw = Summarise(times[1]), pp = Summarise(times[2]),
                pipeStats = Summarise(times[3]);
    Row r;
    r.section = section;
    r.what = "VQXSend 1 B";
    r.unit = "us";
    r.ours = send;
    r.floorName = "hand-made kernel-object sequence";
    r.floor = raw;
    // Medians are compared, so a few slow outliers do not decide the goal: 220 us against 200 us
    // is 1.10 and meets it.
    r.ratio = send.median / raw.median;
    r.goalText = "<= 1.15";
    r.goal = AtMost(r.ratio, 1.15);
    r.note = Format("%zu rounds each, interleaved; records of %u and %u bytes", send.count, n,
                    SendAnswerRecordLength());
    m_table.Add(r);
    // The row is refilled for the other two floors. Goal and note are cleared because they apply
    // to the hand-made sequence only.
    r.floorName = "event ping-pong, two processes";
    r.floor = pp;
    r.ratio = send.median / pp.median;
    r.goalText.clear();
    r.goal = Goal::None;
    r.note.clear();
    m_table.Add(r);
    r.floorName = "named-pipe request/reply";
    r.floor = pipeStats;
    r.ratio = send.median / pipeStats.median;
    m_table.Add(r);
    // Here one floor is set against another: the hand-made sequence takes the place of our own
    // figure.
    Row f;
    f.section = section;
    f.what = "hand-made kernel-object sequence";
    f.unit = "us";
    f.ours = raw;
    f.floorName = "event ping-pong, two processes";
    f.floor = pp;
    f.ratio = raw.median / pp.median;
    f.note = "what the mailbox protocol itself costs over a bare wake-up";
    m_table.Add(f);

    // The export's own frame, no request: a handle that names no channel.
    std::vector<double> frame;
    // The handle is one that no channel has, so the call is expected to return QXER_HANDLE. Any
    // other result means that the timing covers something else, and it is counted as an error.
    for (int i = 0; i < 2000; ++i) {
        Stopwatch clock;
        int rc = VQXSend(0x7FFFFFF0, &m_byte, 1);
        // The clock is read before the result is checked, so printing an error does not lengthen
        // the sample.
        frame.push_back(clock.ElapsedUs());
        if (rc != QXER_HANDLE) Error(Format("VQXSend to no channel = %d", rc));
    }
    Row fr;
    fr.section = section;
    fr.what = "VQXSend, handle of no channel (no request)";
    fr.unit = "us";
    fr.ours = Summarise(frame);
    fr.note = "export frame, API object, table lock and lookup";
    m_table.Add(fr);
}

// --- 8 KB blocks ---

void Bench::Throughput() {
    const char* section = "throughput, VQXSend of 8 KB blocks";
    std::vector<uint8_t> block(kBlock, 0x17);
    const uint32_t n = static_cast<uint32_t>(m_blockRecord.size());
    // 1000 blocks give 50 as the last argument; the quick run's 60 blocks would give 3, so the
    // lower limit of 20 applies.
    auto times = RunInterleaved({
                                    [&] {
                                        // VQXSend returns the number of bytes sent, so a short
                                        // count is an error too.
                                        if (VQXSend(m_handle, block.data(), kBlock) != kBlock)
                                            Error("VQXSend 8 KB");
                                    },
                                    [&] {
                                        if (!m_raw.RoundTrip(m_blockRecord.data(), n))
                                            Error("hand-made 8 KB");
                                    },
                                },
                                m_plan.blocks, std::max(20, m_plan.blocks / 20));
    const Stats send = Summarise(times[0]), raw = Summarise(times[1]);
    Row r;
    r.section = section;
    r.what = "VQXSend 8 KB, per call";
    r.unit = "us";
    r.ours = send;
    r.floorName = "hand-made kernel-object sequence";
    r.floor = raw;
    // A ratio of times, where lower is better; the throughput row below turns the same two medians
    // around.
    r.ratio = send.median / raw.median;
    r.note = Format("%zu blocks each, interleaved; request record %u bytes", send.count, n);
    m_table.Add(r);
    Row t;
    t.section = section;
    t.what = "VQXSend 8 KB throughput";
    t.unit = "MB/s";
    // 8192 bytes in 400 us are 20.48 MB/s.
    t.ours = Single(kBlock / send.median);  // bytes per microsecond = MB/s
    t.oursHasP99 = false;
    t.floorName = "hand-made kernel-object sequence";
    t.floor = Single(kBlock / raw.median);
    t.floorHasP99 = false;
    // This equals the floor's time divided by ours, so the goal of 0.50 allows VQXSend at most
    // twice the time of the hand-made sequence.
    t.ratio = t.ours.median / t.floor.median;
    t.goalText = ">= 0.50";
    t.goal = AtLeast(t.ratio, 0.50);
    m_table.Add(t);
}

// --- Received data ---

void Bench::Receive() {
    const char* section = "received data, simulator pushes N notifications";
    RawStream stream;
    // One mailbox serves the floor in all runs; without it there is nothing to compare with, so
    // the section ends.
    if (!stream.Create(kLibraryCapacity)) {
        Error("the hand-made reader's mailbox");
        return;
    }
    const int count = m_plan.pushed;
    // Names the channel by its handle, then the bytes in hex, then how often the simulator repeats
    // them.
    const std::string command =
        Format("data %d %s count=%d", m_handle, Hex(kPushedBytes, 1).c_str(), count);
    std::vector<double> ours, floor;
    int floorWaits = 0;
    for (int run = 0; run < m_plan.pushRuns; ++run) {
        // Ours: the push runs on another thread (its reply comes once all
        // are queued); this thread takes them as an application would.
        Stopwatch clock;
        // Written by the pusher thread, so it may be read only after the join.
        std::string reply;
        std::thread pusher([&] { reply = m_sim.Control(command); });
        uint8_t buffer[64];
        int taken = 0;
        for (; taken < count; ++taken) {
            // The length is passed by pointer and so can be changed by the call; it is set anew
            // for every item.
            int len = sizeof(buffer);
            int rc = VQXReceive(m_handle, buffer, &len, 10000);
            if (rc != kPushedBytes) {
                Error(Format("VQXReceive = %d after %d items", rc, taken));
                break;
            }
        }
        // Read before the join, so waiting for the simulator's reply is not part of the time.
        double us = clock.ElapsedUs();
        // Needed after an early break as well: the thread refers to locals of this loop, and
        // destroying a std::thread that was not joined ends the process.
        pusher.join();
        if (reply != "ok") Error("push: " + reply);
        // A run that lost items gives no rate, since the time would belong to fewer deliveries
        // than counted.
        if (taken == count) ours.push_back(PerSecond(count, us));

        int waits = 0;
        double floorUs = stream.Run(count, ReceiveDataRecordLength(kPushedBytes), &waits);
        // The stream reports failure by a negative time, which must not be turned into a rate.
        if (floorUs < 0) {
            Error("hand-made stream");
        } else {
            floor.push_back(PerSecond(count, floorUs));
            floorWaits += waits;
        }
    }
    // With no complete run on one side there is no median to divide by. The causes have already
    // been counted as errors.
    if (ours.empty() || floor.empty()) return;
    Row r;
    r.section = section;
    r.what = Format("deliveries taken by VQXReceive, N=%d", count);
    r.unit = "1/s";
    r.ours = Summarise(ours);
    r.oursHasP99 = false;
    r.floorName = "hand-made writer and reader";
    r.floor = Summarise(floor);
    r.floorHasP99 = false;
    // These are rates, so more is better: a ratio above 1 means that VQXReceive outran the
    // hand-made reader.
    r.ratio = r.ours.median / r.floor.median;
    // The times are worked back from the median rates: 10,000 items at 20,000 per second are 500
    // ms.
    r.note = Format(
        "median of %zu runs each; time to take all: %.0f ms (floor %.0f ms); "
        "floor writer's 20 ms pauses for a full mailbox: %d",
        ours.size(), 1e3 * count / r.ours.median, 1e3 * count / r.floor.median, floorWaits);
    m_table.Add(r);
}

// --- Open channels ---

void Bench::Channels() {
    const char* section = "scaling, VQXSend of 1 byte with N open channels";
    // Up through the levels and down again, so that drift of the machine
    // weighs on every level alike. The channel sent on is always the newest.
    std::vector<int> order = m_plan.channelLevels;
    // Starts one below the top, so the highest level is visited once. 1, 64, 1024, 4096 is
    // followed by 1024, 64, 1.
    for (int i = static_cast<int>(m_plan.channelLevels.size()) - 2; i >= 0; --i)
        order.push_back(m_plan.channelLevels[i]);
    // The first entry is the channel that the whole run depends on. Levels of at least 1 keep it
    // from being closed below.
    std::vector<int> open{m_handle};
    std::vector<double> openTimes;
    std::vector<std::vector<double>> sends(m_plan.channelLevels.size()),
        raws(m_plan.channelLevels.size());
    const uint32_t n = static_cast<uint32_t>(m_sendRecord.size());
    for (int level : order) {
        // Only the opening call is timed, one sample per channel. A failed open abandons the
        // section without rows; the channels opened so far are left to VQXRelease in TearDown.
        while (static_cast<int>(open.size()) < level) {
            Stopwatch clock;
            int h = OpenChannel();
            openTimes.push_back(clock.ElapsedUs());
            if (h <= 0) return;
            open.push_back(h);
        }
        // On the way down the newest channels go first, so the set shrinks back in reverse order
        // of opening.
        while (static_cast<int>(open.size()) > level) {
            if (VQXCloseChannel(open.back()) != 0) Error("VQXCloseChannel");
            open.pop_back();
        }
        const int newest = open.back();
        // Half the rounds per visit, because every level but the highest is visited twice: 1500
        // and 1500 at the lower levels, 1500 in all at 4096.
        auto times = RunInterleaved({
                                        [&] { SendOne(newest); },
                                        [&] {
                                            if (!m_raw.RoundTrip(m_sendRecord.data(), n))
                                                Error("hand-made round trip");
                                        },
                                    },
                                    m_plan.roundsPerLevel / 2, 20);
        size_t index = std::find(m_plan.channelLevels.begin(), m_plan.channelLevels.end(), level) -
                       m_plan.channelLevels.begin();
        // Samples from the way up and the way down are merged, so a slow change of the machine is
        // averaged within a level.
        sends[index].insert(sends[index].end(), times[0].begin(), times[0].end());
        raws[index].insert(raws[index].end(), times[1].begin(), times[1].end());
    }
    // Level 0 of the plan is the one with a single channel; all the later rows refer to it.
    const Stats one = Summarise(sends[0]), oneRaw = Summarise(raws[0]);
    for (size_t i = 0; i < m_plan.channelLevels.size(); ++i) {
        Row r;
        r.section = section;
        r.what = Format("VQXSend 1 B, %d open", m_plan.channelLevels[i]);
        r.unit = "us";
        r.ours = Summarise(sends[i]);
        const Stats raw = Summarise(raws[i]);
        if (i == 0) {
            r.floorName = "hand-made kernel-object sequence";
            r.floor = raw;
            r.ratio = r.ours.median / raw.median;
        } else {
            // The levels are measured one after another, minutes apart on a
            // shared machine: each is taken against the hand-made sequence
            // of its own blocks, and that against the same at 1 open, so
            // that the machine's drift between the levels cancels out.
            r.floorName = "the same with 1 open channel";
            r.floor = one;
            // With 240 us against 200 us here, and 220 us against 200 us at one channel, this is
            // 1.20 / 1.10 = 1.09, which is within the goal. The plain medians would give the same
            // only if the hand-made sequence had not drifted.
            r.ratio = (r.ours.median / raw.median) / (one.median / oneRaw.median);
            r.goalText = "<= 1.10";
            r.goal = AtMost(r.ratio, 1.10);
            r.note = Format(
                "ratio of (ours / hand-made sequence in the same blocks): %.2f here, %.2f at 1 "
                "open; plain medians %.2f",
                r.ours.median / raw.median, one.median / oneRaw.median, r.ours.median / one.median);
        }
        m_table.Add(r);
    }
    // Stays empty when the plan has just the level 1, as that needs no further channel.
    if (!openTimes.empty()) {
        Row o;
        o.section = section;
        o.what = "VQXOpenChannel (list cached, name resolved)";
        o.unit = "us";
        o.ours = Summarise(openTimes);
        o.note = Format("%zu opens", openTimes.size());
        m_table.Add(o);
    }
}

// --- Threads ---

void Bench::Threads() {
    const char* section = "scaling, threads sending at once (one channel each)";
    // All channels are opened ahead for the largest level, so no opening falls into a timed part.
    // Each worker has a channel of its own.
    const int most = *std::max_element(m_plan.threadLevels.begin(), m_plan.threadLevels.end());
    std::vector<int> channels{m_handle};
    while (static_cast<int>(channels.size()) < most) {
        int h = OpenChannel();
        if (h <= 0) return;
        channels.push_back(h);
    }
    std::vector<int> order = m_plan.threadLevels;
    for (int i = static_cast<int>(m_plan.threadLevels.size()) - 2; i >= 0; --i)
        order.push_back(m_plan.threadLevels[i]);
    const size_t levels = m_plan.threadLevels.size();
    std::vector<std::vector<double>> rates(levels), latencies(levels);
    for (int threads : order) {
        // The total stays the same at each level: 3200 calls are 800 each for 4 threads and 200
        // each for 16.
        const int perThread = std::max(1, m_plan.callsPerThreadLevel / threads);
        // A manual-reset event, so one SetEvent releases all the workers, including one that
        // reaches its wait late.
        HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Sized before the workers start: each appends to its own vector only, so no lock is
        // needed and none disturbs the timing.
        std::vector<std::vector<double>> times(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The index t is copied because the loop changes it. Everything else is held by
            // reference, which the join below keeps valid.
            workers.emplace_back([&, t] {
                SendOne(channels[t]);  // warm
                ::WaitForSingleObject(go, INFINITE);
                for (int i = 0; i < perThread; ++i) {
                    Stopwatch clock;
                    SendOne(channels[t]);
                    times[t].push_back(clock.ElapsedUs());
                }
            });
        }
        ::Sleep(50);  // every worker waits on the event
        // Started just before the event is set, so the workers' creation and their warm-up call
        // stay outside.
        Stopwatch wall;
        ::SetEvent(go);
        for (auto& w : workers) w.join();
        // Runs until the slowest worker has finished.
        const double us = wall.ElapsedUs();
        ::CloseHandle(go);
        size_t index = std::find(m_plan.threadLevels.begin(), m_plan.threadLevels.end(), threads) -
                       m_plan.threadLevels.begin();
        // 16 threads with 200 calls each in 800,000 us make 4000 calls per second.
        rates[index].push_back(PerSecond(static_cast<double>(threads) * perThread, us));
        for (const auto& t : times)
            latencies[index].insert(latencies[index].end(), t.begin(), t.end());
    }
    // Begins at 1 because entry 0 is m_handle, which the other sections still need.
    for (size_t i = 1; i < channels.size(); ++i) VQXCloseChannel(channels[i]);
    // The first level must be a single thread: its rate and latency are the floor of all the rows
    // that follow.
    const Stats oneRate = Summarise(rates[0]), oneLatency = Summarise(latencies[0]);
    for (size_t i = 0; i < levels; ++i) {
        const int threads = m_plan.threadLevels[i];
        Row r;
        r.section = section;
        r.what = Format("VQXSend calls/s, %d thread%s", threads, threads == 1 ? "" : "s");
        r.unit = "1/s";
        r.ours = Summarise(rates[i]);
        r.oursHasP99 = false;
        if (i > 0) {
            r.floorName = "1 thread";
            r.floor = oneRate;
            r.floorHasP99 = false;
            // Throughput with several threads may fall at most 10 % below that of one thread.
            r.ratio = r.ours.median / oneRate.median;
            r.goalText = ">= 0.90";
            r.goal = AtLeast(r.ratio, 0.90);
        }
        m_table.Add(r);
        // The latency of one thread has no row of its own; it appears as the floor of the others.
        if (i == 0) continue;
        Row l;
        l.section = section;
        l.what = Format("VQXSend latency, %d threads", threads);
        l.unit = "us";
        l.ours = Summarise(latencies[i]);
        l.floorName = "1 thread";
        l.floor = oneLatency;
        l.ratio = l.ours.median / oneLatency.median;
        l.note = "one simulator thread serves the provider: calls queue behind each other";
        m_table.Add(l);
    }
}

// --- A flood of traps ---

void Bench::Traps() {
    const char* section = "trap flood, default MaxTrapCount";
    // The flood gets a channel of its own, so the trap settings and any data left over do not stay
    // with the channel used by the other sections.
    const int h = OpenChannel();
    if (h <= 0) return;
    uint8_t settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    // Type 101 is the flood, type 102 the single trap that marks its end.
    for (int type : {101, 102}) {
        int rc = VQXSetTrapPort(h, type, settings);
        if (rc != 0) {
            Error(Format("VQXSetTrapPort(%d) = %d", type, rc));
            return;
        }
    }
    // The last trap, of another type, comes from the same simulator
    // receiver behind the flood: its window message says all are handled.
    MessageWindow window;
    // The window is set for type 102 only, so the flood itself is not asked to post messages here.
    QXTRAPWINDOWSETTING setting{1, window.Get()};
    if (VQXSetOption(h, QXOPT_TRAP_WINDOW(102), &setting) != 0) {
        Error("VQXSetOption trap window");
        return;
    }
    const int count = m_plan.traps;
    // The thread that asks for the flood exists before the first figure, so
    // that its stack is not counted as growth.
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string reply, last;
    // Waits first, then asks for the flood, and asks for the end marker only once the simulator
    // has replied to the first command. That order puts the marker behind the flood.
    std::thread flood([&] {
        ::WaitForSingleObject(go, INFINITE);
        reply =
            m_sim.Control(Format("trap %d 101 %s count=%d", h, Hex(kTrapBytes, 7).c_str(), count));
        last = m_sim.Control(Format("trap %d 102 01", h));
    });
    // Taken after the thread has been created and before the event is set; every growth figure
    // below refers to it.
    const ProcessResources before = MeasureResources(true);
    ProcessResources peak = before;
    Stopwatch clock;
    ::SetEvent(go);
    bool done = false;
    // 100,000 traps allow 30 s + 500 s = 530 s, and the quick run's 2000 allow 40 s.
    const double patienceUs = 30e6 + 5e3 * count;  // far beyond 5 ms a trap
    while (!done && clock.ElapsedUs() < patienceUs) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
        // The message carries the trap type in wParam, so 102 ends the wait.
        for (const MSG& m : window.Take(QXM_TRAP)) done = done || m.wParam == 102;
        ProcessResources now = MeasureResources();
        // Handles and private bytes are sampled on each pass, at the latest after the 50 ms wait
        // runs out, so shorter peaks can be missed.
        peak.handles = std::max(peak.handles, now.handles);
        peak.privateBytes = std::max(peak.privateBytes, now.privateBytes);
    }
    const double us = clock.ElapsedUs();
    // reply and last belong to the other thread until this join.
    flood.join();
    ::CloseHandle(go);
    if (!done || reply != "ok" || last != "ok") {
        Error("the trap flood did not end: " + reply + " / " + last);
        return;
    }
    // The flood is over but its data has not been fetched, so this shows the memory that the kept
    // traps take; drained, measured further down, shows what remains once they are taken.
    const ProcessResources after = MeasureResources(true);
    int kept = 0;
    uint8_t buffer[256];
    // Fetches until the library reports that nothing is left, which counts the kept items. A wrong
    // length ends the loop too, as an error.
    for (;;) {
        int len = sizeof(buffer);
        int rc = VQXGetTrapData(h, 101, buffer, &len);
        if (rc == QXER_NO_TRAP_DATA) break;
        if (rc != kTrapBytes) {
            Error(Format("VQXGetTrapData = %d", rc));
            break;
        }
        ++kept;
    }
    const ProcessResources drained = MeasureResources(true);
    VQXCloseChannel(h);

    // The floor: the same records written and read by hand.
    RawStream stream;
    int waits = 0;
    // The floor stops at 10,000 records. Both sides are shown as rates, so the different counts
    // can still be compared.
    const int floorCount = std::min(count, 10000);
    double floorUs = stream.Create(kLibraryCapacity)
                         ? stream.Run(floorCount, TrapRecordLength(kTrapBytes), &waits)
                         : -1;
    // Our own rate is still shown in that case, without floor and ratio.
    if (floorUs < 0) Error("hand-made stream of trap records");

    Row r;
    r.section = section;
    r.what = Format("%d traps handled, per second", count);
    r.unit = "1/s";
    r.ours = Single(PerSecond(count, us));
    r.oursHasP99 = false;
    if (floorUs > 0) {
        r.floorName = Format("hand-made writer and reader, %d", floorCount);
        r.floor = Single(PerSecond(floorCount, floorUs));
        r.floorHasP99 = false;
        r.ratio = r.ours.median / r.floor.median;
    }
    r.note = Format("all handled after %.1f s", us / 1e6);
    m_table.Add(r);
    Row k;
    k.section = section;
    k.what = "trap data kept and taken afterwards";
    k.unit = "items";
    k.ours = Single(kept);
    k.oursHasP99 = false;
    k.goalText = Format("<= %u", kDefaultMaxTrapCount + 1);
    // The count must match exactly, so too few items miss the goal as well. 100,000 traps must
    // leave 10,001, while the quick run's 2000 stay below the limit and must all be there.
    k.goal = count > static_cast<int>(kDefaultMaxTrapCount)
                 ? (kept == static_cast<int>(kDefaultMaxTrapCount) + 1 ? Goal::Met : Goal::Missed)
                 : (kept == count ? Goal::Met : Goal::Missed);
    k.note = "MaxTrapCount + 1: expiry runs before each new trap is appended";
    m_table.Add(k);
    Row m;
    m.section = section;
    m.what = "private bytes: peak growth during the flood";
    m.unit = "KB";
    // peak starts out as before, so this growth is never negative.
    m.ours = Single((static_cast<double>(peak.privateBytes) - before.privateBytes) / 1024);
    m.oursHasP99 = false;
    m.note = Format(
        "before %.0f KB, after %.0f KB, after taking the kept data %.0f KB; "
        "handles before %lu, peak %lu, after %lu",
        before.privateBytes / 1024.0, after.privateBytes / 1024.0, drained.privateBytes / 1024.0,
        before.handles, peak.handles, drained.handles);
    m_table.Add(m);
    Row heap;
    heap.section = section;
    heap.what = "heap in use: growth with the kept trap data";
    heap.unit = "KB";
    // Converted to double before subtracting, because the heap may hold less than before and an
    // unsigned difference would wrap.
    heap.ours = Single((static_cast<double>(after.heapBytes) - before.heapBytes) / 1024);
    heap.oursHasP99 = false;
    heap.note = Format("after taking the kept data: %+.1f KB against before the flood",
                       (static_cast<double>(drained.heapBytes) - before.heapBytes) / 1024);
    m_table.Add(heap);
}

// --- Resources over many requests ---

void Bench::Resources() {
    const char* section = "resources over many requests (VQXSend of 1 byte)";
    for (int i = 0; i < 1000; ++i) SendOne(m_handle);  // every lazy allocation is made
    m_sim.Control("requests clear");
    const ProcessResources before = MeasureResources(true);
    ProcessResources highest = before;
    const int count = m_plan.requests;
    Stopwatch clock;
    // Counting from 1 puts the checkpoints at every tenth of the run: 10,000, 20,000 and so on,
    // with the last at the end of 100,000. The lower limit of 1 avoids a division by zero for
    // fewer than 10 requests.
    for (int i = 1; i <= count; ++i) {
        SendOne(m_handle);
        if (i % std::max(1, count / 10) == 0) {
            ProcessResources now = MeasureResources(true);
            highest.handles = std::max(highest.handles, now.handles);
            highest.privateBytes = std::max(highest.privateBytes, now.privateBytes);
            highest.heapBytes = std::max(highest.heapBytes, now.heapBytes);
            m_sim.Control("requests clear");  // the simulator's own record of them
        }
    }
    // Includes the checkpoints' measurements and control calls, so the time per request in the
    // note is slightly above the plain cost of a send.
    const double us = clock.ElapsedUs();
    const ProcessResources after = MeasureResources(true);
    Row h;
    h.section = section;
    h.what = Format("handle count after %d requests", count);
    h.unit = "count";
    h.ours = Single(after.handles);
    h.oursHasP99 = false;
    h.floorName = "before them";
    h.floor = Single(before.handles);
    h.floorHasP99 = false;
    h.ratio = static_cast<double>(after.handles) / before.handles;
    h.goalText = "no growth";
    // No allowance here, unlike the memory rows: a single additional handle misses the goal.
    h.goal = after.handles <= before.handles ? Goal::Met : Goal::Missed;
    h.note =
        Format("highest at the checkpoints: %lu; %s", highest.handles, ResourceSources().c_str());
    m_table.Add(h);
    Row p;
    p.section = section;
    p.what = Format("private bytes after %d requests", count);
    p.unit = "KB";
    p.ours = Single(after.privateBytes / 1024.0);
    p.oursHasP99 = false;
    p.floorName = "before them";
    p.floor = Single(before.privateBytes / 1024.0);
    p.floorHasP99 = false;
    // Shown for information; the goal is decided by the absolute growth, which does not depend on
    // how large the process was before.
    p.ratio = static_cast<double>(after.privateBytes) / before.privateBytes;
    // The heap may keep a page or two more from one moment to the next;
    // a leak of one block per request would show as megabytes.
    const double growthKb = (static_cast<double>(after.privateBytes) - before.privateBytes) / 1024;
    p.goalText = "no growth";
    // 16 bytes lost per request would be about 1560 KB after 100,000 requests, far over the limit.
    p.goal = growthKb <= 64 ? Goal::Met : Goal::Missed;
    p.note = Format(
        "growth %+.0f KB (64 KB allowed for heap pages); highest at the checkpoints "
        "%.0f KB; %.0f us per request",
        growthKb, highest.privateBytes / 1024.0, us / count);
    m_table.Add(p);
    Row heap;
    heap.section = section;
    heap.what = Format("heap in use after %d requests", count);
    heap.unit = "KB";
    heap.ours = Single(after.heapBytes / 1024.0);
    heap.oursHasP99 = false;
    heap.floorName = "before them";
    heap.floor = Single(before.heapBytes / 1024.0);
    heap.floorHasP99 = false;
    heap.ratio = static_cast<double>(after.heapBytes) / before.heapBytes;
    // One block lost per request would be thousands of blocks.
    const double heapGrowth = static_cast<double>(after.heapBytes) - before.heapBytes;
    heap.goalText = "no growth";
    // A tighter limit than for private bytes, because busy blocks are counted rather than whole
    // pages. 8 bytes lost per request would be 800,000 bytes after the full run.
    heap.goal = heapGrowth <= 4096 ? Goal::Met : Goal::Missed;
    heap.note = Format(
        "busy blocks of every heap: %+.0f bytes (4 KB allowed); highest at the "
        "checkpoints %.1f KB",
        heapGrowth, highest.heapBytes / 1024.0);
    m_table.Add(heap);
}

// --- In-process costs, measured by a child on the static libraries ---

void Bench::InProcess() {
    const std::string exe = ProgramDirectory() + "zirovu_bench_inproc.exe";
    char dir[MAX_PATH] = {}, file[MAX_PATH] = {};
    // GetTempFileNameA with 0 picks a free name and also creates the file, so the paths below have
    // to delete it.
    if (::GetTempPathA(MAX_PATH, dir) == 0 || ::GetTempFileNameA(dir, "zbr", 0, file) == 0) {
        Error("no temporary file for the in-process rows");
        return;
    }
    // The paths are quoted because they may contain spaces. The child is told about a quick run,
    // so both parts of the table are of one kind.
    std::string cmd = "\"" + exe + "\" --rows \"" + file + "\"" + (m_plan.quick ? " --quick" : "");
    // CreateProcessA takes the command line as a writable buffer, which the string's own c_str()
    // does not offer.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi)) {
        Error("cannot start " + exe);
        ::DeleteFileA(file);
        return;
    }
    ::CloseHandle(pi.hThread);
    // Preset to failure, in case the exit code cannot be read.
    DWORD code = 1;
    // A child that hangs is ended after ten minutes with exit code 1, which is reported below. The
    // second wait lets it finish ending, so that the code is final and its file is closed.
    if (::WaitForSingleObject(pi.hProcess, 600000) != WAIT_OBJECT_0) {
        ::TerminateProcess(pi.hProcess, 1);
        ::WaitForSingleObject(pi.hProcess, 10000);
    }
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    std::ifstream rows(file);
    std::string text;
    int added = 0;
    while (std::getline(rows, text)) {
        Row r;
        // Lines that do not parse are skipped. Rows written before a child failed are still added
        // to the table.
        if (Row::Parse(text, &r)) {
            m_table.Add(r);
            ++added;
        }
    }
    // Windows does not delete a file while this stream holds it open, so it is closed first.
    rows.close();
    ::DeleteFileA(file);
    // A child that ends normally without giving a single row counts as an error too.
    if (code != 0 || added == 0) Error(Format("zirovu_bench_inproc ended with %lu", code));
}

// --- Kernel calls per round trip ---

int Bench::CountCalls(const std::string& kind, int rounds) {
    if (!SetUp()) {
        TearDown();
        return 1;
    }
    EventPingPong ping;
    PipeRoundTrip pipe;
    // Stays empty for an unknown kind and also when the peer of the chosen floor does not start;
    // both end in the error branch.
    std::function<void()> one;
    const uint32_t n = static_cast<uint32_t>(m_sendRecord.size());
    if (kind == "send") one = [&] { SendOne(m_handle); };
    if (kind == "raw") one = [&] { m_raw.RoundTrip(m_sendRecord.data(), n); };
    if (kind == "ping" && ping.Start()) one = [&] { ping.RoundTrip(); };
    if (kind == "pipe" && pipe.Start(SendAnswerRecordLength()))
        one = [&] { pipe.RoundTrip(m_sendRecord.data(), n); };
    if (one) {
        // These rounds run before the first marker, so work done only on first use does not appear
        // between the markers.
        for (int i = 0; i < 50; ++i) one();
        ::CloseHandle(::OpenEventA(SYNCHRONIZE, FALSE, "zirovu-bench-calls-begin"));
        // Nothing but the rounds runs between the markers, so the calls a trace shows there,
        // divided by the rounds, give the calls per round trip: 1200 over 100 rounds are 12.
        for (int i = 0; i < rounds; ++i) one();
        ::CloseHandle(::OpenEventA(SYNCHRONIZE, FALSE, "zirovu-bench-calls-end"));
        std::printf("%d rounds of %s between the markers\n", rounds, kind.c_str());
    } else {
        Error("unknown kind " + kind);
    }
    TearDown();
    return m_errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    PeerArguments peer;
    // Peer processes of this program are recognised first; the option loop would reject their
    // arguments as unknown.
    if (ParsePeerArguments(argc, argv, &peer)) return RunFloorPeer(peer);
    Plan plan;
    std::string callsKind;
    int callsRounds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") {
            // Plan::Quick replaces the whole plan, so sections already named are carried over.
            // That makes --quick and --only independent of their order.
            std::vector<std::string> only = plan.only;
            plan = Plan::Quick();
            plan.only = only;
        } else if (a == "--only" && i + 1 < argc) {
            // Names are split at commas and appended, so several --only options add up.
            std::stringstream list(argv[++i]);
            for (std::string s; std::getline(list, s, ',');) plan.only.push_back(s);
        } else if (a == "--calls" && i + 2 < argc) {
            // Takes two further arguments, which the condition has checked for. The plan has no
            // influence on this mode.
            callsKind = argv[++i];
            callsRounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: zirovu_bench [--quick] [--only <section>[,...]]\n"
                         "       zirovu_bench --calls <send|raw|ping|pipe> <rounds>\n"
                         "sections: roundtrip throughput receive channels threads traps "
                         "resources inproc\n");
            // Exit code 2 sets a wrong command line apart from a run with errors, which returns 1.
            // Nothing has been changed or started yet.
            return 2;
        }
    }
    Bench bench(plan);
    return callsKind.empty() ? bench.Run() : bench.CountCalls(callsKind, callsRounds);
}
