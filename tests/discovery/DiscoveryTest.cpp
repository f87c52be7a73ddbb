// VQXGetDeviceID and VQXGetAvailableChannel through zIROVU.dll against the
// simulator: the three name types and their resolve requests, the size
// protocol with the answer buffers (the simulator's request log shows which
// calls were served without a request), the spooler pseudo-channel of a real
// spooler printer, and the failures of resolution, transport and decoding.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "Simulator.h"
#include "SpoolerPrinter.h"
#include "TraceCapture.h"
#include "zIROVU.h"

namespace {

using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;
using zirovu::test::SpoolerPrinter;
using zirovu::test::TraceCapture;

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr uint32_t MSG_RESOLVE_PRINTER = 0x10020002;
constexpr uint32_t MSG_GET_DEVICE_ID = 0x10030001;
constexpr uint32_t MSG_GET_AVAILABLE_CHANNEL = 0x10030002;

// Builds the bytes a request is expected to have: the message type in the machine's byte order,
// then the body. A device-ID request for a printer name of five characters is 4 + 6 bytes long.
std::vector<uint8_t> Packet(uint32_t type, const std::vector<uint8_t>& body) {
    // Sized once and filled in place: GCC 12 sees a false out-of-bounds copy
    // in an insert after a small vector's end (x86_64, -O2).
    std::vector<uint8_t> p(4 + body.size());
    std::memcpy(p.data(), &type, 4);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!body.empty()) std::memcpy(p.data() + 4, body.data(), body.size());
    return p;
}

// The terminating zero is part of what is sent: USB001 becomes seven bytes.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> t(s.begin(), s.end());
    t.push_back(0);
    return t;
}

// The library runs inside the test process, so the process ID it sends is the test's own. For
// LPT1: the packet has 4 + 4 + 6 = 14 bytes.
std::vector<uint8_t> ResolveRequest(const std::string& extPortName) {
    DWORD pid = ::GetCurrentProcessId();
    std::vector<uint8_t> body(4);
    std::memcpy(body.data(), &pid, 4);
    std::vector<uint8_t> text = Text(extPortName);
    body.insert(body.end(), text.begin(), text.end());
    return Packet(MSG_RESOLVE_PRINTER, body);
}

// Each test gets its own simulator and an initialised API, and judges the library by its results,
// by the requests the simulator logged and by the lines the library traced. The registry must be
// filled before VQXInitialize, the first export call, or the settings would come too late.
class DiscoveryTest : public ::testing::Test {
  protected:
    // Read once, when the API object is made by the first export call.
    virtual uint32_t RequestTimeoutMs() const { return 3000; }

    void SetUp() override {
        // A virtual call, which reaches a derived fixture's value because SetUp runs after
        // construction.
        registry.UseShortTimeouts(RequestTimeoutMs(), 1, 5);
        ASSERT_TRUE(registry.SetString(kSvcKey, "Path", Simulator::ExePath()));
        ASSERT_TRUE(registry.SetString(kSvcKey, "Service", ""));
        // The simulator's laser printer is a Windows printer here too.
        ASSERT_TRUE(laser.Add(Simulator::kLaserName, "LPT1:"));
        ASSERT_TRUE(sim.Start());
        ASSERT_EQ(0, VQXInitialize());
        // From here the request and trace counts start afresh, without what initialising sent and
        // wrote.
        sim.ClearRequests();
        trace.Mark();
    }
    void TearDown() override { VQXRelease(); }

    int Count(uint32_t type) { return sim.CountRequests(type); }

    RegistrySettings registry;
    SpoolerPrinter laser;
    Simulator sim;
    TraceCapture trace;
};

// --- Name types ---

