// The simulator's configuration, fault plan, name resolution and command
// words, without a process or the transport in between.
#include <gtest/gtest.h>

#include <memory>

#include "ControlCommands.h"
#include "FaultPlan.h"
#include "PacketTypes.h"
#include "Simulator.h"
#include "SimulatorConfig.h"
#include "SimulatorOptions.h"
#include "core/backends/virtual/VirtualBackend.h"
#include "core/engine/Hex.h"
#include "core/engine/PrinterTable.h"

namespace zirovu::sim {
namespace {

// One configuration that must be refused. The error is searched for inside the message, so the
// text around it may change freely.
struct BadConfig {
    const char* json;
    const char* error;  // part of the message
};

TEST(SimulatorConfigParse, RejectsWhatItCannotServe) {
    // Most cases sit just past a limit. "SixteenCharsLong" has 16 characters and leaves no room
    // for the NUL in a 16-byte name; "TCM" is the name of a receiver the simulator makes for
    // itself. 70000 does not fit in 16 bits, "abc" has an odd number of hex digits, and 5 ms is
    // below the shortest trap interval of 10. The path in the message, such as channels[1], must
    // point to the entry at fault, which for a repeated channel is the second one.
    const std::vector<BadConfig> cases = {
        {"{", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"printers": {}})", "config.printers must be an array"},
        {R"({"printers": [{"provider": "P"}]})", "config.printers[0].name is missing"},
        {R"({"printers": [{"name": "A"}]})", "config.printers[0].provider is missing"},
        {R"({"printers": [{"name": "A", "provider": "SixteenCharsLong"}]})", ".provider must be"},
        {R"({"printers": [{"name": "A", "provider": "Has Blank"}]})", ".provider must be"},
        {R"({"printers": [{"name": "A", "provider": "TCM"}]})", ".provider must be"},
        {R"({"printers": [{"name": "A", "provider": "P", "channels": [{"mode": 1}]}]})",
         "channels[0].chan is missing"},
        {R"({"printers": [{"name": "A", "provider": "P", "channels": [{"chan": 2, "mode": 70000}]}]})",
         "channels[0].mode is out of range"},
        {R"({"printers": [{"name": "A", "provider": "P", "channels": [{"chan": 2}, {"chan": 2}]}]})",
         "channels[1].chan is repeated"},
        {R"({"printers": [{"name": "A", "provider": "P", "channels": [{"chan": 2, "status": "abc"}]}]})",
         "channels[0].status is not hex"},
        {R"({"printers": [{"name": "A", "provider": "P", "send": "shout"}]})", ".send must be"},
        {R"({"printers": [{"name": "A", "provider": "P", "deviceIdHex": "zz"}]})",
         "deviceIdHex is not hex"},
        {R"({"unknownPrinterResult": 0})", "unknownPrinterResult is out of range"},
        {R"({"printers": [{"name": "A", "provider": "P", "traps": [{"type": 101, "everyMs": 5}]}]})",
         "traps[0].everyMs must be 0 or at least 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SimulatorConfig config;
        std::string error;
        EXPECT_FALSE(SimulatorConfig::Parse(c.json, &config, &error));
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    // A trap-port record longer than 97 bytes.
    SimulatorConfig config;
    std::string error;
    // Two hex digits make a byte, so 196 digits are 98 bytes, one more than allowed. The default
    // configuration below has a record of exactly 97, which is accepted.
    std::string json = R"({"printers": [{"name": "A", "provider": "P", "trapPorts": [")" +
                       std::string(98 * 2, 'a') + R"("]}]})";
    EXPECT_FALSE(SimulatorConfig::Parse(json, &config, &error));
    EXPECT_NE(std::string::npos, error.find("longer than 97 bytes")) << error;
}

TEST(SimulatorConfigParse, ReadsThePrintersOfTheDefaultConfiguration) {
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(SimulatorConfig::Parse(test::Simulator::DefaultConfig(), &config, &error)) << error;
    ASSERT_EQ(3u, config.printers.size());
    const PrinterConfig& laser = config.printers[0];
    EXPECT_EQ(test::Simulator::kLaserName, laser.name);
    // The parsed id is a vector of bytes; both sides are made strings so that a failure prints
    // readable text.
    EXPECT_EQ(std::string(test::Simulator::kLaserDeviceId),
              std::string(laser.deviceId.begin(), laser.deviceId.end()));
    ASSERT_EQ(2u, laser.channels.size());
    EXPECT_EQ(3u, laser.channels[1].chan);
    EXPECT_EQ(4, laser.channels[1].mode);
    EXPECT_EQ(12u, laser.channels[1].status.size());
    EXPECT_EQ(SendBehaviour::Echo, laser.send);
    const PrinterConfig& inkjet = config.printers[1];
    EXPECT_EQ(SendBehaviour::Reply, inkjet.send);
    EXPECT_EQ(std::string(test::Simulator::kInkjetReply),
              std::string(inkjet.sendReply.begin(), inkjet.sendReply.end()));
    const PrinterConfig& network = config.printers[2];
    EXPECT_EQ(test::Simulator::kNetworkIpxName, network.ipxName);
    ASSERT_EQ(2u, network.trapPorts.size());
    EXPECT_EQ(97u, network.trapPorts[1].size());
    // The receivers come in the order in which the printers are listed.
    EXPECT_EQ((std::vector<std::string>{"ProvParallel", "ProvUSB", "ProvNetwork"}),
              config.ProviderReceivers());

    // The provider printer name defaults to the port.
    ASSERT_TRUE(SimulatorConfig::Parse(
        R"({"printers": [{"name": "A", "port": "COM2:", "provider": "P"}]})", &config, &error));
    // Finding the new printer at index 0 also shows that Parse replaces the three printers read
    // before and does not add to them.
    EXPECT_EQ("COM2:", config.printers[0].providerPrinter);
}

