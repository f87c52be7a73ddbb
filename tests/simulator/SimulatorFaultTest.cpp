// Each fault the simulator can be told to make does what it says.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "CMailbox.h"
#include "PacketTypes.h"
#include "SimClient.h"
#include "Simulator.h"
#include "SimulatorTestUtil.h"
#include "SvcCheck.h"
#include "TransportTypes.h"

namespace zirovu::test {
namespace {

// Both members are built before StartWith launches anything, so the client's endpoint already
// exists when the simulator comes up. They are destroyed in reverse order, the client first. Each
// test gets a new pair, so faults and packets do not carry over from one test to the next.
class SimulatorFaults : public ::testing::Test {
  protected:
    void StartWith(std::vector<std::string> args) {
        ASSERT_TRUE(m_sim.Start(std::move(args)));
        ASSERT_EQ(0, m_client.CreateResult());
    }

    Simulator m_sim;
    SimClient m_client;
};

// One fault in the simulator's command words, the request that should meet it, and the complete
// packet expected back.
struct FaultCase {
    const char* fault;
    std::string to;
    std::vector<uint8_t> request;
    std::vector<uint8_t> answer;
};

TEST_F(SimulatorFaults, ReplaceTheAnswerAsTold) {
    StartWith({});
    // With result=, the answer keeps its own type and carries only the given number. With
    // wrongtype, it carries the type of another message and the result 0: a send is answered as an
    // initialize and the other way round. The malformed answer has just two bytes after its type,
    // too few for a 32-bit result. A fault may name its message by name, by number, or as * for
    // whatever comes.
    const std::vector<FaultCase> cases = {
        {"MSG_SEND result=-1", "ProvParallel", request::Send("LPT1:", "a", 2, 3),
         Bytes().U32(MSG_SEND).I32(-1)},
        {"MSG_INITIALIZE result=0xF0010004", "CoreService", request::Initialize(),
         Bytes().U32(MSG_INITIALIZE).U32(0xF0010004)},
        {"MSG_GET_DEVICE_ID result=7", "ProvUSB", request::DeviceId("USB001"),
         Bytes().U32(MSG_GET_DEVICE_ID).I32(7)},
        {"* result=-9", "Resolver", request::Resolve("LPT1:"),
         Bytes().U32(MSG_RESOLVE_PRINTER).I32(-9)},
        {"MSG_SEND wrongtype", "ProvNetwork", request::Send("192.168.10.25", "a", 2, 3),
         Bytes().U32(MSG_INITIALIZE).I32(0)},
        {"0x10010001 wrongtype", "CoreService", request::Initialize(),
         Bytes().U32(MSG_SEND).I32(0)},
        {"MSG_GET_STATUS malformed", "ProvParallel", request::Status("LPT1:", 2),
         Bytes().U32(MSG_GET_STATUS).U16(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Faults add up until they are cleared; without this, "* result=-9" would still match the
        // requests of the later cases.
        ASSERT_TRUE(m_sim.ClearFaults());
        ASSERT_TRUE(m_sim.SetFault(c.fault));
        EXPECT_EQ(c.answer, m_client.Ask(c.to, c.request));
    }
    // A failed send does nothing more: no echo comes before the marker.
    ASSERT_TRUE(m_sim.ClearFaults());
    ASSERT_TRUE(m_sim.SetFault("MSG_SEND result=-1"));
    // Ask takes the failed answer off the queue, so the next packet is whatever follows the send.
    m_client.Ask("ProvParallel", request::Send("LPT1:", "a", 2, 3));
    ASSERT_TRUE(m_sim.PushData(3, {0x55}));
    SimPacket p;
    ASSERT_TRUE(m_client.Next(&p));
    // The marker brings back the 3 given to PushData and its single byte 0x55; an echo of the send
    // would have held "a" instead.
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(1).U32(3).Raw(std::vector<uint8_t>{0x55}).Get(),
              p.bytes);
    EXPECT_NE(std::string::npos, m_sim.Control("faults").find("MSG_SEND result=-1"));
}

TEST_F(SimulatorFaults, RefusesFaultsItCannotMake) {
    StartWith({});
    // In order: an unknown message, no action, two actions, a delay that is no number, a count of
    // zero, an unknown action, and a mailbox command that is neither stop nor resume.
    for (const char* bad : {"MSG_BOGUS drop", "MSG_SEND", "MSG_SEND drop crash", "MSG_SEND delay=x",
                            "MSG_SEND times=0 drop", "MSG_SEND explode", "mailbox pause"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m_sim.SetFault(bad));
    }
    // A refused fault must leave nothing behind in the plan, not even the part before the bad
    // word.
    EXPECT_EQ("", m_sim.Control("faults"));
}

TEST_F(SimulatorFaults, TimesAndPrinterLimitWhatIsHit) {
    StartWith({});
    // times=1 covers the first request only; the second one gets the normal result 0.
    ASSERT_TRUE(m_sim.SetFault("MSG_INITIALIZE times=1 result=0xF0010004"));
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).U32(0xF0010004).Get(),
              m_client.Ask("CoreService", request::Initialize()));
    EXPECT_EQ(Bytes().U32(MSG_INITIALIZE).I32(0).Get(),
              m_client.Ask("CoreService", request::Initialize()));

