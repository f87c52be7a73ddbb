// The answer buffer: age rules across the tick wrap, keys without regard to
// letter case, replacement, the length protocol of Lookup, removal after
// copy, empty entries and housekeeping.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CDeviceBuffer.h"
#include "TickSource.h"
#include "TraceCapture.h"

namespace {

using zirovu::AdvanceTickForTesting;
using zirovu::CacheLookup;
using zirovu::CacheOutcome;
using zirovu::CDeviceBuffer;
using zirovu::CurrentTick;
using zirovu::SetTickOffsetForTesting;
using zirovu::test::TraceCapture;

// The lookup outcomes the cases expect.
constexpr CacheLookup kMissing{CacheOutcome::Missing, 0};
constexpr CacheLookup kTooSmall{CacheOutcome::TooSmall, 0};
constexpr CacheLookup kNoBuffer{CacheOutcome::NoBuffer, 0};
CacheLookup Copied(int32_t bytes) {
    return {CacheOutcome::Copied, bytes};
}

constexpr char kHouseKeepingTrace[] = "in CDeviceBuffer::HouseKeeping = ";

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Puts the library's clock at `tick` (the system's clock goes on from there).
void SetClock(uint32_t tick) {
    SetTickOffsetForTesting(0);
    SetTickOffsetForTesting(tick - CurrentTick());
}

class DeviceBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Far from 0: the first store's housekeeping pass is then due, as on
        // any system that has been up for more than ten lifetimes.
        SetClock(0x40000000u);
        buffer.SetLifetime(1000);
    }
    void TearDown() override { SetTickOffsetForTesting(0); }

    bool Store(uint32_t type, const char* printer, const std::string& data) {
        std::vector<uint8_t> bytes = Bytes(data);
        return buffer.Store(type, printer, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    CDeviceBuffer buffer;
};

// The system clock moves on under the test. An age case is judged only on an
// attempt across which it moved by at most a millisecond; otherwise that
// attempt is repeated with a fresh buffer.
struct AgeCase {
    uint32_t storedAt;  // library tick at the store
    uint32_t advance;   // ms added before the lookup
    uint32_t maxAge;    // lookup's maximum age (0: the lifetime)
    bool found;
};

TEST(DeviceBufferAge, FreshUpToTheMaximumAgeAcrossTheTickWrap) {
    const AgeCase cases[] = {
        {0x40000000u, 999, 1000, true},    // 999 ms: still fresh
        {0x40000000u, 1001, 1000, false},  // 1001 ms: stale
        {0x40000000u, 999, 0, true},       // 0 selects the lifetime (1000)
        {0x40000000u, 1001, 0, false},
        {0x40000000u, 1500, 2000, true},    // a maximum age above the lifetime is honoured
        {0xFFFFFF00u, 0x200, 1000, true},   // stored before the wrap, 512 ms old after it
        {0xFFFFFF00u, 0x3F0, 1000, false},  // 1008 ms old after the wrap
    };
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored at " << std::hex << c.storedAt << std::dec
                                        << " +" << c.advance << " max " << c.maxAge);
        bool judged = false;
        for (int attempt = 0; attempt < 50 && !judged; ++attempt) {
            CDeviceBuffer buffer;
            buffer.SetLifetime(1000);
            SetClock(c.storedAt);
            const uint32_t start = CurrentTick();
            const uint8_t data[3] = {1, 2, 3};
            ASSERT_TRUE(buffer.Store(0, "P", data, 3));
            AdvanceTickForTesting(c.advance);
            uint8_t out[8] = {};
            int32_t length = sizeof(out);
            const CacheLookup r = buffer.Lookup(0, "P", out, &length, c.maxAge, false);
            const uint32_t drift = CurrentTick() - start - c.advance;
            if (c.found && drift > 1) continue;
            judged = true;
            EXPECT_EQ(c.found ? Copied(3) : kMissing, r);
            EXPECT_EQ(static_cast<int32_t>(sizeof(out)), length);
            // A refused stale entry stays until housekeeping or a store of its key.
            EXPECT_EQ(1u, buffer.Count());
        }
        EXPECT_TRUE(judged);
    }
    SetTickOffsetForTesting(0);
}

