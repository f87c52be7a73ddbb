// zirovu_bench_inproc: what a call costs inside the process, where under Wine
// every kernel call's trip to the server hides it (a real Windows kernel
// would not): the channel table lookup with 1 to 4096 open channels, the
// answer-cache lookup and the packet build, measured on the static libraries
// (zirovu_api) in this process. The channels are opened for real against a
// running simulator, which zirovu_bench has started.
//
//   zirovu_bench_inproc [--quick] [--rows <file>]
//
// With --rows the figures go to the file, one table row a line, for
// zirovu_bench to print in its table; without, they are printed here.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "BenchHarness.h"
#include "CPacketWriter.h"
#include "RUVazav.h"
#include "Simulator.h"
#include "include/zIROVU.h"

using namespace zirovu;
using namespace zirovu::bench;

namespace {

const char* const kPort = test::Simulator::kNetworkPort;
const char* const kProviderPrinter = test::Simulator::kNetworkProviderPrinter;
constexpr uint32_t kChannel = 2;
const char* const kSection = "in-process costs (static libraries, no kernel call)";

// Results are added to this volatile so that the compiler cannot drop the measured calls as
// unused.
volatile uintptr_t g_sink = 0;

// Nanoseconds per call of `call`, one sample per batch of `perBatch` calls.
template <typename Call>
Stats NanosecondsPerCall(int batches, int perBatch, Call call) {
    for (int i = 0; i < perBatch; ++i) call();  // warm
    std::vector<double> samples;
    for (int b = 0; b < batches; ++b) {
        Stopwatch clock;
        for (int i = 0; i < perBatch; ++i) call();
        // Microseconds for the batch become nanoseconds per call: 500 us for 20000 calls gives
        // 1000 * 500 / 20000 = 25 ns. The loop's own cost is included.
        samples.push_back(1000.0 * clock.ElapsedUs() / perBatch);
    }
    // Each sample is already a batch average, so the p99 describes slow batches, not single slow
    // calls.
    return Summarise(samples);
}

// Leaves floorName empty and ratio at 0, which marks a figure without a comparison.
Row Figure(const std::string& what, const Stats& ours) {
    Row r;
    r.section = kSection;
    r.what = what;
    r.unit = "ns";
    r.ours = ours;
    return r;
}

Row Beside(const std::string& what, const Stats& ours, const std::string& floorName,
           const Stats& floor) {
    Row r = Figure(what, ours);
    r.floorName = floorName;
    r.floor = floor;
    // Medians are compared, so a few disturbed batches hardly move the ratio: 30 ns beside 25 ns
    // gives 1.2.
    r.ratio = ours.median / floor.median;
    return r;
}

// Takes the three measurements one after another over a single API connection and appends their
// rows to the caller's vector. A measurement that cannot be made sets m_failed and returns early;
// the others still run and rows already added stay.
class InProcessBench {
  public:
    // A full figure takes 60 batches of 20000 calls, 1.2 million in all; a quick one 10 of 2000,
    // or 20000. One untimed batch precedes either.
    explicit InProcessBench(bool quick)
        : m_quick(quick), m_batches(quick ? 10 : 60), m_perBatch(quick ? 2000 : 20000) {}

    bool Run(std::vector<Row>* rows);

  private:
    void TableLookup(std::vector<Row>* rows);
    void CacheLookup(std::vector<Row>* rows);
    void PacketBuild(std::vector<Row>* rows);

