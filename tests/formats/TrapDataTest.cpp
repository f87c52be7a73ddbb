// Trap data of the types 101, 102 and 103: round trips, texts that end past
// the block, and structures grown by a later version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

TEST(TrapData, RoundTripsEachType) {
    const StateTrap state{QXSTATE_IDLE, QXSTATE_STOPPED, QXREASON_PAUSED, QXREASON_PAUSED,
                          "Paused by operator"};
    const AlertTrap alert{QXSOURCE_SNMP, QXSEVERITY_ERROR, QXREASON_MEDIA_JAM, 8, 2, ""};
    const JobTrap job{17, 9, QXJOB_EVENT_COMPLETED, 4, "report.pdf completed"};

    std::vector<uint8_t> b = EncodeStateTrap(state);
    StateTrap s;
    ASSERT_TRUE(DecodeStateTrap(b.data(), b.size(), &s));
    EXPECT_EQ(s, state);

    b = EncodeAlertTrap(alert);
    AlertTrap a;
    ASSERT_TRUE(DecodeAlertTrap(b.data(), b.size(), &a));
    EXPECT_EQ(a, alert);

    b = EncodeJobTrap(job);
    JobTrap j;
    ASSERT_TRUE(DecodeJobTrap(b.data(), b.size(), &j));
    EXPECT_EQ(j, job);
}

TEST(TrapData, RefusesDamagedBlocks) {
    const std::vector<uint8_t> good = EncodeStateTrap({1, 3, 0, 0, "abc"});
    StateTrap out;
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(DecodeStateTrap(good.data(), n, &out)) << "cut to " << n;
    }
    std::vector<uint8_t> bad = good;
    bad[20] = 0xFF;  // text length far past the end
    bad[23] = 0xFF;
    EXPECT_FALSE(DecodeStateTrap(bad.data(), bad.size(), &out));
    bad = good;
    bad[2] = 23;  // structure smaller than version 1's
    EXPECT_FALSE(DecodeStateTrap(bad.data(), bad.size(), &out));
    bad = good;
    bad[0] = 2;
    EXPECT_FALSE(DecodeStateTrap(bad.data(), bad.size(), &out));
    // A state trap is not an alert: its 24 bytes are short of 28.
    AlertTrap alert;
    const std::vector<uint8_t> plain = EncodeStateTrap({});
    EXPECT_FALSE(DecodeAlertTrap(plain.data(), plain.size(), &alert));
}

TEST(TrapData, ReadsTheTextAfterAGrownStructure) {
    // A later version appends 4 bytes to the job structure: the text starts
    // at the size the block gives, not at version 1's size.
    std::vector<uint8_t> b = EncodeJobTrap({5, 5, QXJOB_EVENT_PROGRESS, 1, "xy"});
    b.insert(b.begin() + 24, {0xAA, 0xBB, 0xCC, 0xDD});
    b[2] = 28;
    JobTrap j;
    ASSERT_TRUE(DecodeJobTrap(b.data(), b.size(), &j));
    EXPECT_EQ(j.text, "xy");
    EXPECT_EQ(j.jobId, 5u);
}

TEST(TrapData, CutsLongTexts) {
    const std::vector<uint8_t> b = EncodeAlertTrap({0, 0, 0, 0, 0, std::string(5000, 't')});
    AlertTrap a;
    ASSERT_TRUE(DecodeAlertTrap(b.data(), b.size(), &a));
    EXPECT_EQ(a.text.size(), kMaxTrapText);
}

}  // namespace
}  // namespace zirovu::formats
