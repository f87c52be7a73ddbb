// qxcli against the simulator with a virtual printer whose status, trap-port
// records and trap data are blocks of zirovu-core's published formats: what
// the user sees is the decoded block; a block of another form beside it
// stays a hex dump, and --raw shows the bytes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// Runs qxcli as a child process against a simulated printer that answers with encoded blocks, and
// compares the text or JSON that comes out. The helpers build those blocks with the project's own
// encoders and put them as hex into the simulator's JSON configuration, so decoded output can be
// checked against the values that went in. One-shot commands go through Qxcli(), which waits for
// the exit code. Tests that need a trap or a status change start the process themselves, wait
// until its trap registration has reached the simulator, act on the simulator and then collect the
// output.
const char kPort[] = "USB009";

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two digits and the terminating zero take three chars, so any byte fits. The padding in %02x
    // keeps two digits per byte: {0x01, 0x18} becomes "0118", not "118".
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02x", b);
        out += cell;
    }
    return out;
}

// Serves as configuration and as expectation: Config() gives these bytes to channel 2, and tests
// call this again for the expected length and hex. The expected texts are literals, so a value
// changed here must be changed there too.
std::vector<uint8_t> StatusBytes() {
    PrinterStatus s;
    s.state = QXSTATE_STOPPED;
    // The two bits are 0x02 and 0x20, which is why the tests expect the sum 0x00000022 and the
    // names in that order.
    s.reasons = QXREASON_MEDIA_NEEDED | QXREASON_TONER_LOW;
    s.severity = QXSEVERITY_ERROR;
    s.source = QXSOURCE_VIRTUAL;
    s.message = "Load paper in tray 2";
    s.reasonKeywords = {"media-empty-error", "toner-low-warning"};
    // The 1 is printed as "black" and the 8 as "8%" in the supplies line of the status output.
    s.supplies = {{QXSUPPLY_TONER, 1, 8, "Black Toner"}};
    return EncodeStatus(s);
}

