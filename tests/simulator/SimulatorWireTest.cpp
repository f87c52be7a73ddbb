// The simulator's answers and notifications, byte for byte, for requests
// built by the library's own codec and sent through its transport.
#include <gtest/gtest.h>

#include "PacketTypes.h"
#include "SimClient.h"
#include "Simulator.h"
#include "SimulatorTestUtil.h"

namespace zirovu::test {
namespace {

using S = Simulator;

// GoogleTest builds a new fixture object for each test, so every test has its own simulator and
// client, and handles, trap registrations and recorded requests do not carry over.
class SimulatorWire : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a running
    // simulator and a usable client.
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        ASSERT_EQ(0, m_client.CreateResult());
    }

    // The next packet must be a notification; returns its bytes.
    std::vector<uint8_t> NextNotification(const std::string& expectedFrom) {
        SimPacket p;
        // An empty result cannot match an expected notification, since each of those holds at
        // least its message type. A missing packet therefore fails the caller's comparison.
        if (!m_client.Next(&p)) return {};
        // EXPECT and not ASSERT, because the fatal macros work only in functions that return void.
        EXPECT_EQ(static_cast<uint32_t>(PACKET_NOTIFICATION), p.kind);
        EXPECT_EQ(expectedFrom, p.from);
        return p.bytes;
    }

    // Members are destroyed in reverse order, so the client goes before the simulator it talks to.
    // Keep this order.
    Simulator m_sim;
    SimClient m_client;
};

// Pads the text with zeros to the 97 bytes of one trap-port record: "PORT161 public" has 14
// characters and gets 83 zeros. The text must not be longer than 97, or the unsigned subtraction
// wraps around.
std::vector<uint8_t> TextRecord(const std::string& text) {
    return Bytes().Raw(text).Zeros(97 - text.size());
}

struct AnswerCase {
    const char* what;
    std::string to;
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
};