TEST_F(DiscoveryTest, DeviceIdForEachNameType) {
    const std::string laserName = Simulator::kLaserName;
    // A port name is sent as it is, the other two get a prefix. For a Windows printer the text
    // also carries its port, led by the port's length: 5 for LPT1:. The core's answer names the
    // provider and the provider's own printer name, which the second request uses.
    const struct {
        unsigned long type;
        std::string name;
        std::string extPortName;
        const char* provider;
        const char* providerPrinter;
        const char* deviceId;
    } cases[] = {
        {QXNAME_PORT, "LPT1:", "LPT1:", Simulator::kLaserProvider, Simulator::kLaserProviderPrinter,
         Simulator::kLaserDeviceId},
        {QXNAME_PORT, "USB001", "USB001", Simulator::kInkjetProvider,
         Simulator::kInkjetProviderPrinter, Simulator::kInkjetDeviceId},
        {QXNAME_PRINTER, laserName, "\\\\\\WITH_UFNAME\\5:LPT1:\\" + laserName,
         Simulator::kLaserProvider, Simulator::kLaserProviderPrinter, Simulator::kLaserDeviceId},
        {QXNAME_IPX, Simulator::kNetworkIpxName,
         std::string("\\\\\\IPX_NAME\\") + Simulator::kNetworkIpxName, Simulator::kNetworkProvider,
         Simulator::kNetworkProviderPrinter, Simulator::kNetworkDeviceId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extPortName);
        sim.ClearRequests();
        trace.Mark();
        unsigned char id[512] = {};
        int length = sizeof(id);
        ASSERT_EQ(0, VQXGetDeviceID(c.type, c.name.c_str(), id, &length));
        // On success the length becomes the size of the ID, without a terminating zero, so the
        // bytes are compared by count and not as a string.
        ASSERT_EQ(static_cast<int>(std::strlen(c.deviceId)), length);
        EXPECT_EQ(0, std::memcmp(id, c.deviceId, length));

        auto requests = sim.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ("Resolver", requests[0].receiver);
        EXPECT_EQ(ResolveRequest(c.extPortName), requests[0].bytes);
        EXPECT_EQ(c.provider, requests[1].receiver);
        EXPECT_EQ(Packet(MSG_GET_DEVICE_ID, Text(c.providerPrinter)), requests[1].bytes);
        EXPECT_EQ(1, trace.Count("in RUVazav ExtPortName=" + c.extPortName));
        EXPECT_EQ(1, trace.Count(std::string("in RUVazav resolved = ") + c.provider + "(" +
                                 c.providerPrinter + ")"));
    }
}

