// The C structures of the published formats have exactly the sizes and
// offsets that the codec writes: a C program that reads a block through them
// sees the codec's fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"

namespace {

// Holds the published C structures to the codec's layout twice: the static assertions stop the
// build when a size or offset moves, and the tests copy encoded bytes into the structures and
// compare fields. Each test fills a codec value, encodes it, copies the front of the block into
// the C header, and then finds what follows the header from the lengths of the parts before it.
static_assert(sizeof(QXSTATUS) == 24, "status header");
static_assert(sizeof(QXSUPPLY) == 32, "supply record");
static_assert(sizeof(QXTRAPPORTSETTINGS) == 44, "trap-port settings");
// An odd size leaves no room for padding at the end: the address starts at 48 and its 49 bytes end
// at 97.
static_assert(sizeof(QXTRAPPORTRECORD) == 97, "trap-port record");
static_assert(sizeof(QXTRAPSTATE) == 24, "state trap");
static_assert(sizeof(QXTRAPALERT) == 28, "alert trap");
static_assert(sizeof(QXTRAPJOB) == 24, "job trap");
static_assert(offsetof(QXSTATUS, source) == 20, "status source");
static_assert(offsetof(QXTRAPPORTRECORD, address) == 48, "record address");
static_assert(offsetof(QXTRAPALERT, textLength) == 24, "alert text length");

TEST(FormatLayout, StatusHeaderReadThroughTheCStructure) {
    zirovu::formats::PrinterStatus s;
    s.state = QXSTATE_STOPPED;
    s.reasons = QXREASON_MEDIA_JAM | QXREASON_DOOR_OPEN;
    s.severity = QXSEVERITY_ERROR;
    s.source = QXSOURCE_IPP;
    s.message = "Jam";
    s.reasonKeywords = {"media-jam-error"};
    s.supplies = {{QXSUPPLY_TONER, 1, 42, "Black"}};
    const std::vector<uint8_t> bytes = zirovu::formats::EncodeStatus(s);

    QXSTATUS header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.version, QXSTATUS_VERSION);
    EXPECT_EQ(header.headerSize, sizeof(QXSTATUS));
    EXPECT_EQ(header.state, static_cast<unsigned>(QXSTATE_STOPPED));
    EXPECT_EQ(header.reasons, QXREASON_MEDIA_JAM | QXREASON_DOOR_OPEN);
    EXPECT_EQ(header.severity, QXSEVERITY_ERROR);
    EXPECT_EQ(header.supplyCount, 1);
    EXPECT_EQ(header.messageLength, 3);
    EXPECT_EQ(header.reasonsLength, std::strlen("media-jam-error"));
    EXPECT_EQ(header.source, static_cast<unsigned>(QXSOURCE_IPP));

    QXSUPPLY supply;
    // 24 + 3 + 15 + 32 = 74 bytes. This is an ASSERT because the copy below would read past the
    // end of a shorter block.
    ASSERT_EQ(bytes.size(), sizeof header + 3 + 15 + sizeof supply);
    // The supply starts at byte 42, which is no multiple of 4, so it is copied out instead of
    // being read through a cast pointer.
    std::memcpy(&supply, bytes.data() + sizeof header + 3 + 15, sizeof supply);
    EXPECT_EQ(supply.kind, QXSUPPLY_TONER);
    EXPECT_EQ(supply.level, 42);
    EXPECT_STREQ(supply.name, "Black");
}

TEST(FormatLayout, AlertTrapReadThroughTheCStructure) {
    zirovu::formats::AlertTrap a;
    a.source = QXSOURCE_SNMP;
    a.severity = QXSEVERITY_WARNING;
    a.reasons = QXREASON_TONER_LOW;
    a.code = -7;
    a.index = 3;
    a.text = "toner low";
    const std::vector<uint8_t> bytes = zirovu::formats::EncodeAlertTrap(a);
    QXTRAPALERT header;
    // 28 + 9 = 37 bytes: no NUL follows the text, so a reader finds its end only through
    // textLength.
    ASSERT_EQ(bytes.size(), sizeof header + a.text.size());
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.size, sizeof header);
    EXPECT_EQ(header.source, static_cast<unsigned>(QXSOURCE_SNMP));
    EXPECT_EQ(header.code, -7);
    EXPECT_EQ(header.index, 3u);
    EXPECT_EQ(header.textLength, a.text.size());
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(bytes.data()) + sizeof header, header.textLength),
        "toner low");
}

}  // namespace
