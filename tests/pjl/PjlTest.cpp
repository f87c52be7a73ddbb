// PJL replies and unsolicited status cut out of a byte stream, and what
// their status codes mean.
#include <gtest/gtest.h>

#include <string>

#include "core/backends/pjl/PjlReader.h"
#include "core/backends/pjl/PjlStatus.h"
#include "include/zIROVUFormats.h"

namespace zirovu::pjl {
namespace {

void Feed(PjlReader& r, const std::string& s) {
    r.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// An array rather than a pointer, because a test below takes its sizeof. The form feed at the end
// closes the message in the stream.
const char kInfoStatus[] =
    "@PJL INFO STATUS\r\nCODE=40022\r\nDISPLAY=\"13.A2 PAPER JAM\"\r\nONLINE=FALSE\r\n\f";

TEST(PjlReader, CutsMessagesOutOfAStreamFedByteByByte) {
    // "@pj" is a false start right before a real "@PJL", so the reader has to pick up again at the
    // second "@". The first message ends its lines with LF, the other with CRLF, and plain output
    // stands before each.
    const std::string stream =
        std::string("job output \x1b%-12345X@pj") + "" +
        "@PJL USTATUS DEVICE\nCODE=10001\nDISPLAY=\"READY\"\nONLINE=TRUE\n\f" + "more output " +
        kInfoStatus;
    PjlReader r;
    // One byte per call puts a cut at every possible place, even inside the "@PJL" prefix or a
    // line end, so the reader has to keep its state between calls.
    for (char c : stream) Feed(r, std::string(1, c));
    PjlMessage m;
    ASSERT_TRUE(r.Next(&m));
    EXPECT_EQ(m.category, "USTATUS DEVICE");
    ASSERT_NE(m.Field("DISPLAY"), nullptr);
    EXPECT_EQ(*m.Field("DISPLAY"), "READY");
    ASSERT_TRUE(r.Next(&m));
    EXPECT_EQ(m.category, "INFO STATUS");
    EXPECT_EQ(*m.Field("CODE"), "40022");
    EXPECT_EQ(*m.Field("DISPLAY"), "13.A2 PAPER JAM");
    EXPECT_EQ(*m.Field("ONLINE"), "FALSE");
    EXPECT_FALSE(r.Next(&m));
}

TEST(PjlReader, DropsAnOverlongMessageAndGoesOn) {
    PjlReader r;
    // The filler alone exceeds the limit by 10. The message must vanish whole: Next yields the one
    // after it first, and the excess up to the form feed belongs to the same single drop.
    Feed(r, "@PJL INFO STATUS\r\nDISPLAY=\"" + std::string(PjlReader::kMaxMessage + 10, 'x') +
                "\"\r\n\f");
    Feed(r, kInfoStatus);
    PjlMessage m;
    ASSERT_TRUE(r.Next(&m));
    EXPECT_EQ(*m.Field("CODE"), "40022");
    EXPECT_FALSE(r.Next(&m));
    EXPECT_EQ(r.dropped(), 1u);
}

TEST(PjlStatus, ReadsCodeDisplayAndOnline) {
    PjlMessage m;
    // sizeof counts the array's NUL, so subtracting 2 removes that and the form feed; the parser
    // takes a message without its terminator.
    ASSERT_TRUE(ParsePjlMessage(std::string(kInfoStatus, sizeof kInfoStatus - 2), &m));
    PjlStatus s;
    ASSERT_TRUE(ReadPjlStatus(m, &s));
    EXPECT_TRUE(s.hasCode);
    EXPECT_EQ(s.code, 40022);
    EXPECT_EQ(s.display, "13.A2 PAPER JAM");
    EXPECT_TRUE(s.hasOnline);
    EXPECT_FALSE(s.online);

    const formats::PrinterStatus st = StatusFromPjl(s);
    EXPECT_EQ(st.state, static_cast<uint32_t>(QXSTATE_STOPPED));
    // The offline bit joins the jam because ONLINE was FALSE. The overall severity is still error,
    // while each keyword below carries its own suffix: -error for the jam, -report for offline.
    EXPECT_EQ(st.reasons, QXREASON_MEDIA_JAM | QXREASON_OFFLINE);
    EXPECT_EQ(st.severity, QXSEVERITY_ERROR);
    EXPECT_EQ(st.message, "13.A2 PAPER JAM");
    EXPECT_EQ(st.source, static_cast<uint32_t>(QXSOURCE_PJL));
    EXPECT_EQ(st.reasonKeywords, (std::vector<std::string>{"media-jam-error", "offline-report"}));
}

TEST(PjlStatus, RefusesOtherMessagesAndBadFields) {
    const char* refused[] = {
        "@PJL INFO ID\r\n\"LASERJET\"",           // not a status
        "@PJL USTATUS JOB\r\nCODE=10001",         // job status, not device
        "@PJL INFO STATUS\r\nCODE=10x01",         // not a number
        "@PJL INFO STATUS\r\nCODE=1234567",       // too long
        "@PJL INFO STATUS\r\nONLINE=MAYBE",       // neither TRUE nor FALSE
        "@PJL INFO STATUS\r\nDISPLAY=\"READY\"",  // neither code nor online
        "INFO STATUS\r\nCODE=10001",              // no @PJL
    };
    for (const char* text : refused) {
        PjlMessage m;
        PjlStatus s;
        // Either step may refuse. The && keeps ReadPjlStatus from running on a message that failed
        // to parse.
        EXPECT_FALSE(ParsePjlMessage(text, &m) && ReadPjlStatus(m, &s)) << text;
    }
}

struct CodeCase {
    int32_t code;
    uint32_t state, reasons;
    uint16_t severity;
};

// Codes that start alike can still differ: 10001, 10002, 10006 and 10023 give four different
// meanings. 99999 shows that a code may yield an unknown state with reason "other" instead of a
// failure.
TEST(PjlStatus, CodeClassesGiveStateReasonsAndSeverity) {
    const CodeCase cases[] = {
        {10001, QXSTATE_IDLE, 0, QXSEVERITY_NONE},
        {10002, QXSTATE_STOPPED, QXREASON_OFFLINE, QXSEVERITY_WARNING},
        {10023, QXSTATE_PROCESSING, 0, QXSEVERITY_NONE},
        {10006, QXSTATE_IDLE, QXREASON_TONER_LOW, QXSEVERITY_WARNING},
        {41302, QXSTATE_STOPPED, QXREASON_MEDIA_NEEDED, QXSEVERITY_ERROR},
        {42202, QXSTATE_STOPPED, QXREASON_MEDIA_JAM, QXSEVERITY_ERROR},
        {40021, QXSTATE_STOPPED, QXREASON_DOOR_OPEN, QXSEVERITY_ERROR},
        {15001, QXSTATE_IDLE, QXREASON_OUTPUT_FULL, QXSEVERITY_WARNING},
        {50001, QXSTATE_STOPPED, QXREASON_SERVICE_NEEDED, QXSEVERITY_ERROR},
        {35078, QXSTATE_IDLE, QXREASON_OTHER, QXSEVERITY_WARNING},
        {99999, QXSTATE_UNKNOWN, QXREASON_OTHER, QXSEVERITY_REPORT},
    };
    for (const CodeCase& c : cases) {
        const PjlCodeMeaning m = MeaningOfPjlCode(c.code);
        EXPECT_EQ(m.state, c.state) << c.code;
        EXPECT_EQ(m.reasons, c.reasons) << c.code;
        EXPECT_EQ(m.severity, c.severity) << c.code;
    }
}

}  // namespace
}  // namespace zirovu::pjl