TEST(SimulatorFaultPlan, AppliesMatchingFaultsAndUsesThemUp) {
    PrinterNames printer;
    printer.name = "VARNO InkJet C310";
    printer.ports = {"USB001"};
    FaultPlan plan;
    std::string error;
    // The order of the four faults matters. Delays of matching faults add up, but only the first
    // matching action counts, so the drop at the end is reached only when the result fault does
    // not match or is used up.
    ASSERT_TRUE(plan.Add({"MSG_SEND", "delay=100"}, &error));
    ASSERT_TRUE(plan.Add({"*", "delay=50"}, &error));
    // The port is written in lower case here and as USB001 in the printer's names; case makes no
    // difference.
    ASSERT_TRUE(plan.Add({"MSG_SEND", "times=2", "printer=usb001", "result=-3"}, &error));
    ASSERT_TRUE(plan.Add({"MSG_SEND", "drop"}, &error));

    FaultEffect e = plan.Apply(MSG_SEND, &printer);
    // 100 from the MSG_SEND delay and 50 from the * delay. The result fault comes before the drop
    // and wins; this is the first of its two uses.
    EXPECT_EQ(150u, e.delayMs);
    EXPECT_TRUE(e.any);
    EXPECT_EQ(FaultAction::Result, e.action);
    EXPECT_EQ(-3, e.result);
    // Without the printer the limited fault does not match; drop is next.
    e = plan.Apply(MSG_SEND, nullptr);
    EXPECT_EQ(FaultAction::Drop, e.action);
    // The call without a printer did not use up a hit, so this is the second and last one.
    e = plan.Apply(MSG_SEND, &printer);
    EXPECT_EQ(FaultAction::Result, e.action);
    e = plan.Apply(MSG_SEND, &printer);  // used up
    EXPECT_EQ(FaultAction::Drop, e.action);
    e = plan.Apply(MSG_GET_STATUS, &printer);
    EXPECT_EQ(50u, e.delayMs);
    // The flag speaks of actions only: the * delay of 50 applies here, yet nothing replaces the
    // answer.
    EXPECT_FALSE(e.any);

    plan.Clear();
    EXPECT_FALSE(plan.Apply(MSG_SEND, &printer).any);
    EXPECT_EQ("", plan.Describe());
    // A result must be a number and a delay must not be negative.
    EXPECT_FALSE(plan.Add({"MSG_SEND", "result=abc"}, &error));
    EXPECT_FALSE(plan.Add({"MSG_SEND", "delay=-1"}, &error));
}

TEST(SimulatorResolver, FindsThePrinterForEachNameForm) {
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(SimulatorConfig::Parse(test::Simulator::DefaultConfig(), &config, &error));
    // Resolving a name needs no event sinks, so the factory hands out empty pointers.
    PrinterTable printers(nullptr,
                          [](CorePrinter*) { return std::unique_ptr<PrinterEventSink>(); });
    for (const auto& p : config.printers) {
        std::string problem;
        // Every printer of the default configuration goes in under all its names, with the backend
        // handed over to the table.
        ASSERT_TRUE(printers.Add(p.Names(), std::make_unique<VirtualBackend>(p), &problem))
            << problem;
    }
    // Gives the printer's index in the configuration, -1 when nothing was found, and -2 when the
    // table returns a printer the configuration does not have. No case expects -2, so it always
    // shows up as a failure.
    auto resolve = [&](const char* name) {
        PrinterPtr found = printers.Resolve(name);
        if (!found) return -1;
        for (size_t i = 0; i < config.printers.size(); ++i) {
            if (found->names.name == config.printers[i].name) return static_cast<int>(i);
        }
        return -2;
    };
    struct Case {
        const char* name;
        int printer;
    };
    // In the WITH_UFNAME form the number is the length of the port text that follows the colon,
    // then come a backslash and the Windows name. "LPT1:" has 5 characters, so 5 is taken and 4 is
    // refused; "USB001" has 6. With 0 the port is empty and the Windows name alone decides. A
    // missing Windows name or a count that is no number finds nothing. The IPX_NAME form looks at
    // IPX names only, so a port name fails there.
    const Case cases[] = {
        {"LPT1:", 0},
        {"lpt1:", 0},
        {"USB001", 1},
        {"IP_192.168.10.25", 2},
        {"VARNO LaserPro 5200", -1},  // a Windows name is not a port name
        {"\\\\\\WITH_UFNAME\\5:LPT1:\\VARNO LaserPro 5200", 0},
        {"\\\\\\WITH_UFNAME\\6:USB001\\varno inkjet c310", 1},
        {"\\\\\\WITH_UFNAME\\0:\\VARNO NetPrint 9000", 2},
        {"\\\\\\WITH_UFNAME\\4:LPT1:\\VARNO LaserPro 5200", -1},  // count does not fit
        {"\\\\\\WITH_UFNAME\\x:LPT1:\\VARNO LaserPro 5200", -1},
        {"\\\\\\WITH_UFNAME\\5:LPT1:", -1},
        {"\\\\\\IPX_NAME\\NETPRINT9000", 2},
        {"\\\\\\IPX_NAME\\LPT1:", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.printer, resolve(c.name));
    }
}

