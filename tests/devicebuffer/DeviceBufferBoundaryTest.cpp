// The answer buffer's time rules at their exact boundaries, on a clock that
// stands still: an entry as old as the maximum age is still served and one
// millisecond more is not; housekeeping keeps an entry as old as the
// lifetime; and a housekeeping pass is due only when more than ten lifetimes
// have passed since the last one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CDeviceBuffer.h"
#include "TickSource.h"
#include "TraceCapture.h"

namespace {

using zirovu::AdvanceTickForTesting;
using zirovu::CDeviceBuffer;
using zirovu::CurrentTick;
using zirovu::SetTickOffsetForTesting;
using zirovu::test::TraceCapture;

constexpr char kHouseKeepingTrace[] = "in CDeviceBuffer::HouseKeeping = ";

// The library's clock stands still at a tick far from 0 (so that the first
// store's housekeeping pass is due, as on any system up for a while).
class DeviceBufferBoundaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetTickOffsetForTesting(0);
        zirovu::FreezeTickForTesting();
        SetTickOffsetForTesting(0x40000000u - CurrentTick());
    }
    void TearDown() override {
        zirovu::UnfreezeTickForTesting();
        SetTickOffsetForTesting(0);
    }

    static bool Store(CDeviceBuffer& buffer, const char* printer) {
        const uint8_t data[3] = {1, 2, 3};
        return buffer.Store(0, printer, data, 3);
    }
    // The bytes copied, or -1 when the lookup found nothing fresh.
    static int32_t Lookup(CDeviceBuffer& buffer, const char* printer, uint32_t maxAge) {
        uint8_t out[8] = {};
        int32_t length = sizeof(out);
        const zirovu::CacheLookup found = buffer.Lookup(0, printer, out, &length, maxAge, false);
        if (found.outcome == zirovu::CacheOutcome::Missing) return -1;
        return found.IsCopied() ? found.copied : -100;
    }
};

TEST_F(DeviceBufferBoundaryTest, AgeEqualToTheMaximumIsStillFresh) {
    struct {
        uint32_t lifetime;
        uint32_t maxAge;  // 0: the lifetime
        uint32_t limit;   // the age that is still fresh
    } cases[] = {
        {1000, 0, 1000},      // the device-ID buffer's lookup
        {60000, 1000, 1000},  // the channel listing's lookup
        {60000, 0, 60000},    // the open channel's lookup
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lifetime " << c.lifetime << " max " << c.maxAge);
        CDeviceBuffer buffer;
        buffer.SetLifetime(c.lifetime);
        ASSERT_TRUE(Store(buffer, "P"));
        AdvanceTickForTesting(c.limit);
        EXPECT_EQ(3, Lookup(buffer, "P", c.maxAge)) << "age equal to the limit";
        AdvanceTickForTesting(1);
        EXPECT_EQ(-1, Lookup(buffer, "P", c.maxAge)) << "one millisecond older";
        EXPECT_EQ(1u, buffer.Count());
    }
}

TEST_F(DeviceBufferBoundaryTest, HouseKeepingKeepsAnEntryAsOldAsTheLifetime) {
    CDeviceBuffer buffer;
    buffer.SetLifetime(1000);
    TraceCapture trace;
    ASSERT_TRUE(Store(buffer, "Old"));  // the first pass; the next one is due 10001 ms later
    AdvanceTickForTesting(9001);
    ASSERT_TRUE(Store(buffer, "Edge"));  // exactly one lifetime old at that pass
    AdvanceTickForTesting(1);
    ASSERT_TRUE(Store(buffer, "Young"));
    AdvanceTickForTesting(999);
    ASSERT_TRUE(Store(buffer, "Trigger"));  // the pass: only "Old" is older than the lifetime
    EXPECT_EQ(1, trace.Count(std::string(kHouseKeepingTrace) + "1"));
    EXPECT_EQ(2, trace.CountPrefix(kHouseKeepingTrace));
    EXPECT_EQ(3u, buffer.Count());
    EXPECT_EQ(3, Lookup(buffer, "Edge", 0));
}

TEST_F(DeviceBufferBoundaryTest, HouseKeepingIsDueOnlyAfterMoreThanTenLifetimes) {
    CDeviceBuffer buffer;
    buffer.SetLifetime(1000);
    TraceCapture trace;
    ASSERT_TRUE(Store(buffer, "A"));  // the first pass: last housekeeping is now
    ASSERT_EQ(1, trace.CountPrefix(kHouseKeepingTrace));

    AdvanceTickForTesting(10000);  // exactly ten lifetimes: not yet
    ASSERT_TRUE(Store(buffer, "B"));
    EXPECT_EQ(1, trace.CountPrefix(kHouseKeepingTrace)) << "a pass after exactly ten lifetimes";
    EXPECT_EQ(2u, buffer.Count());

    AdvanceTickForTesting(1);  // one millisecond more: due, and "A" goes
    ASSERT_TRUE(Store(buffer, "C"));
    EXPECT_EQ(2, trace.CountPrefix(kHouseKeepingTrace));
    EXPECT_EQ(1, trace.Count(std::string(kHouseKeepingTrace) + "1"));
    EXPECT_EQ(2u, buffer.Count());
    EXPECT_EQ(-1, Lookup(buffer, "A", 0));
}

}  // namespace
