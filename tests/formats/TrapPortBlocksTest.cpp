// Trap-port settings and records: the byte layout a C program sees through
// QXTRAPPORTSETTINGS and QXTRAPPORTRECORD, the settings' two forms of
// "defaults", and every header or length that is not of the format refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/formats/TrapPortBlocks.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

// Checks the trap-port settings and records in both directions, against the C structures and
// against damaged input. This helper writes a settings header by hand, low byte first, with all
// fields after it zero, so the tests can form versions and sizes without going through the
// encoder. The settings tests decode such blocks and C structures; the record tests start from one
// full record, encode it, and then compare, cut or damage the bytes.
std::vector<uint8_t> SettingsBytes(uint16_t version, uint16_t size) {
    std::vector<uint8_t> b(kTrapPortSettingsSize, 0);
    b[0] = static_cast<uint8_t>(version);
    b[1] = static_cast<uint8_t>(version >> 8);
    b[2] = static_cast<uint8_t>(size);
    b[3] = static_cast<uint8_t>(size >> 8);
    return b;
}

TEST(TrapPortSettings, ReadsTheFieldsAsTheCStructureWritesThem) {
    QXTRAPPORTSETTINGS c;
    // Zeroing the structure also gives the label its NUL, since only the 10 letters of
    // "Accounting" are copied in below.
    std::memset(&c, 0, sizeof c);
    c.version = QXTRAPPORT_VERSION;
    c.size = sizeof c;
    c.pollInterval = 2500;
    c.reasonMask = QXREASON_MEDIA_JAM | QXREASON_TONER_LOW;
    c.minSeverity = QXSEVERITY_WARNING;
    c.flags = QXTRAPPORT_F_INITIAL;
    std::memcpy(c.label, "Accounting", 10);
    TrapPortSettings s;
    ASSERT_TRUE(DecodeTrapPortSettings(reinterpret_cast<const uint8_t*>(&c), sizeof c, &s));
    EXPECT_EQ(s, (TrapPortSettings{2500, QXREASON_MEDIA_JAM | QXREASON_TONER_LOW,
                                   QXSEVERITY_WARNING, QXTRAPPORT_F_INITIAL, "Accounting"}));

    // A label that fills all 24 bytes has no NUL and is still whole.
    std::memset(c.label, 'L', sizeof c.label);
    // Only the label changed since the first decode. The decoder has to stop at the field's 24
    // bytes when it meets no NUL.
    ASSERT_TRUE(DecodeTrapPortSettings(reinterpret_cast<const uint8_t*>(&c), sizeof c, &s));
    EXPECT_EQ(s.label, std::string(24, 'L'));

    // And the encoder writes what the structure reads.
    const std::vector<uint8_t> bytes = EncodeTrapPortSettings({7, 8, 9, 10, "app"});
    // The size must match before the copy, which reads sizeof c bytes from the vector.
    ASSERT_EQ(bytes.size(), sizeof c);
    std::memcpy(&c, bytes.data(), sizeof c);
    EXPECT_EQ(c.version, QXTRAPPORT_VERSION);
    EXPECT_EQ(c.size, 44);
    EXPECT_EQ(c.pollInterval, 7u);
    EXPECT_EQ(c.reasonMask, 8u);
    EXPECT_EQ(c.minSeverity, 9u);
    EXPECT_EQ(c.flags, 10u);
    // The explicit length of 4 makes the NUL after "app" part of the comparison. The label held 24
    // letters 'L' before the copy, so that NUL can come only from the encoded bytes.
    EXPECT_EQ(std::string(c.label, 4), std::string("app\0", 4));
}

TEST(TrapPortSettings, DefaultsAndRefusals) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    std::vector<uint8_t> junkAfterZeroHeader = SettingsBytes(0, 0);
    // Bytes 4 to 43 are filled and the header stays zero, so the block is accepted only if a zero
    // header alone means defaults.
    for (size_t i = 4; i < junkAfterZeroHeader.size(); ++i) junkAfterZeroHeader[i] = 0xA5;
    // Both wrong-length blocks keep a correct header, so they are refused for the byte count
    // passed in and not for the size field.
    std::vector<uint8_t> tooLong = SettingsBytes(1, 44);
    tooLong.push_back(0);
    std::vector<uint8_t> tooShort = SettingsBytes(1, 44);
    tooShort.pop_back();
    // Version and size must fit together: 0 with 0, or 1 with 44. The version 0x0101 has a correct
    // low byte and is refused only if both bytes are compared.
    const std::vector<Case> cases = {
        {"all zeros", SettingsBytes(0, 0), true},
        {"version 0, size 0, fields not looked at", junkAfterZeroHeader, true},
        {"version 1, size 44", SettingsBytes(1, 44), true},
        {"version 1, size 0", SettingsBytes(1, 0), false},
        {"version 1, size 43", SettingsBytes(1, 43), false},
        {"version 1, size 45", SettingsBytes(1, 45), false},
        {"version 0, size 44", SettingsBytes(0, 44), false},
        {"version 2, size 44", SettingsBytes(2, 44), false},
        {"version 0x0101", SettingsBytes(0x0101, 44), false},
        {"43 bytes", tooShort, false},
        {"45 bytes", tooLong, false},
    };
    for (const Case& c : cases) {
        // The output starts with values that are not the defaults, so an accepted block must
        // overwrite every field and a refused one must leave the label as it was.
        TrapPortSettings out{1, 2, 3, 4, "untouched"};
        const bool ok = DecodeTrapPortSettings(c.bytes.data(), c.bytes.size(), &out);
        EXPECT_EQ(ok, c.accepted) << c.what;
        if (ok) {
            // One expected value serves all accepted cases, because a version 1 block with zero
            // fields decodes to the same value as the defaults.
            EXPECT_EQ(out, TrapPortSettings{}) << c.what;
        } else {
            EXPECT_EQ(out.label, "untouched") << c.what;
        }
    }
    TrapPortSettings out;
    // The length is the right one here, so the null pointer itself must be the reason for the
    // refusal.
    EXPECT_FALSE(DecodeTrapPortSettings(nullptr, kTrapPortSettingsSize, &out));
}