TEST(SimulatorCommandWords, SplitsQuotesAndNumbers) {
    EXPECT_EQ((std::vector<std::string>{"status", "VARNO LaserPro 5200", "2", "-"}),
              SplitCommand("status \"VARNO LaserPro 5200\" 2 -"));
    EXPECT_EQ((std::vector<std::string>{"fault", "MSG_SEND", "printer=a \"b\\", "drop"}),
              SplitCommand("fault  MSG_SEND printer=\"a \\\"b\\\\\" drop"));
    // An empty pair of quotes still makes a word, so that an empty argument can be passed.
    EXPECT_EQ((std::vector<std::string>{"x", ""}), SplitCommand("x \"\""));
    int32_t n = 0;
    // The number is larger than the greatest int32_t; hex is taken as a 32-bit pattern, so it
    // comes out negative.
    EXPECT_TRUE(ParseInt32("0xF0010004", &n));
    EXPECT_EQ(static_cast<int32_t>(0xF0010004u), n);
    EXPECT_TRUE(ParseInt32("-17", &n));
    EXPECT_EQ(-17, n);
    EXPECT_FALSE(ParseInt32("12x", &n));
    // Nine hex digits need more than 32 bits and are refused, not cut short.
    EXPECT_FALSE(ParseInt32("0x123456789", &n));
    std::vector<uint8_t> bytes;
    // Blanks between bytes and capital digits are accepted; ToHex writes lower case without
    // blanks.
    EXPECT_TRUE(FromHex("0a FF", &bytes));
    EXPECT_EQ((std::vector<uint8_t>{0x0A, 0xFF}), bytes);
    EXPECT_EQ("0aff", ToHex(bytes));
    EXPECT_FALSE(FromHex("abc", &bytes));
    // A failed read clears the output, so the 0A FF from before is gone.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(FromHex("0g", &bytes));
    // No bytes are written as "-", so that the word is never empty.
    EXPECT_EQ("-", ToHex(bytes));
}

TEST(SimulatorCommandLine, TakesTheLibrarysFormAndTheOptions) {
    SimulatorOptions o;
    std::string error;
    // The library puts the path in front unquoted: blanks split it.
    ASSERT_TRUE(SimulatorOptions::Parse(
        {"Z:\\My", "Tools\\zirovu-sim.exe", "/NonService", "/PID", "44"}, &o, &error))
        << error;
    // The two halves of the path are passed over, although an unknown word that looks like an
    // option, such as --colour below, is refused.
    EXPECT_TRUE(o.haveParent);
    EXPECT_EQ(44u, o.parentPid);
    EXPECT_FALSE(o.serviceMode);

    // Starts again from the defaults, so that the parent id 44 cannot stay behind and be taken for
    // a new result.
    o = SimulatorOptions();
    ASSERT_TRUE(SimulatorOptions::Parse(
        {"--service-mode", "--boot-delay", "250", "--no-local-session", "--late-receivers",
         "--receiver-size", "4096", "--ready-event", "Local\\r", "/pid", "9"},
        &o, &error))
        << error;
    EXPECT_TRUE(o.serviceMode);
    EXPECT_EQ(250u, o.bootDelayMs);
    EXPECT_EQ(LocalSession::Absent, o.localSession);
    EXPECT_TRUE(o.lateReceivers);
    EXPECT_EQ(4096, o.receiverSize);
    EXPECT_EQ("Local\\r", o.readyEvent);
    // The switch is accepted in lower case too.
    EXPECT_EQ(9u, o.parentPid);

    // A delay that is no number, a size of zero, a switch without its value, and an unknown
    // option.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--boot-delay", "soon"}, {"--receiver-size", "0"}, {"/PID"}, {"--colour"}}) {
        SimulatorOptions ignored;
        EXPECT_FALSE(SimulatorOptions::Parse(bad, &ignored, &error)) << bad[0];
    }
    // Blanks at the ends and between arguments leave no empty words, and the quoted blank stays
    // inside its argument.
    EXPECT_EQ((std::vector<std::string>{"--quiet", "--ready-event", "a b"}),
              SplitArguments(" --quiet  --ready-event \"a b\" "));
}

}  // namespace
}  // namespace zirovu::sim
