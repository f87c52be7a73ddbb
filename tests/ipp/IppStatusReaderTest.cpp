// What the backend reads from answers: the device ID (printer-device-id or
// made from printer-make-and-model), the published status with reasons and
// supplies, and the events of a Get-Notifications answer, on recorded
// answers of ippeveprinter and cupsd and on built ones.
#include <gtest/gtest.h>

#include "IppTestMessages.h"
#include "core/backends/ipp/IppStatusReader.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp {
namespace {

using test::Integers;
using test::Keywords;
using test::PrinterAnswer;
using test::Recorded;

// Parses a recorded answer and returns the message. It uses EXPECT because gtest's ASSERT macros
// need a void function; a failed parse is reported with the file name, and the test goes on with
// whatever the message holds.
Message ParseRecorded(const char* file) {
    const std::vector<uint8_t> bytes = Recorded(file);
    Message m;
    std::string error;
    EXPECT_TRUE(ParseMessage(bytes.data(), bytes.size(), &m, &error)) << file << ": " << error;
    return m;
}

TEST(IppStatusReader, ReadsIppeveprintersDeviceIdAndIdleState) {
    const Message m = ParseRecorded("ippeve-get-printer-attributes.ipp");
    // As scripts/test-peers.sh starts it: -M Acme -m "Laser 9".
    EXPECT_EQ("MFG:Acme;MDL:Laser 9;CMD:PWG,URF;", DeviceIdFrom(m));
    const PrinterReading r = ReadPrinter(m);
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_IDLE), r.status.state);
    EXPECT_EQ(0u, r.status.reasons);
    EXPECT_TRUE(r.status.reasonKeywords.empty());
    EXPECT_EQ(static_cast<uint32_t>(QXSOURCE_IPP), r.status.source);
    EXPECT_EQ("Idle.", r.status.message);
}

// The make is the text before the first space and the model is the rest, so "HP LaserJet 4000"
// gives HP and "LaserJet 4000", while a single word serves as both. Since ':' and ';' delimit
// device ID fields, they turn into spaces: " Odd:Name; X " is trimmed and becomes "Odd Name  X",
// hence the two spaces in the expected model. An empty printer-device-id counts as absent, a
// filled one wins over make and model, and a blank or absent name gives "".
TEST(IppStatusReader, DeviceIdFallsBackToMakeAndModel) {
    struct Case {
        std::vector<Attribute> attributes;
        const char* expected;
    } cases[] = {
        {{Keywords("printer-make-and-model", {"Local Raw Printer"}, kText)},
         "MFG:Local;MDL:Raw Printer;"},
        {{Keywords("printer-device-id", {""}, kText),
          Keywords("printer-make-and-model", {"HP LaserJet 4000"}, kText)},
         "MFG:HP;MDL:LaserJet 4000;"},
        {{Keywords("printer-make-and-model", {"Zebra"}, kText)}, "MFG:Zebra;MDL:Zebra;"},
        {{Keywords("printer-make-and-model", {" Odd:Name; X "}, kText)}, "MFG:Odd;MDL:Name  X;"},
        {{Keywords("printer-make-and-model", {"   "}, kText)}, ""},
        {{}, ""},
        {{Keywords("printer-device-id", {"MFG:A;MDL:B;"}, kText),
          Keywords("printer-make-and-model", {"C D"}, kText)},
         "MFG:A;MDL:B;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, DeviceIdFrom(PrinterAnswer(c.attributes)));
    }
    // cupsd's raw queue has no device ID of its own.
    EXPECT_EQ("MFG:Local;MDL:Raw Printer;",
              DeviceIdFrom(ParseRecorded("cupsd-get-printer-attributes.ipp")));
}

TEST(IppStatusReader, StateReasonsAndSeverity) {
    const PrinterReading r = ReadPrinter(PrinterAnswer({
        Integers("printer-state", {5}, kEnum),
        Keywords("printer-state-reasons",
                 {"media-empty-error", "toner-low-warning", "paused", "com.acme-thing-report"}),
        Keywords("printer-state-message", {"Out of paper."}, kText),
    }));
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_STOPPED), r.status.state);
    // Each keyword adds its bit whatever its -error, -warning or -report ending, and one that is
    // not known sets QXREASON_OTHER instead of being dropped.
    EXPECT_EQ(QXREASON_MEDIA_NEEDED | QXREASON_TONER_LOW | QXREASON_PAUSED | QXREASON_OTHER,
              r.status.reasons);
    // One severity covers the whole status, and the worst reason decides it: the error outranks
    // the warning and the report.
    EXPECT_EQ(QXSEVERITY_ERROR, r.status.severity);
    // The keywords are kept as sent, in order and with their endings, so the unknown one can still
    // be told from others behind QXREASON_OTHER.
    EXPECT_EQ((std::vector<std::string>{"media-empty-error", "toner-low-warning", "paused",
                                        "com.acme-thing-report"}),
              r.status.reasonKeywords);
    EXPECT_EQ("Out of paper.", r.status.message);

    // "none", states IPP does not have, and a state of the wrong type.
    for (int32_t state : {0, 2, 6, 99}) {
        const PrinterReading odd =
            ReadPrinter(PrinterAnswer({Integers("printer-state", {state}, kEnum),
                                       Keywords("printer-state-reasons", {"none"})}));
        EXPECT_EQ(static_cast<uint32_t>(QXSTATE_UNKNOWN), odd.status.state) << state;
        // "none" has to be recognised as the lack of a reason; treated as an unknown keyword it
        // would set QXREASON_OTHER.
        EXPECT_EQ(0u, odd.status.reasons);
        EXPECT_EQ(QXSEVERITY_NONE, odd.status.severity);
    }
}

