// TraceThrottle: the first lines of a kind in each interval are written, the
// rest counted and summed up once the interval is over; kinds are apart;
// the table of kinds cannot grow without bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backends/netio/TraceThrottle.h"

namespace zirovu::net {
namespace {

struct Line {
    const char* key;
    uint64_t atMs;
    bool written;
    uint64_t summaryBefore;  // suppressed count summed up before this line, 0 none
};

TEST(TraceThrottle, WritesTheFirstLinesOfEachKindAndSumsUpTheRest) {
    struct Case {
        const char* what;
        std::vector<Line> lines;
    } cases[] = {
        {"lines up to the burst are written",
         {{"a", 0, true, 0}, {"a", 10, true, 0}, {"a", 20, true, 0}}},
        {"the fourth in the interval is held back, summed up by the next interval's first",
         {{"a", 0, true, 0},
          {"a", 1, true, 0},
          {"a", 2, true, 0},
          {"a", 3, false, 0},
          {"a", 4, false, 0},
          {"a", 1000, true, 2},
          {"a", 1001, true, 0}}},
        {"kinds are counted apart",
         {{"a", 0, true, 0},
          {"a", 1, true, 0},
          {"a", 2, true, 0},
          {"b", 3, true, 0},
          {"a", 4, false, 0},
          {"b", 5, true, 0},
          {"a ", 6, true, 0}}},
        {"the interval starts at a key's first line",
         {{"a", 500, true, 0},
          {"a", 501, true, 0},
          {"a", 502, true, 0},
          {"a", 1499, false, 0},
          {"a", 1500, true, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceThrottle t(3, 1000);
        for (const Line& l : c.lines) {
            SCOPED_TRACE(std::string(l.key) + " at " + std::to_string(l.atMs));
            std::vector<TraceThrottle::Summary> summaries;
            EXPECT_EQ(l.written, t.Admit(l.key, l.atMs, &summaries));
            if (l.summaryBefore == 0) {
                EXPECT_TRUE(summaries.empty());
            } else {
                ASSERT_EQ(1u, summaries.size());
                EXPECT_EQ(l.key, summaries[0].key);
                EXPECT_EQ(l.summaryBefore, summaries[0].suppressed);
                EXPECT_EQ(1000u, summaries[0].intervalMs);
            }
        }
    }
}

TEST(TraceThrottle, FlushSumsUpEndedIntervalsAndForgetsQuietKinds) {
    TraceThrottle t(2, 1000);
    std::vector<TraceThrottle::Summary> s;
    for (int i = 0; i < 100000; ++i) t.Admit("flood", static_cast<uint64_t>(i % 900), &s);
    t.Admit("quiet", 100, &s);
    EXPECT_TRUE(s.empty());
    t.Flush(999, &s);  // no interval has ended
    EXPECT_TRUE(s.empty());
    t.Flush(1000, &s);
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ("flood", s[0].key);
    EXPECT_EQ(99998u, s[0].suppressed);
    EXPECT_EQ(2u, t.Keys());
    s.clear();
    // Quiet through a whole interval: forgotten, and nothing to sum up
    // ("quiet" wrote its line in the interval that ended at 1100).
    t.Flush(2100, &s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(1u, t.Keys());
    t.Flush(3200, &s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(0u, t.Keys());
}

TEST(TraceThrottle, NewKindsBeyondTheLimitShareOneEntry) {
    TraceThrottle t(1, 1000, 4);
    std::vector<TraceThrottle::Summary> s;
    int written = 0;
    for (int i = 0; i < 1000; ++i) written += t.Admit("from 10.0.0." + std::to_string(i), 0, &s);
    EXPECT_EQ(4u + 1u, t.Keys());
    EXPECT_EQ(4 + 1, written);  // one of each of four, one of the shared entry
    t.Flush(1000, &s);
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(TraceThrottle::OtherKey(), s[0].key);
    EXPECT_EQ(1000u - 5u, s[0].suppressed);
}

}  // namespace
}  // namespace zirovu::net