TEST_F(DeviceBufferTest, KeyIgnoresCaseOfAsciiLettersOnlyAndNeedsTheSameNameType) {
    ASSERT_TRUE(Store(1, "Office Printer", "id"));
    ASSERT_TRUE(Store(1, "Drucker \xC4", "de"));
    uint8_t out[8];
    int32_t length = sizeof(out);
    EXPECT_EQ(Copied(2), buffer.Lookup(1, "oFFICE pRINTER", out, &length, 0, false));
    EXPECT_EQ(kMissing, buffer.Lookup(0, "Office Printer", out, &length, 0, false));
    EXPECT_EQ(kMissing, buffer.Lookup(1, "Office Printe", out, &length, 0, false));
    EXPECT_EQ(kMissing, buffer.Lookup(1, "Office Printers", out, &length, 0, false));
    // Bytes outside A-Z / a-z compare exactly (no code-page case rules).
    EXPECT_EQ(Copied(2), buffer.Lookup(1, "DRUCKER \xC4", out, &length, 0, false));
    EXPECT_EQ(kMissing, buffer.Lookup(1, "Drucker \xE4", out, &length, 0, false));
}

TEST_F(DeviceBufferTest, StoreReplacesTheEntryOfTheSameKey) {
    ASSERT_TRUE(Store(1, "Laser", "first"));
    ASSERT_TRUE(Store(2, "Laser", "other type"));
    ASSERT_TRUE(Store(1, "LASER", "second!"));
    EXPECT_EQ(2u, buffer.Count());
    uint8_t out[16] = {};
    int32_t length = sizeof(out);
    ASSERT_EQ(Copied(7), buffer.Lookup(1, "laser", out, &length, 0, false));
    EXPECT_EQ("second!", std::string(reinterpret_cast<char*>(out), 7));
}

TEST_F(DeviceBufferTest, LengthProtocolAndRemovalAfterCopy) {
    const std::string twenty = "0123456789abcdefghij";
    ASSERT_TRUE(Store(0, "LPT1:", twenty));
    uint8_t out[32] = {};

    int32_t length = 0;
    EXPECT_EQ(kTooSmall, buffer.Lookup(0, "LPT1:", out, &length, 0, true));
    EXPECT_EQ(20, length);
    length = 19;
    EXPECT_EQ(kTooSmall, buffer.Lookup(0, "LPT1:", out, &length, 0, true));
    EXPECT_EQ(20, length);
    length = 32;
    EXPECT_EQ(kNoBuffer, buffer.Lookup(0, "LPT1:", nullptr, &length, 0, true));
    EXPECT_EQ(32, length);
    EXPECT_EQ(kNoBuffer, buffer.Lookup(0, "LPT1:", out, nullptr, 0, true));
    EXPECT_EQ(1u, buffer.Count()) << "-2 and -3 leave the entry in place";

    EXPECT_EQ(Copied(20), buffer.Lookup(0, "LPT1:", out, &length, 0, true));
    EXPECT_EQ(32, length) << "the length variable is the caller's to set";
    EXPECT_EQ(twenty, std::string(reinterpret_cast<char*>(out), 20));
    EXPECT_EQ(kMissing, buffer.Lookup(0, "LPT1:", out, &length, 0, true));
    EXPECT_EQ(0u, buffer.Count());
}

TEST_F(DeviceBufferTest, KeptEntryServesRepeatedLookups) {
    ASSERT_TRUE(Store(0, "USB001", "abc"));
    uint8_t out[4];
    int32_t length = sizeof(out);
    EXPECT_EQ(Copied(3), buffer.Lookup(0, "USB001", out, &length, 1000, false));
    EXPECT_EQ(Copied(3), buffer.Lookup(0, "USB001", out, &length, 1000, false));
    EXPECT_EQ(1u, buffer.Count());
}