TEST(IppStatusReader, SuppliesFromTheMarkerAttributes) {
    // The marker lists are matched by position and differ in length on purpose: five names, four
    // levels and three low levels. A short list must neither drop a supply nor shift the values of
    // the others.
    const PrinterReading r = ReadPrinter(PrinterAnswer({
        Keywords("marker-names", {"Black Toner", "Cyan Ink", "Waste", "Drum", "Mystery"}, kName),
        Integers("marker-levels", {55, -3, 120, -2}),  // one level short
        Integers("marker-low-levels", {20, 5, -1}),
        Keywords("marker-types", {"toner", "ink-cartridge", "waste-toner", "opc", "staples"}),
        Keywords("marker-colors", {"#000000", "#00ffff", "none", "#FF00FF#FFFF00", "#FFFF00"},
                 kName),
    }));
    using formats::Supply;
    // The levels trace as follows: 55 stays, -3 means some left, 120 is capped at 100, -2 is
    // unknown, and the fifth supply has no level and so is unknown too. The second field comes
    // from the colour: "none" gives 0, two colours in one value give 5, and hex digits match in
    // either case.
    const std::vector<Supply> expected = {
        {QXSUPPLY_TONER, 1, 55, "Black Toner"},
        {QXSUPPLY_INK, 2, QXLEVEL_SOME_LEFT, "Cyan Ink"},
        {QXSUPPLY_WASTE, 0, 100, "Waste"},
        {QXSUPPLY_DRUM, 5, QXLEVEL_UNKNOWN, "Drum"},
        {QXSUPPLY_OTHER, 4, QXLEVEL_UNKNOWN, "Mystery"},
    };
    EXPECT_EQ(expected, r.status.supplies);
    // Low levels 20 and 5 are taken over; -1 and the two missing entries fall back to
    // kDefaultLowLevel. The list stays as long as the supplies, so one index serves both.
    EXPECT_EQ((std::vector<int16_t>{20, 5, kDefaultLowLevel, kDefaultLowLevel, kDefaultLowLevel}),
              r.lowLevels);
}

TEST(IppStatusReader, NotificationsOfTheCupsScheduler) {
    // Recorded after cupsdisable, lp and cupsenable on subscription 1.
    const NotificationBatch batch =
        ReadNotifications(ParseRecorded("cupsd-get-notifications.ipp"), 1);
    // The printer's own events only set this flag; job events are listed one by one.
    EXPECT_TRUE(batch.printerChanged);
    ASSERT_FALSE(batch.jobEvents.empty());
    EXPECT_GT(batch.jobEvents[0].jobId, 0u);
    EXPECT_EQ(static_cast<uint32_t>(QXJOB_EVENT_CREATED), batch.jobEvents[0].event);
    // Sequence numbers count all events of the subscription, and at least one here is a printer
    // event, which is not in jobEvents. Two job events, for example, would need a last sequence of
    // 3 or more.
    EXPECT_GE(batch.lastSequence, static_cast<int32_t>(batch.jobEvents.size()) + 1);
    EXPECT_GT(batch.getIntervalSeconds, 0);
    // Events of another subscription are not ours.
    const NotificationBatch other =
        ReadNotifications(ParseRecorded("cupsd-get-notifications.ipp"), 2);
    EXPECT_FALSE(other.printerChanged);
    EXPECT_TRUE(other.jobEvents.empty());
    // Skipped events must not move the sequence number either, so it keeps its starting value of
    // 0.
    EXPECT_EQ(0, other.lastSequence);
}

TEST(IppStatusReader, JobEventFields) {
    Message m;
    // The operation group comes first, as in a real answer, and carries no attributes here; the
    // event is read from the group after it.
    m.groups.push_back(Group{kOperationGroup, {}});
    m.groups.push_back(Group{
        kEventNotificationGroup,
        {Integers("notify-subscription-id", {7}), Integers("notify-sequence-number", {12}),
         Keywords("notify-subscribed-event", {"job-completed"}), Integers("notify-job-id", {33}),
         Integers("job-state", {9}, kEnum), Integers("job-impressions-completed", {2}),
         Keywords("job-name", {"report.pdf"}, kName),
         Keywords("notify-text", {"Job completed."}, kText)}});
    const NotificationBatch batch = ReadNotifications(m, 7);
    ASSERT_EQ(1u, batch.jobEvents.size());
    // In order: job 33, job-state 9, the event, 2 impressions, and a text made of the job name and
    // notify-text joined by ": ".
    const formats::JobTrap expected{33, 9, QXJOB_EVENT_COMPLETED, 2, "report.pdf: Job completed."};
    EXPECT_EQ(expected, batch.jobEvents[0]);
    // This is the number sent with the event, not a count of events: one event arrived, yet the
    // value is 12.
    EXPECT_EQ(12, batch.lastSequence);
    // A job event alone must not report a change of the printer.
    EXPECT_FALSE(batch.printerChanged);
}

}  // namespace
}  // namespace zirovu::ipp
