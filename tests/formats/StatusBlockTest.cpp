// The status block: what a backend encodes decodes to the same value, every
// damaged length is refused, and IPP's reason keywords map to their bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/StatusBlock.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

// Encodes printer statuses and decodes them again, then damages the encoded bytes to see them
// refused, and checks the mapping of reason keywords and the printed names. The value built here
// fills the members with non-default data; it serves the round trip and is also the good block
// from which the damaged ones are made. Changing its message, keywords or supplies changes the
// lengths that the damage table relies on.
PrinterStatus FullStatus() {
    PrinterStatus s;
    s.state = QXSTATE_PROCESSING;
    s.reasons = QXREASON_TONER_LOW;
    s.severity = QXSEVERITY_WARNING;
    s.source = QXSOURCE_IPP;
    s.message = "Printing page 3";
    s.reasonKeywords = {"toner-low-warning", "other-report"};
    // The level -2 shows that the sign survives the round trip.
    s.supplies = {{QXSUPPLY_TONER, 1, 12, "Black Toner"}, {QXSUPPLY_DRUM, 0, -2, "Drum"}};
    return s;
}

TEST(StatusBlock, RoundTripsEveryField) {
    const std::vector<PrinterStatus> cases = {PrinterStatus{}, FullStatus()};
    for (const PrinterStatus& in : cases) {
        const std::vector<uint8_t> bytes = EncodeStatus(in);
        PrinterStatus out;
        ASSERT_TRUE(DecodeStatus(bytes.data(), bytes.size(), &out));
        EXPECT_EQ(out, in);
    }
}

TEST(StatusBlock, CutsWhatDoesNotFitItsFields) {
    PrinterStatus in;
    in.message = std::string(kMaxStatusText + 10, 'm');
    // Too many supplies and too long a name are cut, not refused: the surplus 3 entries go, and 27
    // of the 40 name characters stay.
    in.supplies.assign(kMaxSupplies + 3, Supply{QXSUPPLY_INK, 2, 50, std::string(40, 'n')});
    const std::vector<uint8_t> bytes = EncodeStatus(in);
    PrinterStatus out;
    ASSERT_TRUE(DecodeStatus(bytes.data(), bytes.size(), &out));
    EXPECT_EQ(out.message.size(), kMaxStatusText);
    // An ASSERT, because the next line indexes the first supply.
    ASSERT_EQ(out.supplies.size(), kMaxSupplies);
    EXPECT_EQ(out.supplies[0].name, std::string(27, 'n'));
}

TEST(StatusBlock, RefusesBlocksThatAreNotOfTheFormat) {
    const std::vector<uint8_t> good = EncodeStatus(FullStatus());
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Offsets count bytes of the little-endian header. Offset 17 is the high byte of the message
    // length, so 15 becomes 15 + 256 = 271, more text than follows; offset 14 raises the supply
    // count from 2 to 3.
    const Case cases[] = {
        {"version 0", 0, 0},
        {"version 2", 0, 2},
        {"header size below 24", 2, 23},
        {"header size past the end", 3, 0xFF},
        {"supply count past the end", 14, 3},
        {"message past the end", 17, 0x01},
        {"reasons past the end", 19, 0x01},
    };
    // Each case changes one byte of a fresh copy, so a refusal can come only from that byte.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.offset] = c.value;
        PrinterStatus out;
        EXPECT_FALSE(DecodeStatus(bad.data(), bad.size(), &out)) << c.what;
    }
    PrinterStatus out;
    // Every shorter length must fail, including one that ends inside the last supply record.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(DecodeStatus(good.data(), n, &out)) << "cut to " << n;
    }
    EXPECT_FALSE(DecodeStatus(nullptr, 0, &out));
}

TEST(StatusBlock, ReasonKeywordsGiveBitsAndSeverity) {
    struct Case {
        const char* keyword;
        uint32_t bits;
        uint16_t severity;
    };
    // An ending of -error, -warning or -report sets the severity, and a keyword without one counts
    // as a report. An unknown keyword gives the OTHER bit; only "none" gives neither bits nor
    // severity.
    const Case cases[] = {
        {"none", 0, QXSEVERITY_NONE},
        {"media-empty-error", QXREASON_MEDIA_NEEDED, QXSEVERITY_ERROR},
        {"media-needed", QXREASON_MEDIA_NEEDED, QXSEVERITY_REPORT},
        {"cover-open-warning", QXREASON_DOOR_OPEN, QXSEVERITY_WARNING},
        {"marker-supply-low-report", QXREASON_TONER_LOW, QXSEVERITY_REPORT},
        {"paused", QXREASON_PAUSED, QXSEVERITY_REPORT},
        {"spool-area-full", QXREASON_OTHER, QXSEVERITY_REPORT},
        {"door-open-report", QXREASON_DOOR_OPEN, QXSEVERITY_REPORT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonBitsForKeyword(c.keyword), c.bits) << c.keyword;
        EXPECT_EQ(SeverityForKeyword(c.keyword), c.severity) << c.keyword;
    }
}

TEST(StatusBlock, NamesForPrinting) {
    EXPECT_STREQ(StateName(QXSTATE_IDLE), "idle");
    // Unknown values still give a printable text, never a null pointer.
    EXPECT_STREQ(StateName(77), "state?");
    EXPECT_EQ(ReasonNames(0), "");
    EXPECT_EQ(ReasonNames(QXREASON_MEDIA_JAM | QXREASON_DOOR_OPEN), "media-jam,door-open");
    EXPECT_EQ(ReasonNames(0x80000000u), "bits?");
}

}  // namespace
}  // namespace zirovu::formats