    bool m_quick;
    int m_batches;
    int m_perBatch;
    RUVazav* m_api = nullptr;
    bool m_failed = false;
};

bool InProcessBench::Run(std::vector<Row>* rows) {
    m_api = RUVazav::GetApiInstance();
    // The connection comes first because both the channels and the channel list are asked for
    // through it.
    if (m_api == nullptr || m_api->APIInitilaize() != 0) {
        std::fprintf(stderr, "zirovu_bench_inproc: cannot connect (is the simulator running?)\n");
        return false;
    }
    TableLookup(rows);
    CacheLookup(rows);
    PacketBuild(rows);
    m_api->APIRelease();
    return !m_failed;
}

// Levels must rise, as channels stay open from one level to the next and only the difference is
// added. The first level supplies the baseline for all later ones.
void InProcessBench::TableLookup(std::vector<Row>* rows) {
    const std::vector<int> levels =
        m_quick ? std::vector<int>{1, 64} : std::vector<int>{1, 64, 1024, 4096};
    std::vector<int> open;
    Stats newestAtOne, missingAtOne;
    for (int level : levels) {
        // Going from level 1 to 64 opens 63 more; handles are kept in the order of opening, so
        // front is the oldest and back the newest.
        while (static_cast<int>(open.size()) < level) {
            int h = m_api->APITOpenChannel(QXNAME_PORT, kPort, kChannel);
            if (h <= 0) {
                std::fprintf(stderr, "zirovu_bench_inproc: APITOpenChannel = %d\n", h);
                m_failed = true;
                return;
            }
            open.push_back(h);
        }
        const int oldest = open.front(), newest = open.back(), missing = newest + 1000000;
        CChannelPtr found;
        Stats atNewest = NanosecondsPerCall(
            m_batches, m_perBatch, [&] { g_sink = g_sink + m_api->FindChannel(newest, &found); });
        Stats atOldest = NanosecondsPerCall(
            m_batches, m_perBatch, [&] { g_sink = g_sink + m_api->FindChannel(oldest, &found); });
        Stats notThere = NanosecondsPerCall(m_batches, m_perBatch,
                                            [&] { g_sink = g_sink + m_api->FindChannel(missing); });
        // What a plain list walked from the front would cost for the newest.
        std::list<int> plain(open.begin(), open.end());
        // Longer lists get fewer walks per batch to bound the run time: 20000 / 64 * 4 is 1248
        // walks, 20000 / 4096 * 4 is 16. In a quick run, a level above 2000 would divide to 0,
        // hence the minimum of 1.
        Stats walk = NanosecondsPerCall(m_batches, std::max(1, m_perBatch / level * 4), [&] {
            auto it = std::find(plain.begin(), plain.end(), newest);
            g_sink = g_sink + (it != plain.end());
        });
        const std::string n = std::to_string(level);
        // The first level has nothing to be compared with, so it is reported alone and its hit and
        // miss figures are saved.
        if (level == levels.front()) {
            newestAtOne = atNewest;
            missingAtOne = notThere;
            rows->push_back(Figure("FindChannel, " + n + " open", atNewest));
        } else {
            Row r = Beside("FindChannel, " + n + " open, newest", atNewest,
                           "FindChannel, " + std::to_string(levels.front()) + " open", newestAtOne);
            // The goal is that the lookup hardly grows with the table: 22 ns against 20 ns at the
            // first level is the limit.
            r.goalText = "<= 1.10";
            r.goal = AtMost(r.ratio, 1.10);
            rows->push_back(r);
            // With one channel open the oldest and the newest are the same handle, so the newest's
            // baseline serves here too.
            rows->push_back(Beside("FindChannel, " + n + " open, oldest", atOldest,
                                   "FindChannel, 1 open", newestAtOne));
            rows->push_back(Beside("FindChannel, " + n + " open, no such handle", notThere,
                                   "the same, 1 open", missingAtOne));
            Row w = Beside("FindChannel, " + n + " open, newest", atNewest,
                           "walk of a plain " + n + "-entry list", walk);
            w.note = "the index by handle against a linear search from the front";
            rows->push_back(w);
        }
    }
    // The channels go with APIRelease.
}

void InProcessBench::CacheLookup(std::vector<Row>* rows) {
    QXCHANNELINFO list[20];
    int32_t length = sizeof(list);
    // Asks for the list once before timing, because the lookup below needs an answer for this port
    // to be held already.
    int32_t entries = m_api->APIGetAvailableChannel(QXNAME_PORT, kPort,
                                                    reinterpret_cast<uint8_t*>(list), &length);
    if (entries <= 0) {
        std::fprintf(stderr, "zirovu_bench_inproc: APIGetAvailableChannel = %d\n", entries);
        m_failed = true;
        return;
    }
    uint8_t out[256];
    int32_t stored = 0;
    Stats lookup = NanosecondsPerCall(m_batches, m_perBatch, [&] {
        // The length is passed by pointer, so it is set to the full buffer size again for every
        // call.
        int32_t len = sizeof(out);
        stored = m_api->ChannelListBuffer().Lookup(QXNAME_PORT, kPort, out, &len, 0, false).copied;
        g_sink = g_sink + stored;
    });
    // Captured by reference, stored holds the last lookup's result. Nothing copied means a miss
    // was timed, and the figure is discarded.
    if (stored <= 0) {
        std::fprintf(stderr, "zirovu_bench_inproc: cache lookup = %d\n", stored);
        m_failed = true;
        return;
    }
    // The least any lookup does: compare the key, copy the bytes.
    std::string key = kPort;
    // Takes the bytes the lookup delivered, so the floor copies exactly as many.
    std::vector<uint8_t> bytes(out, out + stored);
    Stats least = NanosecondsPerCall(m_batches, m_perBatch, [&] {
        g_sink = g_sink + (_stricmp(key.c_str(), kPort) == 0);
        std::memcpy(out, bytes.data(), bytes.size());
        g_sink = g_sink + out[0];
    });
    Row r = Beside("answer-cache lookup (channel list)", lookup, "key compare and copy", least);
    r.note = "the buffer's lock, the tick, the walk of its entries and the copy";
    rows->push_back(r);
}

void InProcessBench::PacketBuild(std::vector<Row>* rows) {
    for (int size : {1, 8192}) {
        std::vector<uint8_t> data(static_cast<size_t>(size), 0x6B);
        // The 8192-byte packet runs a tenth of the calls, 2000 instead of 20000 per batch, to keep
        // the run short. The writer is made anew in each call, so its construction and destruction
        // count too.
        Stats build = NanosecondsPerCall(m_batches, m_perBatch / (size > 1 ? 10 : 1), [&] {
            CPacketWriter w;
            g_sink = g_sink + w.BuildSend(kProviderPrinter, data.data(), size, kChannel, 7);
            g_sink = g_sink + w.Length();
        });
        // Built once outside the timing, this packet gives the floor its length and contents, so
        // both sides handle the same number of bytes.
        CPacketWriter sample;
        sample.BuildSend(kProviderPrinter, data.data(), size, kChannel, 7);
        const size_t length = static_cast<size_t>(sample.Length());
        Stats least = NanosecondsPerCall(m_batches, m_perBatch / (size > 1 ? 10 : 1), [&] {
            auto* block = static_cast<uint8_t*>(std::malloc(length));
            std::memcpy(block, sample.Buffer(), length);
            // Reading the last byte back gives the copy a visible use, so that it is not optimised
            // away.
            g_sink = g_sink + block[length - 1];
            std::free(block);
        });
        rows->push_back(Beside("MSG_SEND build, " + std::to_string(size) + " B", build,
                               "malloc, copy and free of the packet", least));
    }
}

}  // namespace

// Exits with 0 when every measurement succeeded, 1 when one failed or the file could not be
// opened, and 2 for a bad command line.
int main(int argc, char** argv) {
    bool quick = false;
    std::string rowsFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            // Skips the file name as an argument of its own; "--rows" in last place has no name
            // after it and ends in the usage message.
            rowsFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: zirovu_bench_inproc [--quick] [--rows <file>]\n");
            return 2;
        }
    }
    std::vector<Row> rows;
    InProcessBench bench(quick);
    bool ok = bench.Run(&rows);
    if (rowsFile.empty()) {
        Table table;
        for (const Row& r : rows) table.Add(r);
        table.Print(stdout, "zIROVU in-process costs");
    } else {
        // Binary mode keeps each line ending a bare newline on Windows. Rows gathered before a
        // failure are written as well, so the exit code has to be checked.
        FILE* f = std::fopen(rowsFile.c_str(), "wb");
        if (f == nullptr) return 1;
        for (const Row& r : rows) std::fprintf(f, "%s\n", r.Serialise().c_str());
        std::fclose(f);
    }
    return ok ? 0 : 1;
}