// Each answer starts with the message type and a signed result, 4 bytes each. A failure ends
// there, after 8 bytes. On success the result is either 0 or a byte count: the status answer's 12
// is 6 for "ONLINE", 2 zeros and 4 for the number. The channel list is different, as its result
// counts records and not bytes.
TEST_F(SimulatorWire, AnswersEveryRequestTypeExactly) {
    const std::string laserId = S::kLaserDeviceId;
    // In a WITH_UFNAME name the decimal number gives the length of the port text after the colon:
    // 5 for "LPT1:", 15 for the share \\HOST\netprint. A length of 50 runs past the end of the
    // name and must give -1, not a partial match. The printer name after the port has to match
    // too, which is why "Office" on LPT1: is unknown. For the trap-port records the size 2 * 97
    // leaves out the 4-byte record count that follows it.
    const std::vector<AnswerCase> cases = {
        {"initialise", "CoreService", request::Initialize(), Bytes().U32(MSG_INITIALIZE).I32(0)},
        {"resolve a port name", "Resolver", request::Resolve("LPT1:"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("ProvParallel").Text("LPT1:")},
        {"resolve a port name in other letter case", "Resolver", request::Resolve("usb001"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("ProvUSB").Text("USB001")},
        {"resolve a Windows printer name", "Resolver",
         request::Resolve("\\\\\\WITH_UFNAME\\5:LPT1:\\VARNO LaserPro 5200"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("ProvParallel").Text("LPT1:")},
        {"resolve a printer whose converted name is a share", "Resolver",
         request::Resolve("\\\\\\WITH_UFNAME\\15:\\\\HOST\\netprint\\VARNO NetPrint 9000"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("ProvNetwork").Text("192.168.10.25")},
        {"resolve an IPX name", "Resolver", request::Resolve("\\\\\\IPX_NAME\\NETPRINT9000"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("ProvNetwork").Text("192.168.10.25")},
        {"resolve an unknown port", "Resolver", request::Resolve("LPT9:"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(-1)},
        {"resolve an unknown Windows printer", "Resolver",
         request::Resolve("\\\\\\WITH_UFNAME\\5:LPT1:\\Office"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(-1)},
        {"resolve with a count beyond the name", "Resolver",
         request::Resolve("\\\\\\WITH_UFNAME\\50:LPT1:\\VARNO LaserPro 5200"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(-1)},
        {"device ID", "ProvParallel", request::DeviceId("LPT1:"),
         Bytes().U32(MSG_GET_DEVICE_ID).I32(static_cast<int32_t>(laserId.size())).Raw(laserId)},
        {"device ID of a printer another provider serves", "ProvUSB", request::DeviceId("LPT1:"),
         Bytes().U32(MSG_GET_DEVICE_ID).I32(-1)},
        {"channel list, 12-byte records", "ProvParallel", request::Channels("LPT1:"),
         Bytes()
             .U32(MSG_GET_AVAILABLE_CHANNEL)
             .I32(2)
             .U32(2)
             .U16(7)
             .Zeros(6)
             .U32(3)
             .U16(4)
             .Zeros(6)},
        {"status", "ProvParallel", request::Status("LPT1:", 3),
         Bytes().U32(MSG_GET_STATUS).I32(12).Raw("ONLINE").Zeros(2).U32(0x5A0)},
        {"status of a channel without status bytes", "ProvUSB", request::Status("USB001", 2),
         Bytes().U32(MSG_GET_STATUS).I32(0)},
        {"status of a channel the printer lacks", "ProvParallel", request::Status("LPT1:", 9),
         Bytes().U32(MSG_GET_STATUS).I32(-1)},
        {"send", "ProvNetwork", request::Send("192.168.10.25", "abc", 2, 7),
         Bytes().U32(MSG_SEND).I32(3)},
        {"send on a channel the printer lacks", "ProvNetwork",
         request::Send("192.168.10.25", "abc", 5, 7), Bytes().U32(MSG_SEND).I32(-1)},
        {"set trap port", "TCM",
         request::SetTrapPort(8, "ProvParallel", "LPT1:", 101, request::Settings(1)),
         Bytes().U32(MSG_SET_TRAP_PORT).I32(0).U32(0)},
        {"set trap port of an unknown printer", "TCM",
         request::SetTrapPort(8, "ProvParallel", "LPT7:", 101, request::Settings(1)),
         Bytes().U32(MSG_SET_TRAP_PORT).I32(-1)},
        {"configured trap-port records", "TCM",
         request::GetTrapPort(9, "ProvNetwork", "192.168.10.25"),
         Bytes()
             .U32(MSG_GET_TRAP_PORT)
             .I32(2 * 97)
             .I32(2)
             .Raw(TextRecord("PORT161 public"))
             .Raw(TextRecord("PORT162 private"))},
        {"no trap-port records yet", "TCM", request::GetTrapPort(10, "ProvUSB", "USB001"),
         Bytes().U32(MSG_GET_TRAP_PORT).I32(0)},
        {"a request at the wrong receiver", "Resolver", request::DeviceId("LPT1:"),
         Bytes().U32(MSG_GET_DEVICE_ID).I32(-1)},
    };
    // The rows share one simulator and run in order, so a new row must not disturb later ones. The
    // successful send goes to the network printer because that one returns no data; an echo would
    // be queued ahead of the next row's answer. The trap port set for LPT1: does not show in the
    // later USB001 query.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.answer, m_client.Ask(c.to, c.request));
    }
}

TEST_F(SimulatorWire, RecordsEveryRequestWithItsBytes) {
    // Values other than the builder's defaults, so that the "clients" reply below can only match
    // if they were taken from this request.
    const auto init = request::Initialize(77, 1);
    const auto status = request::Status("USB001", 4);
    // One at a time: receivers run on threads of their own, so only
    // requests that wait for each other have a fixed order in the record.
    uint32_t id1 = m_client.Send("CoreService", init);
    SimPacket p;
    // Taking the answer off the queue is what makes the requests wait for each other. The answer
    // carries the id of its request.
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(id1, p.id);
    uint32_t id2 = m_client.Send("ProvUSB", status);
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(id2, p.id);
    uint32_t id3 = m_client.Send("CoreService", request::Release());
    // Takes the place of the answer as the point to wait for; Requests() read earlier could miss
    // the release.
    ASSERT_TRUE(m_sim.WaitForRequests(MSG_RELEASE, 1, 5000));  // release gets no answer

    auto requests = m_sim.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("CoreService", requests[0].receiver);
    EXPECT_EQ(static_cast<uint32_t>(PACKET_REQUEST), requests[0].kind);
    EXPECT_EQ(MSG_INITIALIZE, requests[0].type);
    EXPECT_EQ(id1, requests[0].id);
    EXPECT_EQ(SimClient::kName, requests[0].from);
    EXPECT_EQ(init, requests[0].bytes);
    EXPECT_EQ("ProvUSB", requests[1].receiver);
    EXPECT_EQ(id2, requests[1].id);
    EXPECT_EQ(status, requests[1].bytes);
    EXPECT_EQ(MSG_RELEASE, requests[2].type);
    EXPECT_EQ(id3, requests[2].id);
    EXPECT_EQ(request::Release(), requests[2].bytes);
    EXPECT_EQ(1, m_sim.CountRequests(MSG_RELEASE));
    EXPECT_EQ(1, m_sim.CountRequests(MSG_GET_STATUS));
    // Type 0 counts the requests of all types.
    EXPECT_EQ(3, m_sim.CountRequests(0));
    // The reply separates its fields with tabs. The "released" mark comes from the third request,
    // so this also shows that the release was handled and not just recorded.
    EXPECT_NE(std::string::npos, m_sim.Control("clients").find("pid=77\tclient=BasicApi\t"
                                                               "first-start=1\treleased"));
    EXPECT_TRUE(m_client.NothingWaiting());  // nothing for the release

    m_sim.ClearRequests();
    EXPECT_TRUE(m_sim.Requests().empty());
    EXPECT_EQ(0, m_sim.CountRequests(MSG_RELEASE));
}

TEST_F(SimulatorWire, SentDataComesBackAsEachPrinterIsConfigured) {
    // Laser: echo, from its provider receiver, addressed to the handle.
    const std::string job = "\x1b%-12345X@PJL\r\n";
    // The result is the number of bytes taken, 15 for this job. The answer comes first and the
    // echo follows as a notification of its own, so Ask has to run before NextNotification.
    EXPECT_EQ(Bytes().U32(MSG_SEND).I32(static_cast<int32_t>(job.size())).Get(),
              m_client.Ask("ProvParallel", request::Send("LPT1:", job, 2, 5)));
    EXPECT_EQ(
        Bytes().U32(MSG_RECEIVE_DATA).I32(static_cast<int32_t>(job.size())).U32(5).Raw(job).Get(),
        NextNotification("ProvParallel"));

    // Inkjet: its fixed reply.
    const std::string reply = S::kInkjetReply;
    // The 1 counts the byte sent and has nothing to do with the length of the reply that follows.
    EXPECT_EQ(Bytes().U32(MSG_SEND).I32(1).Get(),
              m_client.Ask("ProvUSB", request::Send("USB001", "x", 2, 6)));
    EXPECT_EQ(Bytes()
                  .U32(MSG_RECEIVE_DATA)
                  .I32(static_cast<int32_t>(reply.size()))
                  .U32(6)
                  .Raw(reply)
                  .Get(),
              NextNotification("ProvUSB"));

    // Network printer: nothing. The marker pushed afterwards travels the same
    // way an echo would, so it arrives first only if no echo was sent.
    EXPECT_EQ(Bytes().U32(MSG_SEND).I32(2).Get(),
              m_client.Ask("ProvNetwork", request::Send("192.168.10.25", "hi", 2, 7)));
    // Handle 7 was made known by the send just above, which is why the marker comes from
    // ProvNetwork.
    ASSERT_TRUE(m_sim.PushData(7, {0xAA}));
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(1).U32(7).Raw(std::vector<uint8_t>{0xAA}).Get(),
              NextNotification("ProvNetwork"));

    // The send behaviour can be changed while it runs.
    ASSERT_EQ("ok", m_sim.Control("sendmode \"VARNO NetPrint 9000\" reply:0102"));
    // The answer's content does not matter here, but Ask must still take it off the queue, or
    // NextNotification would meet an answer.
    m_client.Ask("ProvNetwork", request::Send("192.168.10.25", "hi", 2, 7));
    // U16 writes the low byte first, so 0x0201 stands for the bytes 01 02 of the hex reply.
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(2).U32(7).U16(0x0201).Get(),
              NextNotification("ProvNetwork"));
}

TEST_F(SimulatorWire, PushesDataResultsAndTrapsToTheHandlesClient) {
    m_client.Ask("ProvNetwork", request::Send("192.168.10.25", "q", 2, 12));  // learns handle 12

    ASSERT_TRUE(m_sim.PushData(12, {1, 2, 3}));
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(3).U32(12).Raw(std::vector<uint8_t>{1, 2, 3}).Get(),
              NextNotification("ProvNetwork"));
    // A failure travels in the same message type as data: the negative result stands where the
    // byte count would be, and no data follows the handle.
    ASSERT_TRUE(m_sim.PushResult(12, -3));
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(-3).U32(12).Get(), NextNotification("ProvNetwork"));
    // Trap data leaves from "TCM" and not from the provider, so the packet itself names the
    // provider. The two counts are the text length, 0 here, and the data length, 2.
    ASSERT_TRUE(m_sim.RaiseTrap(12, 102, {9, 8}));
    EXPECT_EQ(Bytes()
                  .U32(MSG_TRAP_DATA)
                  .Name16("ProvNetwork")
                  .U32(12)
                  .U32(102)
                  .I32(0)
                  .I32(2)
                  .Raw(std::vector<uint8_t>{9, 8})
                  .Get(),
              NextNotification("TCM"));
    // A handle nobody used yet goes to the client heard from last.
    ASSERT_TRUE(m_sim.PushData(99, {}));
    // No provider is known for handle 99, so the packet leaves from CoreService. Empty data is
    // still sent, with a count of 0.
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(0).U32(99).Get(), NextNotification("CoreService"));
    EXPECT_FALSE(m_sim.PushResult(12, 5));  // not a failure result
}

TEST_F(SimulatorWire, ACountPushesTheSameNotificationThatManyTimesInOrder) {
    m_client.Ask("ProvNetwork", request::Send("192.168.10.25", "q", 2, 12));  // learns handle 12

    // Low byte first again: 0x0b0a is the command's hex text 0a0b.
    const auto data = Bytes().U32(MSG_RECEIVE_DATA).I32(2).U32(12).U16(0x0b0a).Get();
    const auto failure = Bytes().U32(MSG_RECEIVE_DATA).I32(-2).U32(12).Get();
    ASSERT_EQ("ok", m_sim.Control("data 12 0a0b count=3"));
    ASSERT_EQ("ok", m_sim.Control("result 12 -2 count=2"));
    // Three data packets and then two failures: the repeats of one command must all be out before
    // those of the next. The list holds pointers so that the vectors are not copied.
    for (const auto* expected : {&data, &data, &data, &failure, &failure})
        EXPECT_EQ(*expected, NextNotification("ProvNetwork"));

    // Traps leave from another receiver of the simulator: read the data first.
    ASSERT_EQ("ok", m_sim.Control("trap 12 101 07 count=2"));
    const auto trap = Bytes()
                          .U32(MSG_TRAP_DATA)
                          .Name16("ProvNetwork")
                          .U32(12)
                          .U32(101)
                          .I32(0)
                          .I32(1)
                          .Raw(std::vector<uint8_t>{7})
                          .Get();
    EXPECT_EQ(trap, NextNotification("TCM"));
    EXPECT_EQ(trap, NextNotification("TCM"));
    EXPECT_TRUE(m_client.NothingWaiting());

    // A count has to be a positive number. The check after the loop shows that a refused command
    // pushes nothing, not even a first notification.
    for (const char* refused :
         {"data 12 0a count=0", "data 12 0a count=x", "trap 12 101 07 count=-1"})
        EXPECT_NE("ok", m_sim.Control(refused)) << refused;
    EXPECT_TRUE(m_client.NothingWaiting());
}

TEST_F(SimulatorWire, TrapRegistrationsMakeRecordsAndReceiveConfiguredTraps) {
    // Different seeds, so that records with swapped settings would be noticed.
    const auto s101 = request::Settings(0x10), s102 = request::Settings(0x40);
    ASSERT_FALSE(
        m_client.Ask("TCM", request::SetTrapPort(8, "ProvParallel", "LPT1:", 101, s101)).empty());
    ASSERT_FALSE(
        m_client.Ask("TCM", request::SetTrapPort(8, "ProvParallel", "LPT1:", 102, s102)).empty());
    // Adds up to the 97 bytes of a record: 4 for the type, 4 for handle 8, 44 for the settings, 16
    // for the provider name, 5 for "LPT1:" and 24 zeros. A longer port name would need fewer
    // zeros.
    auto record = [](uint32_t type, const std::vector<uint8_t>& settings) {
        return Bytes().U32(type).U32(8).Raw(settings).Name16("ProvParallel").Raw("LPT1:").Zeros(24);
    };
    // 194 is 2 * 97 and leaves out the record count behind it. The records come back in the order
    // of registration.
    EXPECT_EQ(Bytes()
                  .U32(MSG_GET_TRAP_PORT)
                  .I32(194)
                  .I32(2)
                  .Raw(record(101, s101))
                  .Raw(record(102, s102))
                  .Get(),
              m_client.Ask("TCM", request::GetTrapPort(8, "ProvParallel", "LPT1:")));

    // The laser's configured trap 101 goes to every handle registered for it.
    ASSERT_EQ("ok", m_sim.Control("raise LPT1: 101"));
    // Both lengths, 11 and 9, stand before both contents, so a reader needs the first length to
    // find where the data starts.
    const std::string text = "PJL USTATUS", data = "TONER LOW";
    EXPECT_EQ(Bytes()
                  .U32(MSG_TRAP_DATA)
                  .Name16("ProvParallel")
                  .U32(8)
                  .U32(101)
                  .I32(static_cast<int32_t>(text.size()))
                  .I32(static_cast<int32_t>(data.size()))
                  .Raw(text)
                  .Raw(data)
                  .Get(),
              NextNotification("TCM"));
    // The inkjet has no handle registered for its traps.
    EXPECT_NE("ok", m_sim.Control("raise USB001"));
}

TEST_F(SimulatorWire, StatusChangesWhileRunning) {
    // The printer can be given by name or, as below, by port. The bytes DE AD read as 0xADDE with
    // the low byte first.
    ASSERT_TRUE(m_sim.SetStatus(S::kLaserName, 2, {0xDE, 0xAD}));
    EXPECT_EQ(Bytes().U32(MSG_GET_STATUS).I32(2).U16(0xADDE).Get(),
              m_client.Ask("ProvParallel", request::Status("LPT1:", 2)));
    // Empty status bytes do not remove the channel: the answer is a length of 0, whereas a channel
    // the printer lacks gives -1.
    ASSERT_TRUE(m_sim.SetStatus("LPT1:", 2, {}));
    EXPECT_EQ(Bytes().U32(MSG_GET_STATUS).I32(0).Get(),
              m_client.Ask("ProvParallel", request::Status("LPT1:", 2)));
    // An unknown printer and an unknown channel are both refused; SetStatus does not create them.
    EXPECT_FALSE(m_sim.SetStatus("No Such Printer", 2, {1}));
    EXPECT_FALSE(m_sim.SetStatus(S::kLaserName, 9, {1}));
}

TEST(SimulatorConfigured, AnswersWithTheConfiguredResults) {
    // With an empty printer list every name is unknown, so even LPT1:, which the default setup
    // resolves, gets the configured -7. The 5 shows that a configured initialise result reaches
    // the client unchanged.
    Simulator sim(R"({"initializeResult": 5, "unknownPrinterResult": -7, "printers": []})");
    ASSERT_TRUE(sim.Start());
    SimClient client;
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).I32(5).Get(),
              client.Ask("CoreService", request::Initialize()));
    EXPECT_EQ(Bytes().U32(MSG_RESOLVE_PRINTER).I32(-7).Get(),
              client.Ask("Resolver", request::Resolve("LPT1:")));
}

}  // namespace
}  // namespace zirovu::test