    // The fault names the printer by its Windows name while the request names the port USB001, so
    // the simulator has to find the printer before it can match. The laser on LPT1: is another
    // printer and answers normally.
    ASSERT_TRUE(m_sim.SetFault("MSG_GET_DEVICE_ID printer=\"VARNO InkJet C310\" result=-5"));
    EXPECT_EQ(Bytes().U32(MSG_GET_DEVICE_ID).I32(-5).Get(),
              m_client.Ask("ProvUSB", request::DeviceId("USB001")));
    // A good answer has the length of the device id in its result field, then the id without a
    // NUL.
    const std::string laserId = Simulator::kLaserDeviceId;
    EXPECT_EQ(
        Bytes().U32(MSG_GET_DEVICE_ID).I32(static_cast<int32_t>(laserId.size())).Raw(laserId).Get(),
        m_client.Ask("ProvParallel", request::DeviceId("LPT1:")));
    // A printer named by its port: resolving that port is hit too.
    ASSERT_TRUE(m_sim.SetFault("MSG_RESOLVE_PRINTER printer=USB001 drop"));
    // The request to be dropped goes first, so a packet with the second id at the front shows that
    // the first went unanswered.
    uint32_t dropped = m_client.Send("Resolver", request::Resolve("USB001"));
    uint32_t answered = m_client.Send("Resolver", request::Resolve("LPT1:"));
    SimPacket p;
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_NE(dropped, p.id);
    EXPECT_EQ(answered, p.id);
}

TEST_F(SimulatorFaults, DropAnswersNothingAndLaterRequestsStillPass) {
    StartWith({});
    ASSERT_TRUE(m_sim.SetFault("MSG_GET_STATUS times=1 drop"));
    uint32_t first = m_client.Send("ProvParallel", request::Status("LPT1:", 2));
    uint32_t second = m_client.Send("ProvParallel", request::Status("LPT1:", 2));
    SimPacket p;
    ASSERT_TRUE(m_client.Next(&p));
    // One receive thread serves the provider in order: the first answer
    // would have come before the second.
    EXPECT_EQ(second, p.id);
    EXPECT_NE(first, p.id);
    EXPECT_TRUE(m_client.NothingWaiting());
    // A dropped request is still counted: two were sent and only one was answered.
    EXPECT_EQ(2, m_sim.CountRequests(MSG_GET_STATUS));
}

TEST_F(SimulatorFaults, DelayHoldsTheAnswerBackWhileOthersPass) {
    StartWith({});
    ASSERT_TRUE(m_sim.SetFault("MSG_SEND delay=300"));
    DWORD start = ::GetTickCount();
    // The slow request goes to the same provider ahead of the fast one, so the fast answer can
    // come first only if the delay does not block the thread that receives.
    uint32_t slow = m_client.Send("ProvParallel", request::Send("LPT1:", "z", 2, 4));
    uint32_t fast = m_client.Send("ProvParallel", request::DeviceId("LPT1:"));
    SimPacket p;
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(fast, p.id);
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(slow, p.id);
    EXPECT_EQ(Bytes().U32(MSG_SEND).I32(1).Get(), p.bytes);
    // The clock was read before the send, so the whole delay lies inside the measured time. The
    // unsigned difference stays right when the tick count wraps to 0.
    EXPECT_GE(::GetTickCount() - start, 300u);
    // The echo follows its delayed answer.
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(static_cast<uint32_t>(PACKET_NOTIFICATION), p.kind);
    EXPECT_EQ(Bytes().U32(MSG_RECEIVE_DATA).I32(1).U32(4).Raw("z").Get(), p.bytes);
}

TEST_F(SimulatorFaults, StoppedMailboxFillsUntilResumed) {
    // A small mailbox, so that it is full well before the 100 writes below run out.
    StartWith({"--receiver-size", "600"});
    ASSERT_TRUE(m_sim.SetFault("mailbox stop ProvUSB"));
    const auto ask = request::DeviceId("USB001");
    uint32_t held = m_client.Send("ProvUSB", ask);
    // Logged, then held: the receive thread reads nothing more.
    ASSERT_TRUE(m_sim.WaitForRequests(MSG_GET_DEVICE_ID, 1, 5000));

    // The test writes into the provider's mailbox itself, past the client's endpoint, so that it
    // sees MAILBOX_FULL as a return code.
    CMailbox mailbox;
    ASSERT_EQ(MAILBOX_OK, mailbox.Open(MakeReceiverName("ProvUSB").c_str(), NAME_SHARED));
    std::vector<uint8_t> record(kTransportHeaderSize + ask.size());
    TransportHeader header{};
    header.kind = PACKET_REQUEST;
    // The records carry the client's name as sender, so their answers come back to m_client.
    std::strcpy(header.from, SimClient::kName);
    header.length = static_cast<uint32_t>(ask.size());
    std::vector<uint32_t> ids;
    // Ids from 1000 up cannot be mistaken for the client's own, which start at 1.
    for (uint32_t id = 1000; id < 1100; ++id) {
        header.id = id;
        std::memcpy(record.data(), &header, sizeof(header));
        std::memcpy(record.data() + sizeof(header), ask.data(), ask.size());
        int32_t rc = mailbox.Write(record.data(), static_cast<uint32_t>(record.size()));
        // The refused record never got in, so its id is not kept and no answer to it is expected.
        if (rc == MAILBOX_FULL) break;
        ASSERT_EQ(MAILBOX_OK, rc);
        ids.push_back(id);
    }
    ASSERT_FALSE(ids.empty());
    ASSERT_LT(ids.size(), 100u) << "the mailbox never filled";
    EXPECT_TRUE(m_client.NothingWaiting());

    ASSERT_TRUE(m_sim.SetFault("mailbox resume ProvUSB"));
    SimPacket p;
    ASSERT_TRUE(m_client.Next(&p));
    EXPECT_EQ(held, p.id);
    // The held request comes first, then each written record once and in the order of writing:
    // nothing was lost or overtaken while the mailbox was stopped.
    for (uint32_t id : ids) {
        ASSERT_TRUE(m_client.Next(&p));
        EXPECT_EQ(id, p.id);
    }
}

TEST_F(SimulatorFaults, CrashEndsTheSimulatorMidRequest) {
    StartWith({});
    ASSERT_TRUE(m_sim.SetFault("MSG_SEND crash"));
    m_client.Send("ProvParallel", request::Send("LPT1:", "boom", 2, 3));
    DWORD code = 0;
    ASSERT_TRUE(m_sim.WaitForExit(5000, &code));
    // This code tells the crash fault from an orderly end, for which the lifetime test expects 0.
    EXPECT_EQ(0xC5u, code);
    EXPECT_TRUE(m_client.NothingWaiting());
    // Windows closes a process's handles when it ends, and the receiver's name goes with them;
    // nobody calls Stop here.
    EXPECT_EQ(0, ReceiverExists("CoreService"));
}

}  // namespace
}  // namespace zirovu::test