std::string Config() {
    // The 0 after the state is the poll interval, which the text output prints as "-" instead of a
    // number; the 3 is the count of traps sent.
    const std::vector<uint8_t> record = EncodeTrapPortRecord(
        {101, QXTRAPPORT_STATE_ACTIVE, 0, 3, QXSOURCE_VIRTUAL, "qxcli", "virtual://formats"});
    // The reason appears twice because the block carries the reasons that now hold and,
    // separately, those that were added; the output has a line for each.
    const std::vector<uint8_t> state =
        EncodeStateTrap({QXSTATE_IDLE, QXSTATE_STOPPED, QXREASON_MEDIA_NEEDED,
                         QXREASON_MEDIA_NEEDED, "Out of paper"});
    const std::vector<uint8_t> alert = EncodeAlertTrap(
        {QXSOURCE_VIRTUAL, QXSEVERITY_WARNING, QXREASON_TONER_LOW, 1101, 4, "Toner low"});
    const std::vector<uint8_t> job = EncodeJobTrap({42, 9, QXJOB_EVENT_COMPLETED, 2, "memo.txt"});
    // Raw string pieces let the JSON quotes stand unescaped; each piece ends at its )" and the
    // next block is spliced in between. The spliced text is hex digits, so it needs no JSON
    // escaping.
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

std::string WithoutCarriageReturns(std::string text) {
    // std::remove only moves the kept characters forward and returns the new end; erase then cuts
    // the tail. "a\r\nb" becomes "a\nb", so expected texts can be written with plain "\n".
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::string QxcliPath() {
    return ChildProcess::SiblingProgram("qxcli.exe");
}

// Returns the exit code and leaves the output in *out. Tests pass the same string to several runs
// and then check that a text is absent or count the lines, so they depend on a run replacing what
// the one before it left there.
long Qxcli(const std::vector<std::string>& args, std::string* out) {
    long code = CapturedProcess::Run(QxcliPath(), args, out, 30000);
    *out = WithoutCarriageReturns(*out);
    return code;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QxcliFormats : public ::testing::Test {
  protected:
    QxcliFormats() : sim_(Config()) {}
    void SetUp() override {
        // The time-outs are set before the simulator starts and before a test launches qxcli, so
        // they are in place for the whole run.
        registry_.UseShortTimeouts();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without
        // a started simulator.
        ASSERT_TRUE(sim_.Start());
    }

    // Declared before sim_, so it is constructed first and destroyed last: the simulator is gone
    // before the registry settings object is.
    RegistrySettings registry_;
    Simulator sim_;
};

TEST_F(QxcliFormats, StatusShowsStateReasonsMessageAndSupplies) {
    // The length comes from the encoder, so the test does not pin the size of the block as a
    // number.
    const std::string size = std::to_string(StatusBytes().size());
    std::string out;
    ASSERT_EQ(Qxcli({"--type", "port", "status", kPort, "2"}, &out), 0) << out;
    // One unbroken text from the heading to the closing line: a missing field, a changed order or
    // an extra line between two fields fails the test, which separate checks for each field would
    // not show.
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
    // "state:" is a label of the decoded form, so its absence shows that --raw replaced the
    // decoding and did not just add a dump to it.
    EXPECT_FALSE(Contains(out, "state:")) << out;
}

TEST_F(QxcliFormats, TrapPortRecordsOfTheFormatAreDecodedOthersDumped) {
    std::string out;
    ASSERT_EQ(Qxcli({"--type", "port", "trapport", "get", kPort, "2"}, &out), 0) << out;
    // Both records are 97 bytes, so length does not tell them apart; the second is text that does
    // not have the form of a record. Its 14 characters are followed by zero bytes, two of which
    // fill the first dump row of 16.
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
    // The type is kept as a string because it goes unchanged into the qxcli arguments, the
    // simulator's raise command and the expected headings. The lines repeat the values that
    // Config() encoded for that type.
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
    // Counts over the whole loop: each case starts a new qxcli, but the simulator lives on and its
    // request count grows, so the cases wait for 1, 2 and 3 registrations.
    int registrations = 0;
    for (const auto& c : cases) {
        CapturedProcess qxcli;
        // Started without waiting for its end, because the trap has to be raised while qxcli is
        // still running.
        ASSERT_TRUE(qxcli.Start(
            QxcliPath(), {"--type", "port", "trapdata", kPort, "2", c.type, "--wait", "20000"}));
        // The trap must not be raised before qxcli has registered for it. Waiting for the request
        // gives that order without a guessed delay.
        ASSERT_TRUE(sim_.WaitForRequests(MSG_SET_TRAP_PORT, ++registrations, 10000)) << c.type;
        EXPECT_EQ(sim_.Control(std::string("raise ") + kPort + " " + c.type), "ok") << c.type;
        const long code = qxcli.Wait(30000);
        const std::string out = WithoutCarriageReturns(qxcli.Output());
        ASSERT_EQ(code, 0) << out;
        EXPECT_TRUE(Contains(out, std::string("QXM_TRAP (type ") + c.type + ") arrived")) << out;
        EXPECT_TRUE(Contains(out, std::string("Trap data of type ") + c.type + " (")) << out;
        EXPECT_TRUE(Contains(out, c.lines)) << out;
    }
}

// --json: every line of standard output is one JSON object, the only
// output; the decoded fields carry numbers with their names beside them.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> objects;
    size_t begin = 0;
    while (begin < out.size()) {
        size_t end = out.find('\n', begin);
        // A last line without a newline still counts. For "{}\n{}" the second search finds
        // nothing, end becomes 5 and begin 6, which ends the loop. A trailing newline adds no
        // empty entry, since begin then equals the size.
        if (end == std::string::npos) end = out.size();
        // With the last argument false a syntax error gives a discarded value instead of an
        // exception, so the next check can show the offending line.
        nlohmann::json j = nlohmann::json::parse(out.substr(begin, end - begin), nullptr, false);
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion cannot be used in a function
        // that returns a value. A bad line is still appended, so the caller's line count stays
        // true.
        EXPECT_FALSE(j.is_discarded()) << "not a JSON line: " << out.substr(begin, end - begin);
        EXPECT_TRUE(j.is_object());
        objects.push_back(j);
        begin = end + 1;
    }
    return objects;
}

TEST_F(QxcliFormats, JsonGivesOneObjectPerResultWithStableKeys) {
    std::string out;
    ASSERT_EQ(Qxcli({"--json", "--type", "port", "status", kPort, "2"}, &out), 0) << out;
    auto lines = JsonLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // A reference into lines[0], so it must not be used after lines is assigned the result of the
    // next run.
    const nlohmann::json& status = lines[0]["status"];
    EXPECT_EQ(lines[0]["printer"], kPort);
    EXPECT_EQ(lines[0]["chan"], 2);
    EXPECT_EQ(status["length"], StatusBytes().size());
    EXPECT_EQ(status["hex"], Hex(StatusBytes()));
    EXPECT_EQ(status["decoded"]["state"], QXSTATE_STOPPED);
    EXPECT_EQ(status["decoded"]["stateName"], "stopped");
    EXPECT_EQ(status["decoded"]["reasons"], QXREASON_MEDIA_NEEDED | QXREASON_TONER_LOW);
    // Two plain strings in braces become a JSON array; nlohmann would build an object only if each
    // element were itself a pair starting with a string. Array comparison also checks the order.
    EXPECT_EQ(status["decoded"]["reasonNames"], nlohmann::json({"media-needed", "toner-low"}));
    EXPECT_EQ(status["decoded"]["severityName"], "error");
    EXPECT_EQ(status["decoded"]["message"], "Load paper in tray 2");
    EXPECT_EQ(status["decoded"]["keywords"],
              nlohmann::json({"media-empty-error", "toner-low-warning"}));
    ASSERT_EQ(status["decoded"]["supplies"].size(), 1u);
    EXPECT_EQ(status["decoded"]["supplies"][0]["name"], "Black Toner");
    EXPECT_EQ(status["decoded"]["supplies"][0]["level"], 8);

    // --json may also follow the command; --raw leaves the fields out.
    ASSERT_EQ(Qxcli({"--type", "port", "status", kPort, "2", "--raw", "--json"}, &out), 0) << out;
    lines = JsonLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(lines[0]["status"]["decoded"].is_null()) << out;

    ASSERT_EQ(Qxcli({"--json", "--type", "port", "trapport", "get", kPort, "2"}, &out), 0) << out;
    lines = JsonLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    const nlohmann::json& records = lines[0]["trapPorts"];
    ASSERT_EQ(records.size(), 2u) << out;
    EXPECT_EQ(records[0]["decoded"]["trapType"], 101);
    EXPECT_EQ(records[0]["decoded"]["stateName"], "active");
    EXPECT_EQ(records[0]["decoded"]["trapsSent"], 3);
    EXPECT_EQ(records[0]["decoded"]["address"], "virtual://formats");
    EXPECT_TRUE(records[1]["decoded"].is_null());
    EXPECT_EQ(records[1]["length"], 97);

    ASSERT_EQ(Qxcli({"--json", "--type", "port", "deviceid", kPort}, &out), 0) << out;
    lines = JsonLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0]["deviceId"]["text"], "MFG:VARNO;MDL:Formats 1;");
    EXPECT_EQ(lines[0]["deviceId"]["fields"],
              nlohmann::json::parse(R"([{"key":"MFG","value":"VARNO"},
                                        {"key":"MDL","value":"Formats 1"}])"));

    ASSERT_EQ(Qxcli({"--json", "--type", "port", "channels", kPort}, &out), 0) << out;
    lines = JsonLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    // The offers follow from the bits of the mode: 7 is 1 + 2 + 4, for receive, send and status.
    EXPECT_EQ(lines[0]["channels"], nlohmann::json::parse(R"([{"chan":2,"mode":7,
        "offers":["receive","send","status"],"spool":false}])"));

    // A failure is an object too, with the code and its name.
    ASSERT_EQ(Qxcli({"--json", "--type", "port", "deviceid", "NOSUCHPORT"}, &out), 1) << out;
    const size_t end = out.find('\n');
    // Only the first line is parsed, since more output may follow the failure object. Without a
    // newline end is npos, and substr takes the whole text.
    const nlohmann::json failure = nlohmann::json::parse(out.substr(0, end), nullptr, false);
    ASSERT_TRUE(failure.is_object()) << out;
    EXPECT_EQ(failure["call"], "VQXGetDeviceID");
    EXPECT_LT(failure["result"].get<int>(), 0);
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // "QXER_".
    EXPECT_EQ(failure["error"].get<std::string>().rfind("QXER_", 0), 0u) << out;
}

