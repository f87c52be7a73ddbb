// qxcli.exe as a user runs it, against the core-service simulator: what it
// prints for each subcommand, and its exit status and code names when a
// call fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "SpoolerPrinter.h"
#include "common/packet/PacketTypes.h"
#include "core/formats/TrapPortBlocks.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

// Runs qxcli.exe as a child process and checks its exit code and printed text, with the simulator
// standing in for the core service. The fixture sets short time-outs, adds a spooler printer that
// writes to a file, and starts the simulator; the tests then compare both what qxcli prints and
// which requests reached the simulator. Exit code 0 stands for success, 1 for a failed library
// call and 2 for a command-line mistake. The tests outside the fixture need no simulator: they
// cover a failed initialization, rejected arguments and the help texts.
const char* const kLaser = Simulator::kLaserName;

std::string QxcliPath() {
    return ChildProcess::SiblingProgram("qxcli.exe");
}

// Line ends as written in text mode ("\r\n") come back as "\n".
std::string WithoutCarriageReturns(std::string text) {
    // std::remove closes the gaps and returns the new end, but leaves the string's length alone;
    // erase is what shortens it.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Hands back the exit code and puts the output, error messages included, into one string, so tests
// can look for "qxcli: ..." messages in the same place as results.
long Qxcli(const std::vector<std::string>& args, std::string* out) {
    long code = CapturedProcess::Run(QxcliPath(), args, out, 30000);
    *out = WithoutCarriageReturns(*out);
    return code;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class QxcliAgainstSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_.UseShortTimeouts();
        // Must be set before laser_.Add() below, which takes this path as the printer's port.
        spoolFile_ = spoolDir_.File("job.prn");
        // The laser printer is also a spooler printer, so that it can be
        // named as Windows names it and printed to; its port is a file.
        ASSERT_TRUE(laser_.Add(kLaser, spoolFile_));
        // Being fatal, this and the check above stop the test body from running when the printer
        // or the simulator is not available.
        ASSERT_TRUE(sim_.Start());
    }

    // Members are destroyed in reverse order: first the simulator, then the printer, then the
    // directory that holds the printer's port file, and the registry settings last. Keep laser_
    // after spoolDir_ so that the printer goes before its file's directory.
    RegistrySettings registry_;
    TempDirectory spoolDir_;
    std::string spoolFile_;
    SpoolerPrinter laser_;
    Simulator sim_;
};

