// The readable forms of zirovu-core's blocks in qxcli: every field shown with
// its name, texts escaped, and bytes of any other form refused so that the
// caller falls back to the hex dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormatView.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"
#include "zIROVUFormats.h"

namespace qxcli {
namespace {

using namespace zirovu::formats;

// The block is built by the core's own encoder and compared as whole text, so a change in layout,
// field order or column width shows up here.
TEST(QxcliFormatView, StatusShowsEveryField) {
    PrinterStatus s;
    s.state = QXSTATE_STOPPED;
    s.reasons = QXREASON_MEDIA_JAM | QXREASON_DOOR_OPEN;
    s.severity = QXSEVERITY_ERROR;
    s.source = QXSOURCE_IPP;
    // A message comes from the printer, so its escape byte must reach the screen as the text \x1b
    // and not clear the terminal.
    s.message = "Paper jam\x1b[2J";
    s.reasonKeywords = {"media-jam-error", "door-open-warning"};
    // Each supply is type, colour, level and name. A level of 12 prints as "12%", while the
    // special level constants print as words; colour 0 prints as "-", 1 as "black" and 5 as
    // "other".
    s.supplies = {{QXSUPPLY_TONER, 1, 12, "Black Toner"},
                  {QXSUPPLY_DRUM, 0, QXLEVEL_SOME_LEFT, "Drum"},
                  {QXSUPPLY_WASTE, 5, QXLEVEL_UNKNOWN, "Waste"}};
    const std::vector<uint8_t> b = EncodeStatus(s);
    std::string text;
    ASSERT_TRUE(FormatStatusBlock(b.data(), b.size(), "  ", &text));
    EXPECT_EQ(text,
              "  state:         stopped (5)\n"
              "  reasons:       media-jam,door-open (0x00000018)\n"
              "  severity:      error\n"
              "  source:        ipp\n"
              "  message:       \"Paper jam\\x1b[2J\"\n"
              "  keywords:      media-jam-error,door-open-warning\n"
              "  supplies:      3\n"
              "    Black Toner                  toner  black    12%\n"
              "    Drum                         drum   -        some left\n"
              "    Waste                        waste  other    unknown\n");

    // Nothing known yet: the empty block.
    const std::vector<uint8_t> empty = EncodeStatus(PrinterStatus{});
    // The string still holds the previous output, so the exact comparison below also shows that a
    // successful call replaces the text and does not append to it. The empty prefix removes the
    // indent.
    ASSERT_TRUE(FormatStatusBlock(empty.data(), empty.size(), "", &text));
    EXPECT_EQ(text,
              "state:         unknown (0)\n"
              "reasons:       none\n"
              "severity:      none\n"
              "source:        -\n"
              "message:       \"\"\n"
              "keywords:      -\n"
              "supplies:      0\n");
}

// The trap type is not read from the block; the caller passes it, and it decides how the bytes are
// decoded.
TEST(QxcliFormatView, TrapDataOfEachType) {
    struct Case {
        int type;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // In the first case two reasons are active, 0x100 | 0x200 = 0x300, but only "paused" is new
    // and appears under "added". The reasons print in rising bit order, not in the order they are
    // combined here. The alert's code of -7 checks that the sign survives encoding and decoding.
    const std::vector<Case> cases = {
        {101,
         EncodeStateTrap({QXSTATE_IDLE, QXSTATE_STOPPED, QXREASON_PAUSED | QXREASON_OFFLINE,
                          QXREASON_PAUSED, "Paused"}),
         "  state:         idle (3) -> stopped (5)\n"
         "  reasons:       offline,paused (0x00000300)\n"
         "  added:         paused (0x00000200)\n"
         "  text:          \"Paused\"\n"},
        {102,
         EncodeAlertTrap({QXSOURCE_SNMP, QXSEVERITY_WARNING, QXREASON_TONER_LOW, -7, 3,
                          "1.3.6.1.2.1.43.18.1.1.7 = 1101"}),
         "  source:        snmp\n"
         "  severity:      warning\n"
         "  reasons:       toner-low (0x00000020)\n"
         "  code:          -7\n"
         "  index:         3\n"
         "  text:          \"1.3.6.1.2.1.43.18.1.1.7 = 1101\"\n"},
        {103, EncodeJobTrap({17, 9, QXJOB_EVENT_COMPLETED, 4, "report.pdf"}),
         "  job:           17\n"
         "  job state:     completed (9)\n"
         "  event:         completed\n"
         "  impressions:   4\n"
         "  text:          \"report.pdf\"\n"},
    };
    // The type is streamed with each check, since it is what tells the cases apart.
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(FormatTrapData(c.type, c.bytes.data(), c.bytes.size(), "  ", &text)) << c.type;
        EXPECT_EQ(text, c.text) << c.type;
    }
}

TEST(QxcliFormatView, TrapPortRecord) {
    // The initialiser follows the field order of the record: trap type, state, poll interval,
    // traps sent, source, label, address. The printed lines keep that order.
    const std::vector<uint8_t> b = EncodeTrapPortRecord(
        {102, QXTRAPPORT_STATE_POLLING, 5000, 2, QXSOURCE_SNMP, "Accounting", "snmp://10.0.0.5"});
    std::string text;
    ASSERT_TRUE(FormatTrapPortRecord(b.data(), b.size(), "    ", &text));
    EXPECT_EQ(text,
              "    trap type:     102\n"
              "    state:         polling (2)\n"
              "    poll interval: 5000 ms\n"
              "    traps sent:    2\n"
              "    source:        snmp\n"
              "    label:         \"Accounting\"\n"
              "    address:       \"snmp://10.0.0.5\"\n");
}

// A formatter may answer true only if the bytes really have its form; otherwise garbage would be
// shown as named fields. The inputs here are plain text, a shortened block, an unknown version,
// and a valid block under the wrong type.
TEST(QxcliFormatView, OtherBytesAreLeftToTheHexDump) {
    const std::string pjl = "@PJL USTATUS DEVICE\r\nCODE=40038\r\n";
    const std::vector<uint8_t> text(pjl.begin(), pjl.end());
    // A well-formed state trap, used below with types it does not belong to.
    const std::vector<uint8_t> state = EncodeStateTrap({1, 3, 0, 0, "x"});
    std::vector<uint8_t> cut = EncodeStatus(PrinterStatus{});
    // One byte short of a valid block, so a length check that only looks at the first fields would
    // not notice.
    cut.pop_back();
    std::vector<uint8_t> record = EncodeTrapPortRecord({});
    record[0] = 2;  // a version this qxcli does not know

    // Every call below gets this same string, so the last check proves that none of the refusals
    // wrote to it. The caller can go on to the hex dump without clearing anything.
    std::string out = "untouched";
    EXPECT_FALSE(FormatStatusBlock(text.data(), text.size(), "", &out));
    EXPECT_FALSE(FormatStatusBlock(cut.data(), cut.size(), "", &out));
    EXPECT_FALSE(FormatTrapData(101, text.data(), text.size(), "", &out));
    // Type 104 is outside the three decoded types, so even a valid block is refused.
    EXPECT_FALSE(FormatTrapData(104, state.data(), state.size(), "", &out));
    EXPECT_FALSE(FormatTrapData(102, state.data(), state.size(), "", &out));  // 24 < 28 bytes
    EXPECT_FALSE(FormatTrapPortRecord(record.data(), record.size(), "", &out));
    EXPECT_FALSE(FormatTrapPortRecord(text.data(), text.size(), "", &out));
    EXPECT_EQ(out, "untouched");
}

}  // namespace
}  // namespace qxcli
