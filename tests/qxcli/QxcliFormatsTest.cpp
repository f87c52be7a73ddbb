// qxcli against the simulator with a virtual printer whose status, trap-port
// records and trap data are blocks of zirovu-core's published formats: what
// the user sees is the decoded block; a block of another form beside it
// stays a hex dump, and --raw shows the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "common/packet/PacketTypes.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

using namespace zirovu::formats;

// The same port name is written out in the JSON of Config; the two must be changed together.
const char kPort[] = "USB009";

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminating NUL need three of these four bytes.
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b);
        out += cell;
    }
    return out;
}

// Serves both sides of the test: Config hands these bytes to the simulator, and the status test
// takes the expected size from them. That works because equal input is encoded to equal bytes.
std::vector<uint8_t> StatusBytes() {
    PrinterStatus s;
    s.state = QXSTATE_STOPPED;
    s.reasons = QXREASON_MEDIA_NEEDED | QXREASON_TONER_LOW;
    s.severity = QXSEVERITY_ERROR;
    s.source = QXSOURCE_VIRTUAL;
    s.message = "Load paper in tray 2";
    s.reasonKeywords = {"media-empty-error", "toner-low-warning"};
    s.supplies = {{QXSUPPLY_TONER, 1, 8, "Black Toner"}};
    return EncodeStatus(s);
}

// Describes one printer with a single channel, 2, whose mode 7 allows receive, send and status.
// The blocks go in as hex strings, so nothing in them needs JSON escaping. The second trap port is
// deliberately plain text, to have a record of another form next to a decodable one.
std::string Config() {
    const std::vector<uint8_t> record = EncodeTrapPortRecord(
        {101, QXTRAPPORT_STATE_ACTIVE, 0, 3, QXSOURCE_VIRTUAL, "qxcli", "virtual://formats"});
    // Before and after differ in one reason, so "reasons" and "added" show the same bit.
    const std::vector<uint8_t> state =
        EncodeStateTrap({QXSTATE_IDLE, QXSTATE_STOPPED, QXREASON_MEDIA_NEEDED,
                         QXREASON_MEDIA_NEEDED, "Out of paper"});
    const std::vector<uint8_t> alert = EncodeAlertTrap(
        {QXSOURCE_VIRTUAL, QXSEVERITY_WARNING, QXREASON_TONER_LOW, 1101, 4, "Toner low"});
    const std::vector<uint8_t> job = EncodeJobTrap({42, 9, QXJOB_EVENT_COMPLETED, 2, "memo.txt"});
    return std::string(R"({ "printers": [ {
        "name": "VARNO Formats 1", "port": "USB009", "provider": "ProvFormats",
        "deviceId": "MFG:VARNO;MDL:Formats 1;",
        "channels": [ { "chan": 2, "mode": 7, "status": ")") +
           Hex(StatusBytes()) + R"(" } ],
        "send": "none",
        "trapPorts": [ ")" +
           Hex(record) + R"(", { "text": "PORT161 public" } ],
        "traps": [ { "type": 101, "dataHex": ")" +
           Hex(state) + R"(" },
                   { "type": 102, "dataHex": ")" +
           Hex(alert) + R"(" },
                   { "type": 103, "dataHex": ")" +
           Hex(job) + R"(" } ] } ] })";
}

// The expected texts use "\n" alone, while the program's output arrives with "\r\n". Every
// carriage return is removed, not just those before a line feed, so a stray one would go
// unnoticed.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string QxcliPath() {
    return ChildProcess::SiblingProgram("qxcli.exe");
}