TEST_F(QxcliAgainstSimulator, ShowsDeviceIdFieldsAndChannelModes) {
    std::string out;
    ASSERT_EQ(Qxcli({"deviceid", kLaser}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, std::string("  ") + Simulator::kLaserDeviceId + "\n")) << out;
    EXPECT_TRUE(Contains(out, "  MFG:  VARNO\n")) << out;
    EXPECT_TRUE(Contains(out, "  CMD:  PJL,PCLXL,PCL,POSTSCRIPT\n")) << out;
    EXPECT_TRUE(Contains(out, "  MDL:  LaserPro 5200\n")) << out;

    ASSERT_EQ(Qxcli({"channels", kLaser}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Channels of \"VARNO LaserPro 5200\" (3)")) << out;
    // The words follow from the mode bits: 1 is receive, 2 is send and 4 is status, so 0x0007
    // gives all three, 0x0004 status alone and 0x0002 send alone.
    EXPECT_TRUE(Contains(out, "  2        0x0007  receive, send, status\n")) << out;
    EXPECT_TRUE(Contains(out, "  3        0x0004  status\n")) << out;
    EXPECT_TRUE(Contains(out, "  1        0x0002  send  (spool channel)\n")) << out;

    // The other name forms reach the same printers.
    ASSERT_EQ(Qxcli({"--type=port", "channels", Simulator::kInkjetPort}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "  2        0x0003  receive, send\n")) << out;
    EXPECT_FALSE(Contains(out, "spool channel")) << out;
    ASSERT_EQ(Qxcli({"deviceid", Simulator::kNetworkIpxName, "--type=ipx"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "  MDL:  NetPrint 9000\n")) << out;
}

// The size protocol as the library intends it: the first call has no room
// and learns the size, the second brings the answer.
TEST_F(QxcliAgainstSimulator, VerboseShowsEveryCallWithTheSizeProtocol) {
    // Made into a std::string so that size() counts the characters of the ID without a terminating
    // zero, which is the length the calls are expected to report.
    const std::string idLength = std::to_string(std::string(Simulator::kLaserDeviceId).size());
    std::string out;
    ASSERT_EQ(Qxcli({"--verbose", "deviceid", kLaser}, &out), 0) << out;
    // Compared with position 0, not just searched for: these lines must be the very start of the
    // output, with nothing printed before VQXInitialize.
    EXPECT_EQ(out.find("  > VQXInitialize = 0\n"
                       "  > VQXGetDeviceID = QXER_BUFFER_SIZE (-4), length " +
                       idLength +
                       "\n"
                       "  > VQXGetDeviceID = 0, length " +
                       idLength + "\n"),
              0u)
        << out;
    EXPECT_TRUE(Contains(out, "\n  > VQXRelease = 0\n")) << out;

    ASSERT_EQ(Qxcli({"send", kLaser, "2", "--text", "abc", "--receive", "--verbose"}, &out), 0)
        << out;
    EXPECT_TRUE(Contains(out, "  > VQXOpenChannel = 1\n")) << out;
    // A positive result is a count here: 3 for the bytes of "abc". The 1 from VQXOpenChannel above
    // is the new handle.
    EXPECT_TRUE(Contains(out, "  > VQXSend = 3\n")) << out;
    EXPECT_TRUE(Contains(out,
                         "  > VQXReceive = QXER_BUFFER_SIZE (-4), length 3\n"
                         "  > VQXReceive = 3, length 3\n"))
        << out;
    EXPECT_TRUE(Contains(out, "  > VQXCloseChannel = 0\n")) << out;
    // VQXGetDeviceID was called twice but sent one request, so the second call of the size
    // protocol got its answer without asking the core service again.
    EXPECT_EQ(sim_.CountRequests(MSG_GET_DEVICE_ID), 1);
}

TEST_F(QxcliAgainstSimulator, SendsAndShowsTheReply) {
    std::string out;
    ASSERT_EQ(Qxcli({"send", kLaser, "2", "--text", "Hello", "--receive"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Opened channel 2 of \"VARNO LaserPro 5200\": handle 1\n")) << out;
    EXPECT_TRUE(Contains(out, "Sent 5 bytes\nReceived (5 bytes)\n")) << out;
    // 48 65 6c 6c 6f is "Hello": channel 2 of the simulated laser printer sends back what it was
    // sent.
    EXPECT_TRUE(Contains(out, "  0000  48 65 6c 6c 6f ")) << out;
    EXPECT_TRUE(Contains(out, "|Hello|\nClosed handle 1\n")) << out;

    ASSERT_EQ(Qxcli({"--type", "port", "send", Simulator::kInkjetPort, "2", "--hex", "1b 40",
                     "--receive", "--timeout", "5000"},
                    &out),
              0)
        << out;
    // "1b 40" is two bytes, as the space between the digits is accepted. The reply of 13 bytes is
    // the 11 visible characters of "@BDC ST2 OK" and two unprintable ones, which the dump shows as
    // dots.
    EXPECT_TRUE(Contains(out, "Sent 2 bytes\nReceived (13 bytes)\n")) << out;
    EXPECT_TRUE(Contains(out, "|@BDC ST2 OK..|")) << out;

    // What reached the printer is exactly what was asked for.
    int sends = 0;
    for (const Simulator::Request& r : sim_.Requests()) {
        // Opening and closing channels may leave requests of other types in the list, so those are
        // skipped and the sends are numbered on their own.
        if (r.type != MSG_SEND) continue;
        ++sends;
        std::string bytes(r.bytes.begin(), r.bytes.end());
        // The first send is the laser's "Hello", the second the inkjet's two bytes. The request is
        // searched and not compared whole, so other bytes around the data do not matter.
        EXPECT_TRUE(Contains(bytes, sends == 1 ? "Hello" : "\x1b\x40")) << sends;
    }
    // Without this check a run with no send at all would pass, as the loop would have compared
    // nothing.
    EXPECT_EQ(sends, 2);
}

TEST_F(QxcliAgainstSimulator, ReadsStatusSynchronouslyAndThroughTheStatusWindow) {
    // These 12 bytes are shown as a dump although --raw is not given. Both ways of reading the
    // status must print the same text, so it is kept in one place.
    const char* const kStatusDump =
        "  0000  4f 4e 4c 49 4e 45 00 00  a0 05 00 00              |ONLINE......|\n";
    std::string out;
    ASSERT_EQ(Qxcli({"status", kLaser, "3"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, std::string("Status of channel 3 (12 bytes)\n") + kStatusDump))
        << out;

    ASSERT_EQ(Qxcli({"status", kLaser, "3", "--async"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Status requested (VQXGetStatus = 0); waiting for QXM_STATUS\n"))
        << out;
    EXPECT_TRUE(Contains(out, "QXM_STATUS arrived after ")) << out;
    EXPECT_TRUE(Contains(out, std::string("Status of channel 3 (12 bytes)\n") + kStatusDump))
        << out;
    // One request each: the second call of the size protocol is served
    // from the saved status.
    EXPECT_EQ(sim_.CountRequests(MSG_GET_STATUS), 2);
}

TEST_F(QxcliAgainstSimulator, WaitsForATrapAndShowsItsData) {
    CapturedProcess qxcli;
    // Started without waiting, since the trap can be raised only once qxcli has registered for it.
    ASSERT_TRUE(qxcli.Start(QxcliPath(), {"trapdata", kLaser, "2", "101", "--wait", "20000"}));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_SET_TRAP_PORT, 1, 10000));
    // The first channel of a fresh process has handle 1.
    const std::string trap = "TONER LOW";
    // The trap is addressed by channel handle, here 1, and carries the text without a terminating
    // zero, hence the 9 bytes expected below.
    ASSERT_TRUE(sim_.RaiseTrap(1, 101, std::vector<uint8_t>(trap.begin(), trap.end())));
    long code = qxcli.Wait(30000);
    std::string out = WithoutCarriageReturns(qxcli.Output());
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(Contains(out, "Registered trap type 101 on handle 1\n")) << out;
    EXPECT_TRUE(Contains(out, "QXM_TRAP (type 101) arrived after ")) << out;
    EXPECT_TRUE(Contains(out, "Trap data of type 101 (9 bytes)\n")) << out;
    EXPECT_TRUE(Contains(out, "|TONER LOW|")) << out;
}

TEST_F(QxcliAgainstSimulator, SetsAndListsTrapPorts) {
    std::string out;
    ASSERT_EQ(Qxcli({"--type", "ipx", "trapport", "get", Simulator::kNetworkIpxName, "2"}, &out), 0)
        << out;
    EXPECT_TRUE(Contains(out, "Trap-port records: 2\n")) << out;
    EXPECT_TRUE(Contains(out, "  record 1 (97 bytes)\n")) << out;
    EXPECT_TRUE(Contains(out, "  record 2 (97 bytes)\n")) << out;

    // 88 hex digits make 44 bytes, the one length that "trapport set" accepts for its settings.
    std::string settings(88, '0');
    ASSERT_EQ(Qxcli({"trapport", "set", kLaser, "2", "101", "--hex", settings}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Registered trap type 101 on handle 1\nTrap-port records: ")) << out;
    // The "get" above does not register anything, so the single request comes from the "set".
    EXPECT_EQ(sim_.CountRequests(MSG_SET_TRAP_PORT), 1);

    // The same settings by name reach the core service as their 44 bytes.
    sim_.ClearRequests();
    // The options match the fields filled in below: the reasons are combined into one mask, and
    // --initial sets a flag. The expected bytes come from the encoder, so the test does not spell
    // out their layout.
    ASSERT_EQ(Qxcli({"trapport", "set", kLaser, "2", "102", "--poll", "1000", "--label", "x",
                     "--reasons", "media-jam,toner-low", "--min-severity", "warning", "--initial"},
                    &out),
              0)
        << out;
    formats::TrapPortSettings named;
    named.pollInterval = 1000;
    named.label = "x";
    named.reasonMask = QXREASON_MEDIA_JAM | QXREASON_TONER_LOW;
    named.minSeverity = QXSEVERITY_WARNING;
    named.flags = QXTRAPPORT_F_INITIAL;
    const std::vector<uint8_t> expected = formats::EncodeTrapPortSettings(named);
    bool found = false;
    for (const auto& request : sim_.Requests()) {
        if (request.type != MSG_SET_TRAP_PORT) continue;
        // Looks for the 44 bytes as one unbroken run anywhere in the request, because they are
        // only a part of it. The requests were cleared before this command, so the earlier
        // all-zero settings are not examined.
        found = std::search(request.bytes.begin(), request.bytes.end(), expected.begin(),
                            expected.end()) != request.bytes.end();
    }
    EXPECT_TRUE(found) << out;
    // --hex and names together are refused.
    EXPECT_EQ(
        Qxcli({"trapport", "set", kLaser, "2", "101", "--hex", settings, "--poll", "5"}, &out), 2);
    EXPECT_TRUE(Contains(out, "give --hex or the named settings, not both")) << out;
}

TEST_F(QxcliAgainstSimulator, PrintsAFileThroughTheSpooler) {
    std::string job = "\x1b%-12345X@PJL JOB\r\nHello from qxcli\f";
    std::string jobFile = spoolDir_.File("input.txt");
    // Opened in binary mode, because text mode would turn the "\n" of the job into "\r\n" and the
    // file would no longer match job.size() and the bytes compared below.
    FILE* f = std::fopen(jobFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(job.data(), 1, job.size(), f);
    std::fclose(f);

    std::string out;
    ASSERT_EQ(Qxcli({"print", kLaser, jobFile}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Opened channel 1 of \"VARNO LaserPro 5200\": handle 1\n")) << out;
    EXPECT_TRUE(Contains(out, "Wrote " + std::to_string(job.size()) + " bytes")) << out;
    EXPECT_TRUE(Contains(out, "Closed handle 1 (job ended)\n")) << out;
    // The printer's port is this file, so its content is what the spooler passed on. It must equal
    // the job byte for byte, escape sequence and form feed included.
    EXPECT_EQ(ReadWholeFile(spoolFile_), job);
    EXPECT_EQ(sim_.CountRequests(MSG_SEND), 0);  // the spooler, not the core service
}

TEST_F(QxcliAgainstSimulator, FailedCallsExitWithTheCodeName) {
    // Each case fails for its own reason: nothing arrives within 50 ms, the laser printer has no
    // channel 9, its channel 1 offers send but no status, the port name is unknown, and no trap
    // was raised. Most messages are given up to the code, so the wording after it may change.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"receive", kLaser, "2", "--timeout", "50"},
         "qxcli: VQXReceive: QXER_TIMEOUT (-9): nothing arrived within the time-out\n"},
        {{"send", kLaser, "9", "--text", "x"}, "qxcli: VQXOpenChannel: QXER_NOT_AVAILABLE (-5)"},
        {{"status", kLaser, "1"}, "qxcli: VQXGetStatus: QXER_NOT_AVAILABLE (-5)"},
        {{"--type", "port", "deviceid", "LPT9:"}, "qxcli: VQXGetDeviceID: QXER_NOT_AVAILABLE (-5)"},
        {{"trapdata", kLaser, "2", "101", "--wait", "0"},
         "qxcli: VQXGetTrapData: QXER_NO_TRAP_DATA (-31)"},
    };
    for (const auto& c : cases) {
        std::string out;
        // EXPECT lets the loop go on after a failed case; the command name in the message tells
        // which one it was.
        EXPECT_EQ(Qxcli(c.args, &out), 1) << c.args[0] << ": " << out;
        EXPECT_TRUE(Contains(out, c.message)) << c.args[0] << ": " << out;
    }
}

// Where no zirovu-core answers "explain" (the simulator serves here), a
// failure is the library's code alone, said so, and exit status 1.
TEST_F(QxcliAgainstSimulator, WithoutACoreToExplainItAFailureSaysSoAndExitsOne) {
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"--type", "port", "deviceid", "LPT9:"};
        // Put in front of the command, as a global option. The plain sentence is expected in both
        // rounds, and the two JSON fields only with --json.
        if (json) args.insert(args.begin(), "--json");
        std::string out;
        EXPECT_EQ(Qxcli(args, &out), 1) << out;
        EXPECT_TRUE(Contains(out, "qxcli: no core explained \"LPT9:\" on its control pipe")) << out;
        if (json) {
            EXPECT_TRUE(Contains(out, "\"core\":null")) << out;
            EXPECT_TRUE(Contains(out, "\"exit\":1")) << out;
        }
    }
}

// A plain TEST without the fixture, because no simulator may be running here. The service's
// registry key is removed first, and the failure must then be named at VQXInitialize, before the
// printer name matters.
TEST(QxcliWithoutCoreService, InitializeFailureIsNamed) {
    RegistrySettings registry;
    ASSERT_TRUE(registry.DeleteKey("SOFTWARE\\VARNO\\zIROVU\\vQXSvc"));
    std::string out;
    EXPECT_EQ(Qxcli({"deviceid", kLaser}, &out), 1) << out;
    EXPECT_TRUE(Contains(out, "qxcli: VQXInitialize: QXER_NOT_INITIALIZED (-13)")) << out;
}

// Mistakes on the command line end before the library is called: status 2.
TEST(QxcliCommandLineErrors, ExitWithStatusTwoAndSayWhy) {
    // Names such as "P" and "x" are placeholders that need not exist, since these commands end
    // before a printer is looked up. "--hex 6" fails for half a byte, while "--hex 00" is valid
    // hex but gives 1 byte where 44 are needed.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "usage: qxcli [--type port|printer|ipx] [--verbose] <command>"},
        {{"bogus"}, "qxcli: unknown command: bogus"},
        {{"--type", "lpt", "deviceid", "x"}, "qxcli: unknown name type: lpt"},
        {{"--type=3", "deviceid", "x"}, "qxcli: unknown name type: 3"},
        {{"--type"}, "qxcli: --type needs a value"},
        {{"deviceid", "x", "--type", "serial"}, "qxcli: unknown name type: serial"},
        {{"send", "P", "2"}, "qxcli: send needs exactly one of --text, --hex and --file"},
        {{"send", "P", "2", "--text", "a", "--hex", "61"}, "exactly one of --text"},
        {{"send", "P", "two", "--text", "a"}, "qxcli: not a channel number: two"},
        {{"send", "P", "2", "--hex", "6"}, "qxcli: --hex: odd number of hex digits"},
        {{"receive", "P", "2", "--timeout", "soon"}, "not a time-out in milliseconds: soon"},
        {{"trapport", "set", "P", "2", "101", "--hex", "00"},
         "the trap-port settings are 44 bytes, not 1"},
        {{"trapport", "list", "P", "2"}, "trapport needs \"set\" or \"get\""},
        {{"deviceid"}, "usage: qxcli deviceid <printer>"},
        {{"channels", "P", "--async"}, "qxcli: unknown option --async"},
    };
    for (const auto& c : cases) {
        std::string out;
        // The failure message shows the output alone and not args[0] as in the test above, because
        // the first case has no arguments and indexing its empty vector would be invalid.
        EXPECT_EQ(Qxcli(c.args, &out), 2) << out;
        EXPECT_TRUE(Contains(out, c.message)) << out;
    }
}

TEST(QxcliHelp, EveryCommandExplainsItself) {
    for (const char* command :
         {"deviceid", "channels", "send", "receive", "status", "trapport", "trapdata", "print"}) {
        std::string out;
        EXPECT_EQ(Qxcli({command, "--help"}, &out), 0) << out;
        // The space after the command name makes sure that the whole name is matched and that the
        // usage line goes on with arguments.
        EXPECT_TRUE(Contains(out, std::string("usage: qxcli ") + command + " ")) << out;
        EXPECT_TRUE(Contains(out, "--type")) << out;
    }
    std::string out;
    EXPECT_EQ(Qxcli({"--help"}, &out), 0);
    EXPECT_TRUE(Contains(out, "exit status: 0 success")) << out;
}

}  // namespace
}  // namespace zirovu::test