namespace zirovu::test {
namespace {

TEST(SimulatorPeriodicTraps, RaiseTheTrapOnRegisteredHandlesAgainAndAgain) {
    // The short period of 20 ms lets the test see a repeat quickly. The trap is raised only for
    // handles registered for it, here handle 4.
    Simulator sim(R"({"printers": [{"name": "Serial Label Printer", "port": "COM1:",
        "provider": "ProvSerial", "traps": [{"type": 103, "dataHex": "0a0b", "everyMs": 20}]}]})");
    ASSERT_TRUE(sim.Start());
    SimClient client;
    // Send and not Ask, because the first packet to arrive may be a trap instead of the answer.
    // The id is kept to check the answer when it comes.
    uint32_t id = client.Send(
        "TCM", request::SetTrapPort(4, "ProvSerial", "COM1:", 103, request::Settings(0)));
    const std::vector<uint8_t> trap =
        Bytes().U32(MSG_TRAP_DATA).Name16("ProvSerial").U32(4).U32(103).I32(0).I32(2).U16(0x0B0A);
    bool answered = false;
    int traps = 0;
    SimPacket p;
    // A trap may overtake the answer: both leave from "TCM".
    while ((!answered || traps < 2) && client.Next(&p)) {
        // The two kinds are told apart by the packet's kind, not by their order. The loop ends
        // once the answer and two traps are in, or when Next returns no packet.
        if (p.kind == PACKET_ANSWER) {
            EXPECT_EQ(id, p.id);
            answered = true;
        } else {
            EXPECT_EQ(trap, p.bytes);
            ++traps;
        }
    }
    // Needed because the loop also ends when packets stop coming; without these checks a simulator
    // that sends nothing would pass.
    EXPECT_TRUE(answered);
    EXPECT_GE(traps, 2);
}

}  // namespace
}  // namespace zirovu::test
