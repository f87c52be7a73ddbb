// zirovu-core's configuration: what it refuses and where it says the fault
// is, what it reads, and how a printer with several backends is routed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/CoreConfig.h"
#include "core/app/JsonLines.h"
#include "core/backends/composite/CompositeBackend.h"
#include "core/backends/virtual/VirtualBackend.h"

namespace zirovu::core {
namespace {

constexpr char kPrinter[] =
    R"({ "name": "Office", "ports": ["LPT1:"], "provider": "ProvOffice",
      "backends": [ { "uri": "virtual://office", "deviceId": "MFG:X;" } ] })";

TEST(CoreConfigParse, RefusesBrokenFilesNamingTheLineAndTheFault) {
    struct Case {
        std::string text;
        const char* error;  // the whole "<source>:<line>: <fault>" begins with it
    };
    // The expected texts stop where the exact wording or the list of allowed values would begin,
    // so those may change without touching the table. Array positions in the paths count from 0,
    // lines from 1.
    const std::vector<Case> cases = {
        {"{\n  \"printers\": [\n    { \"name\": \"x\", }\n  ]\n}\n", "f.json:3: not valid JSON"},
        {"[]", "f.json:1: the configuration must be a JSON object"},
        {"{\n\"graceSeconds\": -1\n}", "f.json:2: config.graceSeconds is out of range"},
        {"{\n\"printers\": [\n{ \"name\": \"A\",\n  \"backends\": [ {\"uri\": \"virtual://a\"} ] "
         "}\n]}",
         "f.json:3: config.printers[0].provider is missing"},
        {"{\"printers\": [\n" + std::string(kPrinter) +
             ",\n{ \"name\": \"B\", \"provider\": \"TCM\",\n"
             "  \"backends\": [ {\"uri\": \"virtual://b\"} ] } ]}",
         "f.json:4: config.printers[1].provider must be"},
        {"{\"printers\": [\n{ \"name\": \"A\", \"provider\": \"P\",\n  \"backends\": [] } ]}",
         "f.json:3: config.printers[0].backends needs at least one backend"},
        {"{\"printers\": [\n{ \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "  {\"uri\": \"virtual://a\"},\n  {\"uri\": \"no-scheme\"} ] } ]}",
         "f.json:4: config.printers[0].backends[1].uri must be <scheme>://..."},
        {"{\"printers\": [\n{ \"name\": \"A\", \"provider\": \"P\", \"backends\": [\n"
         "  {\"uri\": \"virtual://a\", \"for\": [\"colour\"]} ] } ]}",
         "f.json:3: config.printers[0].backends[0].for[0] must be"},
        {"{\"printers\": [\n" + std::string(kPrinter) + ",\n" + kPrinter + "]}",
         "f.json:4: config.printers[1].name is used by an earlier printer"},
        {"{\n \"limits\": {\n  \"channelsPerClient\": 0 } }",
         "f.json:3: config.limits.channelsPerClient is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CoreConfig config;
        std::string error;
        EXPECT_FALSE(CoreConfig::Parse(c.text, "f.json", &config, &error));
        // Position 0 means that the message starts with the expected text. Finding it later in the
        // message, or not at all, fails.
        EXPECT_EQ(0u, error.find(c.error)) << error;
    }
}

TEST(CoreConfigParse, ReadsNamesLimitsAndBackendOptions) {
    const std::string text = R"({
      "graceSeconds": 5, "adHocPrinters": false,
      "limits": { "clients": 3, "channelsPerClient": 4, "trapRegistrationsPerClient": 2 },
      "printers": [ { "name": "Office", "ports": ["LPT1:", "IP_10.0.0.5"],
        "networkName": "\\\\srv\\office", "provider": "ProvOffice",
        "backends": [ { "uri": "virtual://office", "for": ["deviceId", "traps"],
                        "latencyMs": 20, "channels": [ { "chan": 2, "mode": 7 } ] } ] } ] })";
    CoreConfig config;
    std::string error;
    ASSERT_TRUE(CoreConfig::Parse(text, "f.json", &config, &error)) << error;
    EXPECT_EQ(5u, config.graceSeconds);
    EXPECT_FALSE(config.adHocPrinters);
    EXPECT_EQ(3u, config.limits.clients);
    EXPECT_EQ(4u, config.limits.channelsPerClient);
    EXPECT_EQ(2u, config.limits.trapRegistrationsPerClient);
    ASSERT_EQ(1u, config.printers.size());
    const CorePrinterEntry& p = config.printers[0];
    EXPECT_EQ(4u, p.line);
    EXPECT_EQ("Office", p.names.providerPrinter);  // the name when not given
    // Ports compare without regard to case, and the network name counts as a port of the printer
    // too. The printer's own name does not.
    EXPECT_TRUE(p.names.HasPort("ip_10.0.0.5"));
    EXPECT_TRUE(p.names.HasPort("\\\\SRV\\office"));
    EXPECT_FALSE(p.names.HasPort("Office"));
    // A client naming the printer by its backend's URI reaches the entry.
    EXPECT_TRUE(p.names.HasUri("VIRTUAL://office"));
    // The URI is a way to name the printer of its own and must not turn up among the ports.
    EXPECT_FALSE(p.names.HasPort("virtual://office"));
    ASSERT_EQ(1u, p.backends.size());
    const CoreBackendEntry& b = p.backends[0];
    // A backend with a "for" list serves just what is listed, so the two operations left out of it
    // must be off.
    EXPECT_TRUE(b.deviceId && b.traps);
    EXPECT_FALSE(b.status || b.channels);
    // Options are handed on as text whatever their JSON type: the number 20 becomes "20", and the
    // array becomes JSON again without the spaces it was written with. The uri is held in its own
    // field and must not appear among the options.
    EXPECT_EQ("20", b.settings.Text("latencyMs"));
    EXPECT_EQ(R"([{"chan":2,"mode":7}])", b.settings.Text("channels"));
    EXPECT_EQ(0u, b.settings.options.count("uri"));

    // The factory knows a scheme after its backend has been registered, so this comes before the
    // first MakeBackend. Only the virtual one is registered here, which the unknown scheme at the
    // end relies on.
    BackendFactory factory;
    RegisterVirtualBackend(&factory);
    std::unique_ptr<PrinterBackend> backend = CoreConfig::MakeBackend(p, factory, "f.json", &error);
    ASSERT_NE(nullptr, backend) << error;
    ASSERT_EQ(1u, backend->Channels().size());
    // The mode has come all the way from the file: parsed, kept as option text, then read again by
    // the backend.
    EXPECT_EQ(7, backend->Channels()[0].mode);

    // A backend whose options the factory refuses: the entry's line.
    CorePrinterEntry broken = p;
    // Valid JSON without the required chan. The message must join the printer's line and name with
    // the backend's URI and the path inside the option. The line is still 4, since it comes from
    // the entry and not from the option text.
    broken.backends[0].settings.options["channels"] = "[{\"mode\": 1}]";
    EXPECT_EQ(nullptr, CoreConfig::MakeBackend(broken, factory, "f.json", &error));
    EXPECT_EQ(0u, error.find("f.json:4: printer \"Office\": virtual://office.channels[0].chan is "
                             "missing"))
        << error;
    // Start again from the good entry, or the bad channels option would still be there and could
    // be the reason for the refusal.
    broken = p;
    broken.backends[0].settings.uri = "ipx://nowhere";
    EXPECT_EQ(nullptr, CoreConfig::MakeBackend(broken, factory, "f.json", &error));
    EXPECT_NE(std::string::npos, error.find("no backend for \"ipx://nowhere\"")) << error;
}