TEST_F(DeviceBufferTest, EmptyEntryIsStoredAndFound) {
    ASSERT_TRUE(buffer.Store(0, "Empty", nullptr, 0));
    uint8_t out[1] = {0x5A};
    int32_t length = 0;
    EXPECT_EQ(kNoBuffer, buffer.Lookup(0, "Empty", nullptr, &length, 0, false));
    EXPECT_EQ(Copied(0), buffer.Lookup(0, "Empty", out, &length, 0, true));
    EXPECT_EQ(0x5A, out[0]);
    EXPECT_EQ(kMissing, buffer.Lookup(0, "Empty", out, &length, 0, true));
}

TEST_F(DeviceBufferTest, ClearRemovesEverything) {
    ASSERT_TRUE(Store(0, "A", "1"));
    ASSERT_TRUE(Store(1, "B", "2"));
    buffer.Clear();
    EXPECT_EQ(0u, buffer.Count());
    uint8_t out[4];
    int32_t length = sizeof(out);
    EXPECT_EQ(kMissing, buffer.Lookup(0, "A", out, &length, 0, false));
}

TEST_F(DeviceBufferTest, HouseKeepingRunsOncePerTenLifetimesOnStoreAndDropsStaleEntries) {
    TraceCapture trace;
    ASSERT_TRUE(Store(0, "A", "1"));  // the first pass is due at once
    EXPECT_EQ(1, trace.Count(std::string(kHouseKeepingTrace) + "0"));

    ASSERT_TRUE(Store(0, "B", "2"));
    AdvanceTickForTesting(1500);
    ASSERT_TRUE(Store(0, "C", "3"));  // A and B are stale, but no pass is due yet
    EXPECT_EQ(1, trace.CountPrefix(kHouseKeepingTrace));
    EXPECT_EQ(3u, buffer.Count());

    AdvanceTickForTesting(10001);  // now A, B and C are stale
    ASSERT_TRUE(Store(0, "D", "4"));
    EXPECT_EQ(1, trace.Count(std::string(kHouseKeepingTrace) + "3"));
    EXPECT_EQ(2, trace.CountPrefix(kHouseKeepingTrace));
    EXPECT_EQ(1u, buffer.Count());
    uint8_t out[4];
    int32_t length = sizeof(out);
    EXPECT_EQ(Copied(1), buffer.Lookup(0, "D", out, &length, 0, false));
}

TEST(DeviceBufferHouseKeeping, NoFirstPassBeforeTenLifetimesOfUptime) {
    SetClock(5000);
    CDeviceBuffer buffer;
    buffer.SetLifetime(1000);
    TraceCapture trace;
    const uint8_t data[1] = {7};
    ASSERT_TRUE(buffer.Store(0, "A", data, 1));
    EXPECT_EQ(0, trace.CountPrefix(kHouseKeepingTrace));
    SetTickOffsetForTesting(0);
}

TEST_F(DeviceBufferTest, ConcurrentStoresAndLookupsKeepOneEntryPerKey) {
    const char* names[] = {"Alpha", "ALPHA", "Beta", "beta", "Gamma"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t out[64];
            for (int i = 0; i < 2000; ++i) {
                const char* name = names[(i + t) % 5];
                std::string data(static_cast<size_t>(i % 40), 'x');
                buffer.Store(static_cast<uint32_t>(i % 2), name,
                             reinterpret_cast<const uint8_t*>(data.data()),
                             static_cast<int32_t>(data.size()));
                int32_t length = sizeof(out);
                buffer.Lookup(static_cast<uint32_t>(i % 2), name, out, &length, 0, (i % 3) == 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Three printers, two name types.
    EXPECT_LE(buffer.Count(), 6u);
}

}  // namespace