// watch: the status at once, each change of it, and every trap as it comes,
// one JSON object each, until the count.
TEST_F(QxcliFormats, WatchShowsTheStatusItsChangesAndTrapsAsTheyCome) {
    CapturedProcess qxcli;
    // The count of 3 is what ends this run: the first status, the changed status and one trap. An
    // unchanged status shown again would use up a place and shift the events checked below.
    ASSERT_TRUE(qxcli.Start(QxcliPath(), {"--json", "--type", "port", "watch", kPort, "2",
                                          "--types", "102", "--interval", "100", "--count", "3"}));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_SET_TRAP_PORT, 1, 10000));
    PrinterStatus idle;
    idle.state = QXSTATE_IDLE;
    idle.source = QXSOURCE_VIRTUAL;
    idle.message = "Ready";
    ::Sleep(500);  // the first status has been read by now; the same one is not shown again
    ASSERT_TRUE(sim_.SetStatus(kPort, 2, EncodeStatus(idle)));
    ::Sleep(500);
    // Raised after a pause of several 100 ms intervals, so that the status change is reported
    // first and the order of events is fixed.
    EXPECT_EQ(sim_.Control(std::string("raise ") + kPort + " 102"), "ok");
    const long code = qxcli.Wait(30000);
    const std::string out = WithoutCarriageReturns(qxcli.Output());
    ASSERT_EQ(code, 0) << out;
    const auto events = JsonLines(out);
    ASSERT_EQ(events.size(), 3u) << out;
    EXPECT_EQ(events[0]["event"], "status");
    EXPECT_EQ(events[0]["status"]["decoded"]["stateName"], "stopped") << out;
    EXPECT_EQ(events[1]["event"], "status");
    EXPECT_EQ(events[1]["status"]["decoded"]["stateName"], "idle") << out;
    EXPECT_EQ(events[1]["status"]["decoded"]["message"], "Ready") << out;
    EXPECT_EQ(events[2]["event"], "trap");
    EXPECT_EQ(events[2]["trapType"], 102);
    EXPECT_EQ(events[2]["trap"]["decoded"]["text"], "Toner low") << out;

    // The same as lines, traps only, ended by its duration.
    CapturedProcess lines;
    ASSERT_TRUE(lines.Start(QxcliPath(), {"--type", "port", "watch", kPort, "2", "--types", "101",
                                          "--no-status", "--duration", "3000"}));
    // The registration of the first watch process is still counted, so the second one brings the
    // total to 2.
    ASSERT_TRUE(sim_.WaitForRequests(MSG_SET_TRAP_PORT, 2, 10000));
    EXPECT_EQ(sim_.Control(std::string("raise ") + kPort + " 101"), "ok");
    ASSERT_EQ(lines.Wait(30000), 0);
    const std::string text = WithoutCarriageReturns(lines.Output());
    // The states come from the configured trap data, not from the channel, whose status was set to
    // idle above.
    EXPECT_TRUE(Contains(text, " trap 101 state idle (3) -> stopped (5), reasons media-needed"))
        << text;
    EXPECT_FALSE(Contains(text, " status ")) << text;
}

}  // namespace
}  // namespace zirovu::test