// The setting has three states: absent, true and false. Absent is the one where the two ways of
// running differ, while a value that is given holds for both.
TEST(CoreConfigParse, AdHocUrisAreServedByDefaultOnlyAsAnExecutableAndSpoolerSettingsAreRead) {
    struct Case {
        const char* text;
        bool asExecutable, asService;
    };
    const Case cases[] = {
        {"{}", true, false},
        {R"({ "adHocPrinters": true })", true, true},
        {R"({ "adHocPrinters": false })", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CoreConfig config;
        std::string error;
        ASSERT_TRUE(CoreConfig::Parse(c.text, "f.json", &config, &error)) << error;
        // The argument says whether the core runs as a service, so false asks for the executable.
        EXPECT_EQ(c.asExecutable, config.AdHocPrintersFor(false));
        EXPECT_EQ(c.asService, config.AdHocPrintersFor(true));
    }
    CoreConfig config;
    std::string error;
    ASSERT_TRUE(CoreConfig::Parse("{}", "f.json", &config, &error)) << error;
    // An empty object is a valid configuration, and these are the values it leaves in place.
    EXPECT_TRUE(config.spooler.printers);
    EXPECT_EQ(5000u, config.spooler.checkIntervalMs);
    EXPECT_FALSE(config.spooler.defaults.pjl);
    EXPECT_EQ(161u, config.spooler.defaults.snmpPort);
    EXPECT_EQ(162u, config.spooler.defaults.snmpTrapPort);
    // The values given here differ from the defaults just checked, so a setting that was not read
    // would show. The same config object is parsed into again and must take the new values.
    ASSERT_TRUE(CoreConfig::Parse(R"({ "spooler": { "printers": false, "checkInterval": 1000,
        "pjl": true, "snmpPort": 1161, "snmpTrapPort": 1162, "snmpTrapAddress": "127.0.0.1" } })",
                                  "f.json", &config, &error))
        << error;
    EXPECT_FALSE(config.spooler.printers);
    EXPECT_EQ(1000u, config.spooler.checkIntervalMs);
    EXPECT_TRUE(config.spooler.defaults.pjl);
    EXPECT_EQ(1161u, config.spooler.defaults.snmpPort);
    EXPECT_EQ(1162u, config.spooler.defaults.snmpTrapPort);
    EXPECT_EQ("127.0.0.1", config.spooler.defaults.snmpTrapAddress);
    // An interval of 10 is refused where 1000 was accepted above, and the number 1 does not pass
    // for true. The line is that of the faulty member, not of the spooler object around it.
    const char* refused[][2] = {
        {"{\n\"spooler\": 3 }", "f.json:2: config.spooler must be an object"},
        {"{ \"spooler\": {\n \"checkInterval\": 10 } }",
         "f.json:2: config.spooler.checkInterval is out of range"},
        {"{ \"spooler\": {\n \"pjl\": 1 } }", "f.json:2: config.spooler.pjl"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r[0]);
        EXPECT_FALSE(CoreConfig::Parse(r[0], "f.json", &config, &error));
        EXPECT_EQ(0u, error.find(r[1])) << error;
    }
}