// The label and the address both fit their fields, so the record decodes to an equal value; the
// test of the cut texts replaces both.
TrapPortRecord FullRecord() {
    return {102,          QXTRAPPORT_STATE_POLLING,         5000, 17, QXSOURCE_SNMP,
            "Accounting", "snmp://192.168.10.25:161/public"};
}

TEST(TrapPortRecord, EncodesNinetySevenBytesThatTheCStructureReads) {
    const std::vector<uint8_t> bytes = EncodeTrapPortRecord(FullRecord());
    // Checked before the copy below, which takes all 97 bytes from the vector.
    ASSERT_EQ(bytes.size(), 97u);
    QXTRAPPORTRECORD c;
    std::memcpy(&c, bytes.data(), sizeof c);
    EXPECT_EQ(c.version, QXTRAPPORT_VERSION);
    EXPECT_EQ(c.size, 97);
    EXPECT_EQ(c.trapType, 102u);
    EXPECT_EQ(c.state, static_cast<unsigned>(QXTRAPPORT_STATE_POLLING));
    EXPECT_EQ(c.pollInterval, 5000u);
    EXPECT_EQ(c.trapsSent, 17u);
    EXPECT_EQ(c.source, static_cast<unsigned>(QXSOURCE_SNMP));
    // Length 11 takes in the NUL after the 10 letters, which a comparison of the visible text
    // would miss.
    EXPECT_EQ(std::string(c.label, 11), std::string("Accounting\0", 11));
    EXPECT_STREQ(c.address, "snmp://192.168.10.25:161/public");

    TrapPortRecord back;
    ASSERT_TRUE(DecodeTrapPortRecord(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back, FullRecord());
}

TEST(TrapPortRecord, CutsTextsToTheirFields) {
    TrapPortRecord in = FullRecord();
    in.label = std::string(30, 'l');
    in.address = std::string(60, 'a');
    const std::vector<uint8_t> bytes = EncodeTrapPortRecord(in);
    ASSERT_EQ(bytes.size(), 97u);
    TrapPortRecord out;
    ASSERT_TRUE(DecodeTrapPortRecord(bytes.data(), bytes.size(), &out));
    EXPECT_EQ(out.label, std::string(24, 'l'));    // a label may fill its field
    EXPECT_EQ(out.address, std::string(48, 'a'));  // the address keeps its NUL
    // The address field covers bytes 48 to 96, so after 48 letters the last byte of the record is
    // its NUL.
    EXPECT_EQ(bytes[96], 0);
}

TEST(TrapPortRecord, RefusesWhatIsNotOneRecord) {
    const std::vector<uint8_t> good = EncodeTrapPortRecord(FullRecord());
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // In the last case only the high byte of the size changes: 0x0061 (97) becomes 0x0161 (353),
    // which a look at the low byte alone would accept.
    const Case cases[] = {
        {"version 0", 0, 0}, {"version 2", 0, 2},  {"size 96", 2, 96},
        {"size 98", 2, 98},  {"size 0x161", 3, 1},
    };
    TrapPortRecord out;
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        EXPECT_FALSE(DecodeTrapPortRecord(bad.data(), bad.size(), &out)) << c.what;
    }
    std::vector<uint8_t> unterminated = good;
    // Overwrites all 49 bytes of the address, so no NUL is left. Unlike a full label, an address
    // without its NUL makes the whole record invalid.
    std::memset(unterminated.data() + 48, 'x', 49);
    EXPECT_FALSE(DecodeTrapPortRecord(unterminated.data(), unterminated.size(), &out));
    // The header still says 97 in the next two checks; only the length passed in is one too many
    // or one too few.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(DecodeTrapPortRecord(longer.data(), longer.size(), &out));
    EXPECT_FALSE(DecodeTrapPortRecord(good.data(), good.size() - 1, &out));
    EXPECT_FALSE(DecodeTrapPortRecord(nullptr, 97, &out));
}

TEST(TrapPortRecord, StateNames) {
    EXPECT_STREQ(TrapPortStateName(QXTRAPPORT_STATE_ACTIVE), "active");
    EXPECT_STREQ(TrapPortStateName(QXTRAPPORT_STATE_POLLING), "polling");
    EXPECT_STREQ(TrapPortStateName(QXTRAPPORT_STATE_LISTENING), "listening");
    EXPECT_STREQ(TrapPortStateName(QXTRAPPORT_STATE_UNREACHABLE), "unreachable");
    // No state has the value 0, so it gets the fallback text.
    EXPECT_STREQ(TrapPortStateName(0), "state?");
}

}  // namespace
}  // namespace zirovu::formats