// Runs qxcli to its end and gives back its exit status. The text in *out is replaced, so a test
// can use one string for several runs.
long Qxcli(const std::vector<std::string>& args, std::string* out) {
    long code = CapturedProcess::Run(QxcliPath(), args, out, 30000);
    *out = WithoutCarriageReturns(*out);
    return code;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every test gets a simulator of its own, so request counts start at zero. The registry settings
// are made before the simulator starts, and since sim_ is declared last, it is destroyed first,
// while they are still in place. A failed assertion in SetUp keeps the test body from running.
class QxcliFormats : public ::testing::Test {
  protected:
    QxcliFormats() : sim_(Config()) {}
    void SetUp() override {
        registry_.UseShortTimeouts();
        ASSERT_TRUE(sim_.Start());
    }

    RegistrySettings registry_;
    Simulator sim_;
};

TEST_F(QxcliFormats, StatusShowsStateReasonsMessageAndSupplies) {
    // Taken from the encoder rather than written as a number, because it changes with the message,
    // keyword and supply texts.
    const std::string size = std::to_string(StatusBytes().size());
    std::string out;
    ASSERT_EQ(Qxcli({"--type", "port", "status", kPort, "2"}, &out), 0) << out;
    // One unbroken piece of text, so the check covers the order of the lines as well, and that
    // nothing but the closing line follows the supplies. The reasons are 0x02 | 0x20 = 0x22.
    EXPECT_TRUE(Contains(out, "Status of channel 2 (" + size +
                                  " bytes)\n"
                                  "  state:         stopped (5)\n"
                                  "  reasons:       media-needed,toner-low (0x00000022)\n"
                                  "  severity:      error\n"
                                  "  source:        virtual\n"
                                  "  message:       \"Load paper in tray 2\"\n"
                                  "  keywords:      media-empty-error,toner-low-warning\n"
                                  "  supplies:      1\n"
                                  "    Black Toner                  toner  black    8%\n"
                                  "Closed handle 1\n"))
        << out;

    // --raw: the same bytes as a hex dump.
    ASSERT_EQ(Qxcli({"--type", "port", "status", kPort, "2", "--raw"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Status of channel 2 (" + size + " bytes)\n  0000  01 00 18 00 05"))
        << out;
    // Shows that --raw replaces the decoded form instead of adding the dump to it.
    EXPECT_FALSE(Contains(out, "state:")) << out;
}

TEST_F(QxcliFormats, TrapPortRecordsOfTheFormatAreDecodedOthersDumped) {
    std::string out;
    ASSERT_EQ(Qxcli({"--type", "port", "trapport", "get", kPort, "2"}, &out), 0) << out;
    // Both records are 97 bytes long, so length cannot tell them apart; only the content decides.
    // The 14 characters of "PORT161 public" come back filled up with zero bytes, as the dump
    // shows. A poll interval of 0 prints as "-" and not as "0 ms".
    EXPECT_TRUE(Contains(out,
                         "Trap-port records: 2\n"
                         "  record 1 (97 bytes)\n"
                         "    trap type:     101\n"
                         "    state:         active (1)\n"
                         "    poll interval: -\n"
                         "    traps sent:    3\n"
                         "    source:        virtual\n"
                         "    label:         \"qxcli\"\n"
                         "    address:       \"virtual://formats\"\n"
                         "  record 2 (97 bytes)\n"
                         "  0000  50 4f 52 54 31 36 31 20  70 75 62 6c 69 63 00 00  "
                         "|PORT161 public..|\n"))
        << out;
}

TEST_F(QxcliFormats, TrapDataOfEachTypeIsDecoded) {
    const struct {
        const char* type;
        const char* lines;
    } cases[] = {
        {"101",
         "  state:         idle (3) -> stopped (5)\n"
         "  reasons:       media-needed (0x00000002)\n"
         "  added:         media-needed (0x00000002)\n"
         "  text:          \"Out of paper\"\n"},
        {"102",
         "  source:        virtual\n"
         "  severity:      warning\n"
         "  reasons:       toner-low (0x00000020)\n"
         "  code:          1101\n"
         "  index:         4\n"
         "  text:          \"Toner low\"\n"},
        {"103",
         "  job:           42\n"
         "  job state:     completed (9)\n"
         "  event:         completed\n"
         "  impressions:   2\n"
         "  text:          \"memo.txt\"\n"},
    };
    // The simulator lives through the whole loop and its request count keeps growing, so the
    // second case has to wait for two registrations and the third for three. Waiting for one each
    // time would return at once from the second case on.
    int registrations = 0;
    for (const auto& c : cases) {
        CapturedProcess qxcli;
        // Started without waiting for its end, because the trap has to be raised while qxcli is
        // still running.
        ASSERT_TRUE(qxcli.Start(
            QxcliPath(), {"--type", "port", "trapdata", kPort, "2", c.type, "--wait", "20000"}));
        // The trap must not be raised before qxcli has registered for it; the arrival of this
        // request at the simulator is the sign that it has.
        ASSERT_TRUE(sim_.WaitForRequests(MSG_SET_TRAP_PORT, ++registrations, 10000)) << c.type;
        // The command names only port and type, for example "raise USB009 101"; the data comes
        // from the matching entry under "traps" in Config.
        EXPECT_EQ(sim_.Control(std::string("raise ") + kPort + " " + c.type), "ok") << c.type;
        const long code = qxcli.Wait(30000);
        // Read after Wait, when the output is complete, and before the assertion, so that a
        // failure can show it.
        const std::string out = WithoutCarriageReturns(qxcli.Output());
        ASSERT_EQ(code, 0) << out;
        // Three separate searches, because the elapsed time and the block size stand between these
        // pieces and are not checked.
        EXPECT_TRUE(Contains(out, std::string("QXM_TRAP (type ") + c.type + ") arrived")) << out;
        EXPECT_TRUE(Contains(out, std::string("Trap data of type ") + c.type + " (")) << out;
        EXPECT_TRUE(Contains(out, c.lines)) << out;
    }
}

}  // namespace
}  // namespace zirovu::test