TEST(CoreConfigLines, FindTheLineOfEveryValueAndOfTheNearestEnclosingOne) {
    // The text holds what could mislead a scan for values: a comma inside a string, an escaped
    // quote just before the closing one, and an array whose second element stands on a later line
    // than its bracket.
    const std::string text =
        "{\n \"a\": [\n  1,\n  { \"b\": \"x,y\" },\n  [ 2,\n 3 ]\n ],\n"
        " \"c\": \"q\\\"\"\n}";
    auto lines = JsonValueLines(text);
    EXPECT_EQ(1u, LineOfPath(lines, ""));
    EXPECT_EQ(2u, LineOfPath(lines, "a"));
    EXPECT_EQ(3u, LineOfPath(lines, "a[0]"));
    EXPECT_EQ(4u, LineOfPath(lines, "a[1].b"));
    // There is no such member, so the answer is the line of a[1], the nearest value around it that
    // exists.
    EXPECT_EQ(4u, LineOfPath(lines, "a[1].missing"));
    EXPECT_EQ(6u, LineOfPath(lines, "a[2][1]"));
    EXPECT_EQ(8u, LineOfPath(lines, "c"));
    EXPECT_EQ(3u, LineOfOffset(text, text.find('1')));
}

// A part that answers with its name, so the routing shows.
class NamedPart : public PrinterBackend {
  public:
    NamedPart(std::string name, std::vector<ChannelOffer> channels)
        : m_name(std::move(name)), m_channels(std::move(channels)) {}
    void Start(BackendEvents*) override {}
    void Stop() override {}
    const char* Kind() const override { return "test"; }
    std::vector<ChannelOffer> Channels() const override { return m_channels; }
    // The callback is called before the method returns, here and in GetStatus and Send, so the
    // test can look at the result right after the call without waiting.
    void GetDeviceId(uint32_t, BytesDone done) override { done(BackendResult::kOk, Bytes()); }
    void GetStatus(uint32_t, uint32_t, BytesDone done) override {
        done(BackendResult::kOk, Bytes());
    }
    void Send(StreamId, uint32_t, std::vector<uint8_t>, uint32_t, SendDone done) override {
        sends++;
        done(BackendResult::kOk, 1);
    }
    void CloseStream(StreamId) override {}
    void SetTrapInterest(const TrapInterest& i) override { interested = i.Any(); }
    // The name goes into the address, which is how the test sees whose trap port was returned.
    TrapPortInfo TrapPort(uint32_t) const override { return TrapPortInfo{0, 0, 0, m_name}; }
    std::string Describe() const override { return m_name; }
    int sends = 0;
    bool interested = false;

