// The trap side of the channel object on its own: registrations and their
// windows, stored notifications with the count and age limits, taking the
// oldest one, and the trap-port records kept for a second VQXGetTrapPort.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CChannel.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

using test::TraceCapture;

// The map makes no test of window handles; any non-null value will do.
HWND FakeWindow(uintptr_t value) {
    return reinterpret_cast<HWND>(value);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Googletest builds a new fixture for each test, so registrations, notifications and port records
// do not carry over. The limits of 10000 entries and 60000 ms are wide enough that nothing expires
// in tests that do not set their own.
class TrapMapTest : public ::testing::Test {
  protected:
    // A channel as the open leaves it, with the limits of the test.
    TrapMapTest() { m_channel->SetTrapLimits(10000, 60000); }

    // A failed ASSERT here leaves only Add, not the test that called it; the test goes on and
    // reports the failure.
    void Add(uint32_t type, const std::string& data) {
        std::vector<uint8_t> bytes = Bytes(data);
        ASSERT_EQ(0, m_channel->AddTrapNotification(type, bytes.data(),
                                                    static_cast<int32_t>(bytes.size())));
    }

    // Takes every stored notification of the type, oldest first, as text.
    std::vector<std::string> TakeAll(uint32_t type) {
        std::vector<std::string> taken;
        for (;;) {
            std::unique_ptr<uint8_t[]> data;
            // The length is room on the way in and size on the way out, so it is reset each round.
            // Left at 5 after "first", it would make "second" with its 6 bytes too big to take.
            int32_t length = 1 << 20;
            // Any nonzero result ends the loop, which covers both an empty list and an
            // unregistered type.
            if (m_channel->TakeTrapData(type, &data, &length) != 0) break;
            taken.emplace_back(reinterpret_cast<const char*>(data.get()),
                               static_cast<size_t>(length));
        }
        return taken;
    }

    CChannelPtr m_channel{new CChannel()};
};

TEST_F(TrapMapTest, StoredWithoutWindowAndTakenOldestFirstThenNoData) {
    ASSERT_EQ(0, m_channel->RegisterTrapType(101));
    TraceCapture trace;
    Add(101, "first");
    Add(101, "second");
    Add(101, "third");
    EXPECT_EQ(3, trace.Count("CChannel - Trap Notification added to list."));
    // One line for each notification and no others; the registration was made before the capture
    // began.
    EXPECT_EQ(3u, trace.TextsFrom("CChannel").size());

    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), TakeAll(101));

    std::unique_ptr<uint8_t[]> data;
    int32_t length = 77;
    EXPECT_EQ(QXER_NO_TRAP_DATA, m_channel->TakeTrapData(101, &data, &length));
    EXPECT_EQ(77, length) << "the length is not touched when nothing is stored";
}

TEST_F(TrapMapTest, CountLimitExpiresOldestBeforeAppendingSoOneMoreIsHeld) {
    m_channel->SetTrapLimits(2, 60000);
    m_channel->RegisterTrapType(102);
    // The limit is checked before the new entry is appended. With limit 2, n3 finds two entries,
    // which is not over the limit, and makes three; n4 finds three, drops n1 and makes three
    // again.
    for (const char* data : {"n1", "n2", "n3", "n4"}) Add(102, data);
    EXPECT_EQ((std::vector<std::string>{"n2", "n3", "n4"}), TakeAll(102));
}

TEST_F(TrapMapTest, AgeLimitExpiresOnlyWhenTheNextOfTheSameTypeArrives) {
    struct Case {
        uint32_t gapMs;
        std::vector<std::string> held;
    };
    // An entry expires as soon as its age reaches the limit of 1000 ms: at 999 it stays, at
    // exactly 1000 it is gone.
    const Case cases[] = {
        {999, {"old", "new"}},
        {1000, {"new"}},
        {1500, {"new"}},
    };
    // The clock stands still but for the gap, so 999 ms is exactly 999 ms.
    FreezeTickForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        // A channel of its own for each case, so what an earlier case left stored cannot appear in
        // the next.
        CChannelPtr channel(new CChannel());
        channel->SetTrapLimits(10000, 1000);
        channel->RegisterTrapType(101);
        channel->RegisterTrapType(103);
        const uint8_t old[] = {'o', 'l', 'd'};
        const uint8_t other[] = {'x'};
        ASSERT_EQ(0, channel->AddTrapNotification(101, old, 3));
        // Stored at the same tick as "old", so it reaches the same age and differs only in its
        // type.
        ASSERT_EQ(0, channel->AddTrapNotification(103, other, 1));
        AdvanceTickForTesting(c.gapMs);
        const uint8_t fresh[] = {'n', 'e', 'w'};
        ASSERT_EQ(0, channel->AddTrapNotification(101, fresh, 3));

        std::vector<std::string> held;
        for (;;) {
            std::unique_ptr<uint8_t[]> data;
            int32_t length = 16;
            if (channel->TakeTrapData(101, &data, &length) != 0) break;
            held.emplace_back(reinterpret_cast<const char*>(data.get()), length);
        }
        EXPECT_EQ(c.held, held);
        // Another type is never expired by a notification of this one, and
        // no timer removes anything: taking hands out whatever its age.
        std::unique_ptr<uint8_t[]> data;
        int32_t length = 16;
        EXPECT_EQ(0, channel->TakeTrapData(103, &data, &length));
        EXPECT_EQ(1, length);
    }
    // Lets the clock run again for code that comes after this test.
    UnfreezeTickForTesting();
}