TEST_F(DiscoveryTest, ChannelListForEachNameType) {
    // The Windows printer name alone adds the spooler's entry, after the core's two. Each row uses
    // another name, since a list stays in its buffer after delivery and would spare the requests
    // counted below.
    const struct {
        unsigned long type;
        const char* name;
        const char* provider;
        const char* providerPrinter;
        std::vector<std::pair<unsigned long, unsigned short>> entries;
    } cases[] = {
        {QXNAME_PORT,
         "USB001",
         Simulator::kInkjetProvider,
         Simulator::kInkjetProviderPrinter,
         {{2, 0x0003}, {4, 0x0006}}},
        {QXNAME_PRINTER,
         Simulator::kLaserName,
         Simulator::kLaserProvider,
         Simulator::kLaserProviderPrinter,
         {{2, 0x0007}, {3, 0x0004}, {QXCHANNEL_SPOOL, 0x0002}}},
        {QXNAME_IPX,
         Simulator::kNetworkIpxName,
         Simulator::kNetworkProvider,
         Simulator::kNetworkProviderPrinter,
         {{2, 0x0007}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearRequests();
        QXCHANNELINFO list[8] = {};
        int length = sizeof(list);
        ASSERT_EQ(static_cast<int>(c.entries.size()),
                  VQXGetAvailableChannel(c.type, c.name, list, &length));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(c.entries[i].first, list[i].chan);
            EXPECT_EQ(c.entries[i].second, list[i].mode);
            EXPECT_EQ(0u, list[i].reserved);
        }
        auto requests = sim.Requests();
        ASSERT_EQ(2u, requests.size());
        EXPECT_EQ(MSG_RESOLVE_PRINTER, requests[0].type);
        EXPECT_EQ(c.provider, requests[1].receiver);
        EXPECT_EQ(Packet(MSG_GET_AVAILABLE_CHANNEL, Text(c.providerPrinter)), requests[1].bytes);
    }
}

// Making the external port name fails for type 3, and that step comes before anything is sent; the
// trace line appears once for each of the two calls.
TEST_F(DiscoveryTest, NameTypeThreeIsRefusedWithoutARequest) {
    unsigned char id[64];
    int length = sizeof(id);
    EXPECT_EQ(QXER_PRINTER, VQXGetDeviceID(3, "LPT1:", id, &length));
    length = sizeof(id);
    EXPECT_EQ(QXER_PRINTER,
              VQXGetAvailableChannel(3, "LPT1:", reinterpret_cast<QXCHANNELINFO*>(id), &length));
    EXPECT_EQ(2, trace.Count("in RUVazav GetExtPortName failed"));
    EXPECT_TRUE(sim.Requests().empty());
}

// The port behind the name comes from the spooler, so an unknown printer fails before there is a
// name to resolve.
TEST_F(DiscoveryTest, WindowsPrinterTheSpoolerDoesNotKnowIsRefusedWithoutARequest) {
    unsigned char id[64];
    int length = sizeof(id);
    EXPECT_EQ(QXER_PRINTER, VQXGetDeviceID(QXNAME_PRINTER, "Zirovu No Such Printer", id, &length));
    EXPECT_TRUE(sim.Requests().empty());
}

// --- Size protocol and the answer buffers ---

TEST_F(DiscoveryTest, DeviceIdSizeProtocolServesTheSecondCallFromTheBuffer) {
    const int n = static_cast<int>(std::strlen(Simulator::kLaserDeviceId));
    unsigned char id[512] = {};

    // Too small for the ID, so the core's answer goes into the buffer and its size to the caller.
    int length = 0;
    EXPECT_EQ(QXER_BUFFER_SIZE, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    EXPECT_EQ(n, length);
    length = n - 1;  // still too small: from the buffer
    // The lower-case name finds the same entry, as keys ignore the case of ASCII letters.
    EXPECT_EQ(QXER_BUFFER_SIZE, VQXGetDeviceID(QXNAME_PORT, "lpt1:", id, &length));
    EXPECT_EQ(n, length);
    EXPECT_EQ(1, Count(MSG_GET_DEVICE_ID));

    length = sizeof(id);
    EXPECT_EQ(0, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    EXPECT_EQ(n, length);
    EXPECT_EQ(0, std::memcmp(id, Simulator::kLaserDeviceId, n));
    EXPECT_EQ(1, Count(MSG_GET_DEVICE_ID)) << "served from the buffer";
    // The buffer is looked at before the name is resolved, so the repeats cost no resolve request
    // either.
    EXPECT_EQ(1, Count(MSG_RESOLVE_PRINTER));
    // One line for two calls that found the kept answer: it is traced when the ID is handed out,
    // not when the size is refused.
    EXPECT_EQ(1, trace.Count("in APIGetDeviceID use saved one..."));

    // Delivered, so gone: the next call asks again, and the delivered ID is
    // not kept either.
    length = sizeof(id);
    EXPECT_EQ(0, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    length = sizeof(id);
    EXPECT_EQ(0, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    // One request from the size query and one for each of the two later deliveries.
    EXPECT_EQ(3, Count(MSG_GET_DEVICE_ID));
}

TEST_F(DiscoveryTest, DeviceIdWithoutBufferIsRefusedAndKept) {
    const int n = static_cast<int>(std::strlen(Simulator::kLaserDeviceId));
    int length = 512;
    // The length would do, so the missing buffer is the error and the length stays; the fetched ID
    // is kept for the next call.
    EXPECT_EQ(QXER_PARAMETER, VQXGetDeviceID(QXNAME_PORT, "LPT1:", nullptr, &length));
    EXPECT_EQ(512, length);
    EXPECT_EQ(QXER_PARAMETER, VQXGetDeviceID(QXNAME_PORT, "LPT1:", nullptr, &length))
        << "the kept answer refuses a missing buffer too";
    unsigned char id[512];
    EXPECT_EQ(0, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    EXPECT_EQ(n, length);
    EXPECT_EQ(1, Count(MSG_GET_DEVICE_ID));
    EXPECT_EQ(QXER_PARAMETER, VQXGetDeviceID(QXNAME_PORT, nullptr, id, &length));
    EXPECT_EQ(QXER_PARAMETER, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, nullptr));
}

TEST_F(DiscoveryTest, ChannelListSizeProtocolAndBuffer) {
    QXCHANNELINFO list[4];
    // A pattern that a copy of the first entry would overwrite, its first byte being 2, so a
    // partial copy shows.
    std::memset(list, 0xCC, sizeof(list));
    int length = 8;
    EXPECT_EQ(QXER_BUFFER_SIZE, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    EXPECT_EQ(16, length);
    EXPECT_EQ(0xCCu, reinterpret_cast<unsigned char*>(list)[0]) << "nothing copied in part";

    EXPECT_EQ(2, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    EXPECT_EQ(16, length);
    EXPECT_EQ(2u, list[0].chan);
    EXPECT_EQ(0x0007u, list[0].mode);
    EXPECT_EQ(0u, list[0].reserved);
    EXPECT_EQ(3u, list[1].chan);
    EXPECT_EQ(0x0004u, list[1].mode);
    EXPECT_EQ(0u, list[1].reserved);
    EXPECT_EQ(1, trace.Count("in APIGetAvailableChannel use saved one..."));

    length = sizeof(list);  // a larger buffer is served too; the length stays
    EXPECT_EQ(2, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    // Unlike the device ID's, the length is not set to the size of the answer: it stays 32 for 16
    // bytes delivered.
    EXPECT_EQ(static_cast<int>(sizeof(list)), length);
    EXPECT_EQ(QXER_PARAMETER, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", nullptr, &length));
    EXPECT_EQ(1, Count(MSG_GET_AVAILABLE_CHANNEL)) << "one request for all of them";
    // Traced twice in four calls, as often as the list was delivered; the two refused calls add
    // none.
    EXPECT_EQ(2, trace.Count("AvailableChannel[1]= chan=00000003 mode=0004"));
}

// --- The spooler pseudo-channel ---

TEST_F(DiscoveryTest, WindowsPrinterGetsTheSpoolerChannelLast) {
    QXCHANNELINFO list[4] = {};
    // Enough for the core's two entries but not for the spooler's as well: 3 * 8 = 24 bytes are
    // needed, so the added entry counts in the size.
    int length = 16;
    EXPECT_EQ(QXER_BUFFER_SIZE,
              VQXGetAvailableChannel(QXNAME_PRINTER, Simulator::kLaserName, list, &length));
    EXPECT_EQ(24, length);
    EXPECT_EQ(3, VQXGetAvailableChannel(QXNAME_PRINTER, Simulator::kLaserName, list, &length));
    EXPECT_EQ(2u, list[0].chan);
    EXPECT_EQ(3u, list[1].chan);
    EXPECT_EQ(static_cast<unsigned long>(QXCHANNEL_SPOOL), list[2].chan);
    EXPECT_EQ(QXCHANNEL_MODE_SEND, list[2].mode);
    EXPECT_EQ(0u, list[2].reserved);
    EXPECT_EQ(1, Count(MSG_GET_AVAILABLE_CHANNEL));

    // The same printer by its port: no spooler channel, and its own entry.
    length = sizeof(list);
    // The name type and the name make the key, so the list kept for the printer name is not used
    // for its port.
    EXPECT_EQ(2, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    EXPECT_EQ(2, Count(MSG_GET_AVAILABLE_CHANNEL));
}

TEST_F(DiscoveryTest, EmptyCoreListOfAWindowsPrinterIsTheSpoolerChannelAlone) {
    // Without a times= count the fault holds for the rest of the test, so the port's request gets
    // the empty answer too.
    ASSERT_TRUE(sim.SetFault("MSG_GET_AVAILABLE_CHANNEL result=0"));
    QXCHANNELINFO list[2] = {};
    int length = sizeof(list);
    EXPECT_EQ(1, VQXGetAvailableChannel(QXNAME_PRINTER, Simulator::kLaserName, list, &length));
    EXPECT_EQ(static_cast<unsigned long>(QXCHANNEL_SPOOL), list[0].chan);
    EXPECT_EQ(QXCHANNEL_MODE_SEND, list[0].mode);

    // By port name there is nothing at all; a missing buffer is refused even
    // for the empty list.
    length = 0;
    EXPECT_EQ(QXER_PARAMETER, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", nullptr, &length));
    EXPECT_EQ(0, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    // One request for each name: the refused call fetched and kept the port's empty list, and the
    // last call was served from it.
    EXPECT_EQ(2, Count(MSG_GET_AVAILABLE_CHANNEL)) << "the empty list was kept";
}

// --- Failures ---

// Asks for a printer's device ID or its channel list; the call's result.
// (Channel lists are kept for a second after every answer: each case that
// lists asks about a printer of its own.)
int Ask(bool deviceId, unsigned long type, const char* printer) {
    // The length is local, so callers see just the result: 0 for a delivered ID, the number of
    // entries for a list, or a QXER_ code.
    unsigned char buffer[512];
    int length = sizeof(buffer);
    return deviceId ? VQXGetDeviceID(type, printer, buffer, &length)
                    : VQXGetAvailableChannel(type, printer,
                                             reinterpret_cast<QXCHANNELINFO*>(buffer), &length);
}

TEST_F(DiscoveryTest, NegativeAnswersGiveNotAvailableAndAreNotKept) {
    // The field askedAgain counts the requests of askedType over both calls. A refused device-ID
    // or channel request is in the log itself, so the retry makes two; a failed resolution ends
    // the call early, and just the retry gets as far as that type, which makes one. The resolver's
    // replies are traced in hexadecimal: -3 is FFFFFFFD.
    const struct {
        const char* fault;
        bool deviceId;  // else the channel list
        unsigned long type;
        const char* printer;
        uint32_t askedType;
        int askedAgain;  // requests of that type after the retry
        const char* trace;
    } cases[] = {
        {"MSG_GET_DEVICE_ID times=1 result=-1", true, QXNAME_PORT, "LPT1:", MSG_GET_DEVICE_ID, 2,
         nullptr},
        {"MSG_GET_AVAILABLE_CHANNEL times=1 result=-1", false, QXNAME_PORT,
         "LPT1:", MSG_GET_AVAILABLE_CHANNEL, 2, nullptr},
        {"MSG_RESOLVE_PRINTER times=1 result=-3", true, QXNAME_PORT, "LPT1:", MSG_GET_DEVICE_ID, 1,
         "in RUVazav Resolver's reply=FFFFFFFD"},
        {"MSG_RESOLVE_PRINTER times=1 result=-1", false, QXNAME_PORT, "USB001",
         MSG_GET_AVAILABLE_CHANNEL, 1, "in RUVazav Resolver's reply=FFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.ClearFaults());
        ASSERT_TRUE(sim.SetFault(c.fault));
        sim.ClearRequests();
        trace.Mark();
        EXPECT_EQ(QXER_NOT_AVAILABLE, Ask(c.deviceId, c.type, c.printer));
        if (c.trace != nullptr) {
            EXPECT_EQ(1, trace.Count(c.trace));
        }
        // The fault was used up by the first call, so this one must succeed, with 0 or a number of
        // entries.
        EXPECT_LE(0, Ask(c.deviceId, c.type, c.printer));
        EXPECT_EQ(c.askedAgain, Count(c.askedType)) << "nothing was kept";
    }
}

// An answer that arrives but cannot be decoded counts as a communication error, unlike a
// well-formed negative one, which gives QXER_NOT_AVAILABLE. A damaged answer and one of the wrong
// type are treated alike, for each of the three requests.
TEST_F(DiscoveryTest, AnswersThatDoNotDecode) {
    const struct {
        const char* fault;
        bool deviceId;  // else the channel list
        unsigned long type;
        const char* printer;
        const char* decodeTrace;
    } cases[] = {
        {"MSG_GET_DEVICE_ID times=1 malformed", true, QXNAME_PORT,
         "LPT1:", "in APIGetDeviceId decode error"},
        {"MSG_GET_DEVICE_ID times=1 wrongtype", true, QXNAME_PORT,
         "LPT1:", "in APIGetDeviceId decode error"},
        {"MSG_GET_AVAILABLE_CHANNEL times=1 malformed", false, QXNAME_PORT,
         "LPT1:", "in APIGetAvailableChannel decode error"},
        {"MSG_GET_AVAILABLE_CHANNEL times=1 wrongtype", false, QXNAME_PORT, "USB001",
         "in APIGetAvailableChannel decode error"},
        {"MSG_RESOLVE_PRINTER times=1 malformed", true, QXNAME_PORT,
         "LPT1:", "in RUVazav Resolver's response decode error"},
        {"MSG_RESOLVE_PRINTER times=1 wrongtype", false, QXNAME_IPX, Simulator::kNetworkIpxName,
         "in RUVazav Resolver's response decode error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim.ClearFaults());
        ASSERT_TRUE(sim.SetFault(c.fault));
        trace.Mark();
        EXPECT_EQ(QXER_COMMUNICATION, Ask(c.deviceId, c.type, c.printer));
        // The decode line names the step that failed, which the shared result code does not tell.
        EXPECT_EQ(1, trace.Count(c.decodeTrace));
        EXPECT_EQ(1, trace.CountPrefix("DUMP ")) << "the answer is dumped";
        // Nothing was kept: once the core answers properly, it is asked again.
        EXPECT_LE(0, Ask(c.deviceId, c.type, c.printer));
    }
}

// These requests wait until the limit runs out, so it is set to 500 ms instead of 3000. The value
// counts only when no export was called earlier in the process, because the API object reads it
// once.
class UnansweredDiscoveryTest : public DiscoveryTest {
  protected:
    uint32_t RequestTimeoutMs() const override { return 500; }
};

TEST_F(UnansweredDiscoveryTest, UnansweredRequestsGiveCommunicationErrors) {
    // The name is still resolved; it is the provider's answer that is withheld, once. The result
    // is the same for all three kinds of request, so the trace tells them apart.
    ASSERT_TRUE(sim.SetFault("MSG_GET_DEVICE_ID times=1 drop"));
    unsigned char id[512];
    int length = sizeof(id);
    EXPECT_EQ(QXER_COMMUNICATION, VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length));
    EXPECT_EQ(1, trace.Count("in APIGetDeviceId Req&Recv error=-94"));

    ASSERT_TRUE(sim.SetFault("MSG_GET_AVAILABLE_CHANNEL times=1 drop"));
    QXCHANNELINFO list[4];
    length = sizeof(list);
    EXPECT_EQ(QXER_COMMUNICATION, VQXGetAvailableChannel(QXNAME_PORT, "LPT1:", list, &length));
    EXPECT_EQ(1, trace.Count("in APITGetAvailableChannel Req&Recv error=-94"));

    ASSERT_TRUE(sim.SetFault("MSG_RESOLVE_PRINTER times=1 drop"));
    length = sizeof(id);
    EXPECT_EQ(QXER_COMMUNICATION, VQXGetDeviceID(QXNAME_IPX, "NETPRINT9000", id, &length));
    EXPECT_EQ(1, trace.Count("in RUVazav resolver req&recv return=-94"));
    EXPECT_EQ(1, trace.Count("in RUVazav ResolveProviderPrinter failed"));
}

}  // namespace