  private:
    std::vector<uint8_t> Bytes() const {
        return std::vector<uint8_t>(m_name.begin(), m_name.end());
    }
    std::string m_name;
    std::vector<ChannelOffer> m_channels;
};

// Three parts with overlapping abilities: ipp and socket both offer channel 2, socket alone offers
// channel 3, and snmp is left with traps alone.
TEST(CompositeBackend, RoutesEachOperationToThePartThatServesIt) {
    auto ipp = std::make_unique<NamedPart>("ipp", std::vector<ChannelOffer>{{2, 4}});
    auto snmp = std::make_unique<NamedPart>("snmp", std::vector<ChannelOffer>{});
    auto socket = std::make_unique<NamedPart>("socket", std::vector<ChannelOffer>{{2, 3}, {3, 3}});
    // Taken before the parts are moved away. The composite owns them from then on, so these
    // pointers are good only as long as it lives.
    NamedPart *ippPart = ipp.get(), *snmpPart = snmp.get(), *socketPart = socket.get();
    std::vector<CompositeBackend::Part> parts(3);
    parts[0].backend = std::move(ipp);
    // A part serves all four operations until a flag is cleared, so each part here clears what it
    // must not be asked for.
    parts[0].traps = false;
    parts[1].backend = std::move(snmp);
    parts[1].deviceId = parts[1].status = parts[1].channels = false;
    parts[2].backend = std::move(socket);
    parts[2].deviceId = parts[2].traps = false;
    CompositeBackend composite(std::move(parts));

    std::string got;
    auto text = [&got](BackendResult, std::vector<uint8_t> b) { got.assign(b.begin(), b.end()); };
    composite.GetDeviceId(100, text);
    EXPECT_EQ("ipp", got);
    composite.GetStatus(3, 100, text);  // channel 3 is the socket's
    EXPECT_EQ("socket", got);
    composite.GetStatus(2, 100, text);  // channel 2: the first part that offers it
    EXPECT_EQ("ipp", got);
    auto channels = composite.Channels();
    ASSERT_EQ(2u, channels.size());
    // Channel 2 is offered with mode 4 by ipp and mode 3 by socket, which together give 7. It is
    // listed once, and channel 3 keeps the 3 of its single part.
    EXPECT_EQ(7, channels[0].mode);  // the modes of both parts that know it
    EXPECT_EQ(3, channels[1].mode);
    composite.Send(1, 3, {1}, 100, [](BackendResult, int32_t) {});
    EXPECT_EQ(1, socketPart->sends);
    EXPECT_EQ(0, ippPart->sends);
    // Starts as kOk so that a callback that never came would fail the check. No part offers
    // channel 9, and the sender must still be told.
    BackendResult sent = BackendResult::kOk;
    composite.Send(1, 9, {1}, 100, [&sent](BackendResult r, int32_t) { sent = r; });
    EXPECT_EQ(BackendResult::kNotSupported, sent);
    TrapInterest interest;
    interest.alerts = true;
    composite.SetTrapInterest(interest);
    EXPECT_TRUE(snmpPart->interested);
    EXPECT_FALSE(ippPart->interested);
    // Trap questions go to the part that kept its traps flag, although it comes second in the
    // list.
    EXPECT_EQ("snmp", composite.TrapPort(102).address);
    EXPECT_EQ("ipp; snmp; socket", composite.Describe());
}

}  // namespace
}  // namespace zirovu::core