// What decides is whether a window was set before the call, not which window is passed: from none
// to one keeps the list, while any call made with a window already set empties it.
TEST_F(TrapMapTest, WindowChangesKeepNotificationsOnlyWhenNoWindowWasSet) {
    m_channel->RegisterTrapType(102);
    TraceCapture trace;

    Add(102, "a");
    Add(102, "b");
    ASSERT_EQ(0, m_channel->SetTrapWindow(102, FakeWindow(0x1111)));
    // Starts at a value that success must overwrite with 0, so an untouched error would show.
    int32_t error = 99;
    EXPECT_EQ(FakeWindow(0x1111), m_channel->GetTrapWindow(102, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), TakeAll(102))
        << "a first window keeps what was stored while there was none";

    Add(102, "c");
    ASSERT_EQ(0, m_channel->SetTrapWindow(102, FakeWindow(0x2222)));
    EXPECT_TRUE(TakeAll(102).empty()) << "replacing a window throws the notifications away";

    Add(102, "d");
    ASSERT_EQ(0, m_channel->SetTrapWindow(102, FakeWindow(0x2222)));
    EXPECT_TRUE(TakeAll(102).empty()) << "so does setting the same window again";

    Add(102, "e");
    ASSERT_EQ(0, m_channel->SetTrapWindow(102, nullptr));
    EXPECT_EQ(nullptr, m_channel->GetTrapWindow(102, &error));
    EXPECT_EQ(0, error);
    EXPECT_TRUE(TakeAll(102).empty()) << "and clearing a window that was set";

    // One line for each SetTrapWindow call above, including the repeated window and the cleared
    // one.
    EXPECT_EQ(4, trace.Count("Window handle is updated to list for trap type 102."));
}

TEST_F(TrapMapTest, SecondRegistrationKeepsWindowAndNotifications) {
    m_channel->RegisterTrapType(101);
    // Stored while no window is set, so the first SetTrapWindow keeps it and only the second
    // registration could lose it.
    Add(101, "kept");
    m_channel->SetTrapWindow(101, FakeWindow(0x3333));
    ASSERT_EQ(0, m_channel->RegisterTrapType(101));
    int32_t error = 99;
    EXPECT_EQ(FakeWindow(0x3333), m_channel->GetTrapWindow(101, &error));
    EXPECT_EQ((std::vector<std::string>{"kept"}), TakeAll(101));
}

TEST_F(TrapMapTest, UnregisteredTypeIsDroppedAndStaysUnregistered) {
    m_channel->RegisterTrapType(101);
    TraceCapture trace;
    const uint8_t data[] = {1, 2, 3};
    // An unregistered type gives 1 here, but QXER_TRAP_NOT_REGISTERED from the window calls.
    // TakeTrapData answers QXER_NO_TRAP_DATA, the same as for an empty list, so its result does
    // not tell the two apart.
    EXPECT_EQ(1, m_channel->AddTrapNotification(103, data, 3));
    EXPECT_EQ(1, trace.Count("Cannot find trap type registered."));
    EXPECT_EQ(0, trace.Count("CChannel - Trap Notification added to list."));

    int32_t error = 0;
    EXPECT_EQ(nullptr, m_channel->GetTrapWindow(103, &error));
    EXPECT_EQ(QXER_TRAP_NOT_REGISTERED, error);
    EXPECT_EQ(QXER_TRAP_NOT_REGISTERED, m_channel->SetTrapWindow(103, FakeWindow(0x4444)));
    std::unique_ptr<uint8_t[]> out;
    int32_t length = 16;
    EXPECT_EQ(QXER_NO_TRAP_DATA, m_channel->TakeTrapData(103, &out, &length));
    // None of these registered it.
    EXPECT_EQ(QXER_TRAP_NOT_REGISTERED, m_channel->SetTrapWindow(103, nullptr));
    // The dropped data must not have ended up under the type that is registered.
    EXPECT_TRUE(TakeAll(101).empty());
}

TEST_F(TrapMapTest, TooSmallLengthGivesNeededSizeAndKeepsTheNotificationFirst) {
    m_channel->RegisterTrapType(101);
    Add(101, "0123456789abcdef");  // 16 bytes
    Add(101, "next");

    std::unique_ptr<uint8_t[]> data;
    // Less than the 16 bytes stored first. The refusal writes 16 back, so a caller can allocate
    // that much and ask again for the same notification.
    int32_t length = 10;
    EXPECT_EQ(QXER_BUFFER_SIZE, m_channel->TakeTrapData(101, &data, &length));
    EXPECT_EQ(16, length);
    EXPECT_EQ(nullptr, data.get());

    length = 16;
    ASSERT_EQ(0, m_channel->TakeTrapData(101, &data, &length));
    EXPECT_EQ(16, length);
    EXPECT_EQ(0, std::memcmp(data.get(), "0123456789abcdef", 16));
    // The refused attempt neither removed nor reordered anything: "next" is still there, behind
    // the one just taken.
    EXPECT_EQ((std::vector<std::string>{"next"}), TakeAll(101));
}

// A notification whose length is negative (or that comes without data) is
// a trap without data: it is stored empty and nothing is copied for it.
TEST_F(TrapMapTest, NegativeOrDatalessNotificationIsStoredEmpty) {
    m_channel->RegisterTrapType(101);
    const uint8_t guard[4] = {9, 9, 9, 9};
    struct Case {
        const uint8_t* data;
        int32_t length;
    };
    // Covers a negative length with data, the smallest 32-bit value, a positive length without
    // data, and zero with and without data.
    const Case cases[] = {{guard, -5}, {guard, INT32_MIN}, {nullptr, 4}, {nullptr, 0}, {guard, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(0, m_channel->AddTrapNotification(101, c.data, c.length));
        std::unique_ptr<uint8_t[]> data;
        // No room at all is enough for an empty notification. Had {nullptr, 4} been stored with
        // length 4, this take would be refused as too small.
        int32_t length = 0;
        ASSERT_EQ(0, m_channel->TakeTrapData(101, &data, &length));
        EXPECT_EQ(0, length);
        EXPECT_EQ(nullptr, data.get());
    }
}

TEST_F(TrapMapTest, ClearTrapListsEmptiesEveryTypeButKeepsRegistrations) {
    m_channel->RegisterTrapType(101);
    m_channel->RegisterTrapType(102);
    Add(101, "x");
    Add(102, "y");
    m_channel->ClearTrapLists();
    EXPECT_TRUE(TakeAll(101).empty());
    EXPECT_TRUE(TakeAll(102).empty());
    // Success shows that 102 is still registered; otherwise this would return
    // QXER_TRAP_NOT_REGISTERED.
    EXPECT_EQ(0, m_channel->SetTrapWindow(102, nullptr));
}

// --- Kept trap-port records ---

std::vector<uint8_t> Records(int count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * kTrapPortRecordSize);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so misplaced records
    // show up. With 97-byte records the first starts with 3 and the second with 170 (97 * 7 + 3 =
    // 682, less 512).
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST_F(TrapMapTest, KeptRecordsNeedTheirWholeSizeAndAreHandedOutOnce) {
    EXPECT_FALSE(m_channel->HasTrapPortRecords());
    std::vector<uint8_t> two = Records(2);
    ASSERT_EQ(0, m_channel->StoreTrapPortRecords(two.data(), 2));
    EXPECT_TRUE(m_channel->HasTrapPortRecords());

    std::vector<uint8_t> buffer(300, 0xEE);
    // One byte short of two records of 97 bytes. The refusal sets it to 194, and the second call
    // then passes exactly that as its room.
    int32_t length = 193;
    EXPECT_EQ(QXER_BUFFER_SIZE, m_channel->TakeTrapPortRecords(buffer.data(), &length));
    EXPECT_EQ(194, length);
    EXPECT_TRUE(m_channel->HasTrapPortRecords());
    EXPECT_EQ(0xEE, buffer[0]) << "nothing is copied into a buffer that is too small";

    // Success returns the number of records, not 0, and gives up the kept copy.
    EXPECT_EQ(2, m_channel->TakeTrapPortRecords(buffer.data(), &length));
    EXPECT_EQ(194, length);
    EXPECT_EQ(0, std::memcmp(buffer.data(), two.data(), two.size()));
    EXPECT_EQ(0xEE, buffer[194]) << "no byte beyond the records is written";
    EXPECT_FALSE(m_channel->HasTrapPortRecords());
}

TEST_F(TrapMapTest, StoringRecordsReplacesThoseKeptBefore) {
    std::vector<uint8_t> three = Records(3);
    m_channel->StoreTrapPortRecords(three.data(), 3);
    std::vector<uint8_t> one(kTrapPortRecordSize, 0x42);
    m_channel->StoreTrapPortRecords(one.data(), 1);

    // Room for three records only. Had the single record been appended to the earlier three, the
    // take would need four and be refused; a result of 1 shows it replaced them.
    std::vector<uint8_t> buffer(3 * kTrapPortRecordSize);
    int32_t length = static_cast<int32_t>(buffer.size());
    EXPECT_EQ(1, m_channel->TakeTrapPortRecords(buffer.data(), &length));
    EXPECT_EQ(0, std::memcmp(buffer.data(), one.data(), one.size()));

    m_channel->StoreTrapPortRecords(three.data(), 3);
    // Discards the records without handing them out, unlike TakeTrapPortRecords.
    m_channel->ClearTrapPortRecords();
    EXPECT_FALSE(m_channel->HasTrapPortRecords());
}

}  // namespace
}  // namespace zirovu
