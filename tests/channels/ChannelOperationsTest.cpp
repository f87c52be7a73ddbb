// Open, close and send through the process's API object against the
// core-service simulator: handles, the channel-list cache, the MSG_SEND
// request as it arrives, the mapping of its answer, closing while a send
// waits or while data is queued, and the spool channel on a spooler printer.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BlockCounter.h"
#include "ChildProcess.h"
#include "RUVazav.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "SpoolTestUtil.h"
#include "SpoolerPrinter.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

using test::BlockCounter;
using test::RegistrySettings;
using test::Simulator;
using test::SpoolerPrinter;
using test::TempDirectory;
using test::TraceCapture;

// Printers of the simulator, named by port (name type 0).
constexpr uint32_t kByPort = 0;
// Name type 1 goes with a printer's Windows name. The spool tests open with it and
// Simulator::kLaserName, the same name under which the printer is added to the spooler.
constexpr uint32_t kByWindowsName = 1;
const char* const kLaser = Simulator::kLaserPort;      // channels 2 (0x7), 3 (0x4); echoes
const char* const kNetwork = Simulator::kNetworkPort;  // channel 2 (0x7); sends get no data

// Appends v with its lowest byte first, so 4 becomes 04 00 00 00. The expected MSG_SEND bytes are
// built from these fields.
void PutInt(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Gives each test a running simulator and an initialised API object. What a test changes outside
// the fixture, namely the shifted tick clock and the API's state, is put back in TearDown.
class ChannelOperations : public ::testing::Test {
  protected:
    // The configuration has to be chosen at construction because SetUp starts the simulator with
    // it. A derived fixture with other printers passes its own text here.
    explicit ChannelOperations(std::string config = Simulator::DefaultConfig())
        : sim_(std::move(config)) {}
    // The short time-outs are written before the simulator and the API start, so they are in place
    // for whatever is read during start-up. A failed ASSERT leaves api_ null or uninitialised, and
    // GoogleTest still runs TearDown afterwards.
    void SetUp() override {
        registry_.UseShortTimeouts(kRequestTimeoutMs);
        ASSERT_TRUE(sim_.Start());
        api_ = RUVazav::GetApiInstance();
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->APIInitilaize(), 0);
    }
    // The API is released while the simulator still runs, so a release request has a receiver.
    // api_ is null when SetUp failed early or when a test has already released it. Resetting the
    // tick offset keeps one test's clock steps out of the next.
    void TearDown() override {
        if (api_ != nullptr) api_->APIRelease();
        sim_.Stop();
        SetTickOffsetForTesting(0);
    }

    // An empty vector is passed on as length 0, which APISend refuses with QXER_PARAMETER.
    int32_t Send(int32_t handle, const std::vector<uint8_t>& data) {
        return api_->APISend(handle, data.data(), static_cast<int32_t>(data.size()));
    }
    // Returns copies in the order in which sim_.Requests() lists them, so a later ClearRequests
    // does not change a result already taken.
    std::vector<Simulator::Request> RequestsOf(uint32_t type) {
        std::vector<Simulator::Request> out;
        for (Simulator::Request& r : sim_.Requests())
            if (r.type == type) out.push_back(r);
        return out;
    }

    // Must stay well above the 400 ms answer delay used in
    // ClosingWhileASendWaitsDoesNotDisturbTheSend, or that send would time out instead of
    // returning its 5 bytes.
    static constexpr uint32_t kRequestTimeoutMs = 1500;
    // Declared before sim_, so the settings are constructed before the simulator and are still
    // there while it is destroyed.
    RegistrySettings registry_;
    Simulator sim_;
    // Not owned: it points to the process's one API object, which tests release but never delete.
    // Null tells TearDown that there is nothing to release.
    RUVazav* api_ = nullptr;
};

// --- Handles and the table ---

TEST_F(ChannelOperations, HandlesCountUpAndAClosedOneIsNotGivenOutAgain) {
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 2);  // same channel twice: two handles
    EXPECT_EQ(api_->APICloseChannel(1), 0);
    // Handle 1 is free again at this point, yet the open gets 3: the search goes on from the last
    // handle given out instead of filling gaps. Handles 2 and 3 are then open, hence the count of
    // 2.
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 3), 3);
    EXPECT_EQ(api_->ChannelCountForTesting(), 2u);

    EXPECT_EQ(api_->APICloseChannel(1), QXER_HANDLE);  // closed twice
    // 0 and -1 lie outside the range of handles, and 4 is the next in line but has not been given
    // out yet.
    for (int32_t handle : {0, -1, 4}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(api_->FindChannel(handle));
        EXPECT_EQ(api_->APICloseChannel(handle), QXER_HANDLE);
    }
    EXPECT_TRUE(api_->FindChannel(2));
    EXPECT_TRUE(api_->FindChannel(3));
}

TEST_F(ChannelOperations, AfterTheCounterWrapsHandlesStillOpenAreSkipped) {
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 2);
    // Moves the counter so that the next open gets INT_MAX and the one after it has to wrap. After
    // the wrap the search starts at 1, finds 1 and 2 open and settles on 3.
    api_->SetLastHandleForTesting(INT_MAX - 1);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), INT_MAX);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 3);  // 1 and 2 are open
    EXPECT_EQ(api_->APICloseChannel(1), 0);
    api_->SetLastHandleForTesting(INT_MAX);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);  // free again
    // Open at the end are 1, 2, 3 and INT_MAX.
    EXPECT_EQ(api_->ChannelCountForTesting(), 4u);
}

TEST_F(ChannelOperations, TheHandleAfterTheLargestIsTheFirstFreeOneFromOne) {
    // The counter stands just below the largest handle, which is still
    // open: the search must step past it to 1 without leaving the range.
    struct Case {
        const char* name;
        int32_t last;      // counter before the open
        int32_t expected;  // handle given out
    };
    // With 1, 2 and INT_MAX open, a counter of INT_MAX - 1 first tries INT_MAX, then 1 and 2, and
    // ends at 3. A counter of INT_MAX starts at 1 and also ends at 3. A counter of INT_MAX - 3
    // finds INT_MAX - 2 free at once.
    const Case cases[] = {
        {"largest open, 1 and 2 open", INT_MAX - 1, 3},
        {"counter at the largest itself", INT_MAX, 3},
        {"largest open, counter far below", INT_MAX - 3, INT_MAX - 2},
    };
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 2);
    api_->SetLastHandleForTesting(INT_MAX - 1);
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), INT_MAX);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api_->SetLastHandleForTesting(c.last);
        const int32_t handle = api_->APITOpenChannel(kByPort, kLaser, 2);
        EXPECT_EQ(handle, c.expected);
        // Closing the new handle restores the same three open channels for the next case;
        // otherwise the second case would find 3 taken and get 4.
        EXPECT_EQ(api_->APICloseChannel(handle), 0);
    }
    EXPECT_TRUE(api_->FindChannel(INT_MAX));
    EXPECT_EQ(api_->ChannelCountForTesting(), 3u);
}

TEST_F(ChannelOperations, AChannelTheListLacksIsRefusedWithoutUsingUpAHandle) {
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 9), QXER_NOT_AVAILABLE);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 1), QXER_NOT_AVAILABLE);  // no spooler here
    // Getting 1 here proves that the two refused opens did not move the handle counter.
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    EXPECT_EQ(api_->ChannelCountForTesting(), 1u);
}

TEST_F(ChannelOperations, FailuresBeforeTheTableLeaveNothingBehind) {
    struct Case {
        const char* name;
        const char* fault;  // simulator fault, or null
        uint32_t nameType;
        const char* printer;
        int32_t expected;
        const char* trace;  // expected trace line, or null
    };
    const Case cases[] = {
        {"unknown printer: the resolver refuses it", nullptr, kByPort,
         "NOPORT9:", QXER_NOT_AVAILABLE, "in APITOpenChannel GetAvailableChannel error"},
        {"a name type that has no conversion", nullptr, 7, kLaser, QXER_PRINTER,
         "in APITOpenChannel GetAvailableChannel error"},
        {"channel list does not decode", "MSG_GET_AVAILABLE_CHANNEL malformed", kByPort, kLaser,
         QXER_COMMUNICATION, "in APITOpenChannel GetAvailableChannel error"},
        {"channel list answer of another type", "MSG_GET_AVAILABLE_CHANNEL wrongtype", kByPort,
         kLaser, QXER_COMMUNICATION, "in APITOpenChannel GetAvailableChannel error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared at the start of each round, because a fault left over from the
        // previous case would hide the result this one is about.
        ASSERT_TRUE(sim_.ClearFaults());
        if (c.fault != nullptr) {
            ASSERT_TRUE(sim_.SetFault(c.fault));
        }
        TraceCapture trace;
        EXPECT_EQ(api_->APITOpenChannel(c.nameType, c.printer, 2), c.expected);
        if (c.trace != nullptr) {
            EXPECT_EQ(trace.Count(c.trace), 1);
        }
        EXPECT_EQ(api_->ChannelCountForTesting(), 0u);
    }
    ASSERT_TRUE(sim_.ClearFaults());
    // A failed resolution after a cached list leaves nothing either.
    int32_t length = 64;
    uint8_t list[64];
    // Puts the laser's list into the cache, so the open below gets past the listing and meets the
    // failing resolver. This is a different point of failure from those in the table.
    ASSERT_GT(api_->APIGetAvailableChannel(kByPort, kLaser, list, &length), 0);
    ASSERT_TRUE(sim_.SetFault("MSG_RESOLVE_PRINTER result=-1"));
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), QXER_NOT_AVAILABLE);
    ASSERT_TRUE(sim_.ClearFaults());
    // The first handle is still 1, so none of the failed opens above used one up.
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
}

TEST_F(ChannelOperations, ArgumentsAndInitialisationAreCheckedFirst) {
    EXPECT_EQ(api_->APITOpenChannel(kByPort, nullptr, 2), QXER_PARAMETER);
    const uint8_t data[] = {1};
    // Handle 1 is not open here, so QXER_PARAMETER rather than QXER_HANDLE shows that the data and
    // its length are checked before the handle is looked up.
    EXPECT_EQ(api_->APISend(1, nullptr, 1), QXER_PARAMETER);
    EXPECT_EQ(api_->APISend(1, data, 0), QXER_PARAMETER);
    EXPECT_EQ(api_->APISend(1, data, -1), QXER_PARAMETER);
    EXPECT_EQ(api_->APISend(1, data, 1), QXER_HANDLE);
    int32_t handle = api_->APITOpenChannel(kByPort, kLaser, 2);
    ASSERT_EQ(handle, 1);

    // Released: every channel is closed, and nothing works until the next
    // initialise.
    ASSERT_EQ(api_->APIRelease(), 0);
    EXPECT_EQ(api_->ChannelCountForTesting(), 0u);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APICloseChannel(handle), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APISend(handle, data, 1), QXER_NOT_INITIALIZED);
    // The same call with a valid printer gave QXER_NOT_INITIALIZED three lines up, so arguments
    // are checked even before initialisation. The full order is arguments, initialisation, handle.
    EXPECT_EQ(api_->APITOpenChannel(kByPort, nullptr, 2), QXER_PARAMETER);
    ASSERT_EQ(api_->APIInitilaize(), 0);
    // Initialising again does not bring back channels from before the release; the old handle is
    // simply unknown.
    EXPECT_EQ(api_->APISend(handle, data, 1), QXER_HANDLE);
}

// --- The channel-list cache ---

TEST_F(ChannelOperations, WithoutACachedListTheOpenAsksForItFirst) {
    TraceCapture trace;
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    EXPECT_EQ(trace.Count("in APITOpenChannel Calling APIAvailableChannel..."), 1);
    EXPECT_EQ(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).size(), 1u);

    // The list the open fetched serves the next open.
    sim_.ClearRequests();
    trace.Mark();
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 3), 2);
    EXPECT_EQ(trace.Count("in APITOpenChannel use saved chanInfo..."), 1);
    EXPECT_TRUE(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).empty());
    // An ordinary channel is still resolved.
    EXPECT_EQ(RequestsOf(MSG_RESOLVE_PRINTER).size(), 1u);
}

TEST_F(ChannelOperations, ACachedListServesOpensForAMinute) {
    int32_t length = 64;
    uint8_t list[64];
    ASSERT_EQ(api_->APIGetAvailableChannel(kByPort, kLaser, list, &length), 2);
    sim_.ClearRequests();

    // The clock is not frozen, so real time is added to these 59000 ms. That leaves about one
    // second for the open before the list reaches 60000 ms.
    AdvanceTickForTesting(59000);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 1);
    EXPECT_TRUE(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).empty());

    AdvanceTickForTesting(1001);  // 60001 ms after the listing
    TraceCapture trace;
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), 2);
    EXPECT_EQ(trace.Count("in APITOpenChannel Calling APIAvailableChannel..."), 1);
    // The open at 59 seconds used the list but did not renew its age; otherwise the list would be
    // only about a second old here and nothing would be asked.
    EXPECT_EQ(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).size(), 1u);
}

TEST_F(ChannelOperations, TheOpenTakesACachedListAtItsRealLength) {
    // The wanted channel is the last entry, so a list cut short would miss it.
    auto listOf = [](int entries) {
        std::vector<QXCHANNELINFO> list(entries);
        // Numbers the entries from 100 upwards and then turns the last one into channel 2. With
        // 500 entries the numbers run up to 598, and channel 99, which is asked for below, is in
        // none of the lists.
        for (int i = 0; i < entries; ++i) list[i] = QXCHANNELINFO{100u + i, 0x0007, 0};
        list.back().chan = 2;
        return list;
    };
    int32_t expectedHandle = 1;
    // 20 and 21 entries lie on either side of the open's first guess of twenty, 1 is the smallest
    // list, and 64 and 500 are far beyond the guess. At 8 bytes an entry, 500 make 4000 bytes.
    for (int entries : {1, 20, 21, 64, 500}) {
        SCOPED_TRACE(entries);
        const std::vector<QXCHANNELINFO> list = listOf(entries);
        // Stores the list directly in the cache under the name type and name that the open uses,
        // so a list of any length can be tried without the simulator offering it.
        ASSERT_TRUE(api_->ChannelListBuffer().Store(
            kByPort, kLaser, reinterpret_cast<const uint8_t*>(list.data()),
            static_cast<int32_t>(list.size() * sizeof(QXCHANNELINFO))));
        sim_.ClearRequests();
        TraceCapture trace;
        // The channels stay open from round to round and the refused open of channel 99 uses no
        // handle, so the five rounds get 1 to 5.
        EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 2), expectedHandle++);
        EXPECT_EQ(trace.Count("in APITOpenChannel use saved chanInfo..."), 1);
        EXPECT_EQ(trace.Count("in APITOpenChannel Getting chaninfo from buffer error"), 0);
        EXPECT_TRUE(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).empty());
        // A channel that is not in the long list is still refused.
        EXPECT_EQ(api_->APITOpenChannel(kByPort, kLaser, 99), QXER_NOT_AVAILABLE);
    }
}

// A printer that offers more channels than an open's first guess of twenty
// entries: the listing the open asks for, and the cached list after it,
// are taken at their real length.
class WideChannelPrinter : public ChannelOperations {
  protected:
    // 24 entries take 192 bytes, while a buffer for twenty holds 160, so the first listing cannot
    // fit the open's first guess.
    static constexpr int kChannels = 24;
    static constexpr const char* kPort = "USB024";
    WideChannelPrinter() : ChannelOperations(Config()) {}
    // Static because it is called to build the argument of the base class constructor, before any
    // part of this object exists. The channels are numbered 10 to 33.
    static std::string Config() {
        std::string channels;
        for (int i = 0; i < kChannels; ++i) {
            if (i > 0) channels += ", ";
            channels += "{ \"chan\": " + std::to_string(10 + i) + ", \"mode\": 7 }";
        }
        return std::string(R"({ "printers": [ { "name": "VARNO Wide 24", "port": ")") + kPort +
               R"(", "provider": "ProvWide", "providerPrinter": "WIDE24", "channels": [ )" +
               channels + R"( ], "send": "none" } ] })";
    }
};

TEST_F(WideChannelPrinter, EveryChannelOpensWithOrWithoutACachedList) {
    // Channel 33, the final entry of the list. It would be missing if only the first twenty
    // entries, 10 to 29, were looked at.
    const uint32_t last = 10 + kChannels - 1;
    TraceCapture trace;
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kPort, last), 1);  // nothing cached yet
    EXPECT_EQ(trace.Count("in APITOpenChannel Calling APIAvailableChannel..."), 1);
    EXPECT_EQ(trace.Count("in APITOpenChannel GetAvailableChannel error"), 0);
    EXPECT_EQ(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).size(), 1u);

    trace.Mark();
    sim_.ClearRequests();
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kPort, 10), 2);
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kPort, last - 1), 3);
    EXPECT_EQ(trace.Count("in APITOpenChannel use saved chanInfo..."), 2);
    EXPECT_TRUE(RequestsOf(MSG_GET_AVAILABLE_CHANNEL).empty());
    EXPECT_EQ(api_->APITOpenChannel(kByPort, kPort, last + 1), QXER_NOT_AVAILABLE);

    // The listing itself still follows the size protocol.
    int32_t length = 8;
    // Room for one entry of 8 bytes. The call must refuse and write the size it needs, 24 * 8 =
    // 192, into length.
    QXCHANNELINFO one[1];
    EXPECT_EQ(
        api_->APIGetAvailableChannel(kByPort, kPort, reinterpret_cast<uint8_t*>(one), &length),
        QXER_BUFFER_SIZE);
    EXPECT_EQ(length, kChannels * 8);
}

// --- Send ---

TEST_F(ChannelOperations, ASendIsOneMsgSendWithTheBytesAsBuilt) {
    int32_t handle = api_->APITOpenChannel(kByPort, kNetwork, 2);
    ASSERT_EQ(handle, 1);
    sim_.ClearRequests();
    // Includes a zero byte and 0xFF, so a send that treated the data as text or stopped at a zero
    // would show up in the comparison.
    const std::vector<uint8_t> data = {0x1B, 0x00, 0xFF, 'A'};
    EXPECT_EQ(Send(handle, data), 4);
    EXPECT_EQ(Send(handle, {0x42}), 1);

    std::vector<Simulator::Request> sends = RequestsOf(MSG_SEND);
    ASSERT_EQ(sends.size(), 2u);
    std::vector<uint8_t> expected;
    // Four 4-byte fields fill offsets 0 to 15. The data starts at offset 16, and the provider's
    // printer name follows it directly with a closing zero and no padding.
    PutInt(&expected, MSG_SEND);
    PutInt(&expected, 1);  // channel handle
    PutInt(&expected, 2);  // channel number
    PutInt(&expected, 4);  // data length
    expected.insert(expected.end(), data.begin(), data.end());
    const std::string printer = Simulator::kNetworkProviderPrinter;
    expected.insert(expected.end(), printer.begin(), printer.end());
    expected.push_back(0);
    EXPECT_EQ(sends[0].bytes, expected);
    EXPECT_EQ(sends[0].receiver, Simulator::kNetworkProvider);
    EXPECT_EQ(sends[0].kind, static_cast<uint32_t>(PACKET_REQUEST));
    // 16 bytes of fields and 1 byte of data make the 17; the other 1 is the zero after the printer
    // name.
    EXPECT_EQ(sends[1].bytes.size(), 17u + 1 + printer.size());
    EXPECT_EQ(sends[1].bytes[12], 1);  // data length field of the 1-byte send
    EXPECT_EQ(sends[1].bytes[16], 0x42);
    // A send relies on what the open resolved: two sends make exactly two requests, with no
    // further resolving or listing.
    EXPECT_EQ(sim_.Requests().size(), 2u);  // nothing else was asked
}

TEST_F(ChannelOperations, AChannelWithoutTheSendBitSendsNothing) {
    int32_t handle = api_->APITOpenChannel(kByPort, kLaser, 3);  // mode 0x0004
    ASSERT_EQ(handle, 1);
    sim_.ClearRequests();
    // Mode 0x0004 is enough to open the channel but not to send on it. The refusal happens before
    // any request goes out, as the empty request list shows.
    EXPECT_EQ(Send(handle, {1, 2, 3}), QXER_NOT_AVAILABLE);
    EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(ChannelOperations, TheAnswerIsMappedByItsSign) {
    struct Case {
        const char* fault;
        int32_t expected;
        const char* trace;
    };
    // Each case sends 3 bytes. An answer of zero or more yields that 3, so result=1 is also
    // reported as 3; -1 and -16 both become QXER_NOT_AVAILABLE. An answer that is missing or
    // cannot be decoded is QXER_COMMUNICATION.
    const Case cases[] = {
        {nullptr, 3, nullptr},
        {"MSG_SEND result=1", 3, nullptr},  // the printer's count is not reported
        {"MSG_SEND result=-1", QXER_NOT_AVAILABLE, nullptr},
        {"MSG_SEND result=-16", QXER_NOT_AVAILABLE, nullptr},
        {"MSG_SEND wrongtype", QXER_COMMUNICATION, "in APISend decode error"},
        {"MSG_SEND malformed", QXER_COMMUNICATION, "in APISend decode error"},
        {"MSG_SEND drop", QXER_COMMUNICATION, "in APISend Req&Recv error=-94"},
    };
    // One channel serves all cases, so a failed send must leave its handle open; otherwise the
    // next case would end with QXER_HANDLE.
    int32_t handle = api_->APITOpenChannel(kByPort, kNetwork, 2);
    ASSERT_EQ(handle, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault != nullptr ? c.fault : "no fault");
        ASSERT_TRUE(sim_.ClearFaults());
        if (c.fault != nullptr) {
            ASSERT_TRUE(sim_.SetFault(c.fault));
        }
        TraceCapture trace;
        EXPECT_EQ(Send(handle, {7, 8, 9}), c.expected);
        if (c.trace != nullptr) {
            EXPECT_EQ(trace.Count(c.trace), 1);
        }
    }
}

TEST_F(ChannelOperations, ClosingWhileASendWaitsDoesNotDisturbTheSend) {
    int32_t handle = api_->APITOpenChannel(kByPort, kNetwork, 2);
    ASSERT_EQ(handle, 1);
    ASSERT_TRUE(sim_.SetFault("MSG_SEND delay=400"));
    int32_t sent = 0;
    // The thread writes sent without a lock, so the test may read it only after the join.
    std::thread sender([&] { sent = Send(handle, {1, 2, 3, 4, 5}); });
    // The request is with the simulator, its answer not yet back.
    ASSERT_TRUE(sim_.WaitForRequests(MSG_SEND, 1, 5000));
    // Falls within the 400 ms for which the answer is held back. The handle disappears from the
    // table at once, while the send in progress still completes with its 5 bytes.
    EXPECT_EQ(api_->APICloseChannel(handle), 0);
    EXPECT_FALSE(api_->FindChannel(handle));
    sender.join();
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(Send(handle, {1}), QXER_HANDLE);
}

// --- Closing with queued data ---

// A MSG_RECEIVE_DATA of this many bytes arrives as one heap block of the
// transport header, the 12-byte notification head and the data.
constexpr size_t kPushedBytes = 3333;
// BlockCounter matches on the exact size, so this must equal the whole block and not just the
// data: the header size plus 12 plus 3333. The unusual length keeps unrelated blocks out of the
// count.
constexpr size_t kPushedBlock = kTransportHeaderSize + 12 + kPushedBytes;

// A message-only window that counts QXM_RECEIVE, read on the test thread.
class ReceiveWindow {
  public:
    // Posted messages go to the queue of the thread that creates the window, so WaitFor has to run
    // on that same thread.
    ReceiveWindow() {
        m_hwnd = ::CreateWindowExA(0, "STATIC", "receive", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   nullptr, nullptr);
    }
    ~ReceiveWindow() { ::DestroyWindow(m_hwnd); }
    HWND Get() const { return m_hwnd; }
    // Returns true iff `count` messages came within timeoutMs.
    bool WaitFor(int count, DWORD timeoutMs) {
        // The unsigned difference stays right when the tick counter wraps during the wait.
        DWORD start = ::GetTickCount();
        while (m_count < count && ::GetTickCount() - start < timeoutMs) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_POSTMESSAGE);
            // Removes the messages only; the items themselves stay in the channel's queue. m_count
            // is never reset, so count means the total since the window was created.
            MSG m;
            while (::PeekMessageA(&m, m_hwnd, QXM_RECEIVE, QXM_RECEIVE, PM_REMOVE)) ++m_count;
        }
        return m_count >= count;
    }

  private:
    HWND m_hwnd = nullptr;
    int m_count = 0;
};

TEST_F(ChannelOperations, ClosingReleasesThePacketsOfQueuedData) {
    int32_t handle = api_->APITOpenChannel(kByPort, kNetwork, 2);
    ASSERT_EQ(handle, 1);
    ReceiveWindow window;
    HWND hwnd = window.Get();
    ASSERT_EQ(api_->APISetOption(handle, QXOPT_RECEIVE_WINDOW, &hwnd), 0);
    // Must come before PushData, because the simulator can push only to a handle whose owner it
    // has seen in a request.
    ASSERT_EQ(Send(handle, {0}), 1);  // the simulator learns where the handle lives

    BlockCounter::Arm(kPushedBlock);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sim_.PushData(handle, std::vector<uint8_t>(kPushedBytes, uint8_t('a' + i))));
    // A message is posted for each queued item, so three messages mean that all three packets have
    // arrived and can be counted.
    ASSERT_TRUE(window.WaitFor(3, 5000));
    EXPECT_EQ(BlockCounter::Allocated(), 3);
    EXPECT_EQ(BlockCounter::Live(), 3);  // queued, not copied

    EXPECT_EQ(api_->APICloseChannel(handle), 0);
    // Closing frees each of the three blocks: 3 allocated less 3 freed leaves none live.
    EXPECT_EQ(BlockCounter::Freed(), 3);
    EXPECT_EQ(BlockCounter::Live(), 0);
    BlockCounter::Disarm();
}

TEST_F(ChannelOperations, ReleasingTheConnectionClosesEveryChannel) {
    // Declared before the printer, so the printer is removed from the spooler before the directory
    // that holds its output file goes.
    TempDirectory dir;
    const std::string port = dir.File("release.prn");
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add(Simulator::kLaserName, port));

    ASSERT_EQ(api_->APITOpenChannel(kByPort, kNetwork, 2), 1);
    ASSERT_EQ(api_->APITOpenChannel(kByWindowsName, Simulator::kLaserName, 1), 2);
    // Leaves a gap, so the open handles are 1, 2 and 5. A release that only walked from 1 up to
    // the number of channels would miss 5.
    api_->SetLastHandleForTesting(4);
    ASSERT_EQ(api_->APITOpenChannel(kByPort, kNetwork, 2), 5);
    ReceiveWindow window;
    HWND hwnd = window.Get();
    ASSERT_EQ(api_->APISetOption(5, QXOPT_RECEIVE_WINDOW, &hwnd), 0);
    ASSERT_EQ(Send(5, {0}), 1);
    ASSERT_EQ(Send(2, {'j', 'o', 'b'}), 3);
    BlockCounter::Arm(kPushedBlock);
    ASSERT_TRUE(sim_.PushData(5, std::vector<uint8_t>(kPushedBytes, 'x')));
    ASSERT_TRUE(window.WaitFor(1, 5000));

    ASSERT_EQ(api_->APIRelease(), 0);
    // Keeps TearDown from releasing a second time.
    api_ = nullptr;  // released already
    EXPECT_EQ(RUVazav::GetApiInstance()->ChannelCountForTesting(), 0u);
    for (int32_t handle : {1, 2, 5}) EXPECT_FALSE(RUVazav::GetApiInstance()->FindChannel(handle));
    EXPECT_EQ(BlockCounter::Live(), 0);  // the queued packet went
    // The three bytes are in the port's file, so the release also ended the open spool job.
    EXPECT_EQ(test::ReadFileBytes(port), (std::vector<uint8_t>{'j', 'o', 'b'}));  // job ended
    BlockCounter::Disarm();
}

TEST_F(ChannelOperations, ReleasingClosesEveryChannelAlsoWhenTheReleaseCannotBeBuilt) {
    struct Case {
        const char* name;
        bool requestFails;  // no memory for the 4-byte release request
        int releases;       // MSG_RELEASE requests sent
    };
    const Case cases[] = {
        {"release request sent", false, 1},
        {"release request cannot be built", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp initialised the API for the first case; the second follows an APIRelease and has
        // to initialise again.
        if (!api_->IsInitialized()) {
            ASSERT_EQ(api_->APIInitilaize(), 0);
        }
        const int32_t first = api_->APITOpenChannel(kByPort, kNetwork, 2);
        ASSERT_GT(first, 0);
        ASSERT_GT(api_->APITOpenChannel(kByPort, kLaser, 2), 0);
        // Fills the device ID cache so that the zero count after the release means something. The
        // opens above have already filled the channel-list cache.
        ASSERT_TRUE(api_->DeviceIdBuffer().Store(kByPort, kLaser,
                                                 reinterpret_cast<const uint8_t*>("ID"), 2));
        ReceiveWindow window;
        HWND hwnd = window.Get();
        ASSERT_EQ(api_->APISetOption(first, QXOPT_RECEIVE_WINDOW, &hwnd), 0);
        ASSERT_EQ(Send(first, {0}), 1);
        BlockCounter::Arm(kPushedBlock);
        ASSERT_TRUE(sim_.PushData(first, std::vector<uint8_t>(kPushedBytes, 'x')));
        ASSERT_TRUE(window.WaitFor(1, 5000));
        sim_.ClearRequests();

        TraceCapture trace;
        // Set immediately before the release, because the next 4-byte allocation uses up the
        // single failure, whatever it is for.
        if (c.requestFails) BlockCounter::FailNext(4);
        EXPECT_EQ(api_->APIRelease(), 0);
        // Confirms that the failure struck the release request itself. Without this the checks
        // below could pass although the second case never took its intended path.
        ASSERT_EQ(trace.Count("in APIRelease encode error"), c.requestFails ? 1 : 0);
        EXPECT_EQ(trace.Count("in RUVazav::ReleaseAPIResources"), 1);
        EXPECT_FALSE(api_->IsInitialized());
        EXPECT_EQ(api_->ChannelCountForTesting(), 0u);
        EXPECT_FALSE(api_->FindChannel(first));
        EXPECT_EQ(BlockCounter::Live(), 0) << "the queued packet went";
        EXPECT_EQ(api_->DeviceIdBuffer().Count(), 0u);
        EXPECT_EQ(api_->ChannelListBuffer().Count(), 0u);
        if (c.releases > 0) {
            // Waits because the request may reach the simulator only after APIRelease has
            // returned.
            EXPECT_TRUE(sim_.WaitForRequests(MSG_RELEASE, c.releases, 5000));
        } else {
            ::Sleep(100);  // room for a request that should not come
            EXPECT_EQ(sim_.CountRequests(MSG_RELEASE), 0);
        }
        BlockCounter::Disarm();
    }
}

// --- The spool channel ---

class SpoolChannelOperations : public ChannelOperations {
  protected:
    void SetUp() override {
        // The printer must be known to the spooler before the base SetUp starts the simulator and
        // initialises the API.
        m_port = m_dir.File("laser.prn");
        ASSERT_TRUE(m_printer.Add(Simulator::kLaserName, m_port));
        ChannelOperations::SetUp();
    }
    // The laser's channel list, with the spool channel last.
    void ListLaser() {
        int32_t length = 64;
        uint8_t list[64];
        // 64 bytes hold eight entries. The laser has its own channels 2 and 3 plus the spool
        // channel, so the third entry starts at byte 16. A failed ASSERT here ends only this
        // helper, and the test body goes on.
        ASSERT_EQ(
            api_->APIGetAvailableChannel(kByWindowsName, Simulator::kLaserName, list, &length), 3);
        uint32_t chan;
        std::memcpy(&chan, list + 16, 4);
        ASSERT_EQ(chan, 1u);
    }
    int32_t OpenSpool() { return api_->APITOpenChannel(kByWindowsName, Simulator::kLaserName, 1); }

    // Declared before m_printer, so the directory outlives the printer that writes into it.
    TempDirectory m_dir;
    std::string m_port;
    SpoolerPrinter m_printer;
};

TEST_F(SpoolChannelOperations, TwoSendsFormOneRawJobOfSixBytesInOrder) {
    ListLaser();
    sim_.ClearRequests();
    TraceCapture trace;
    int32_t handle = OpenSpool();
    ASSERT_EQ(handle, 1);
    // Straight after the listing: nothing asked of the core service at all.
    EXPECT_EQ(trace.Count("in APITOpenChannel use saved chanInfo..."), 1);
    EXPECT_TRUE(sim_.Requests().empty());
    // The job is already queued before the first send; it is the open that starts it.
    EXPECT_EQ(test::QueuedJobs(Simulator::kLaserName), std::vector<std::string>{"QX_JOBDATA"});

    EXPECT_EQ(Send(handle, {'A', 0x00, 'B'}), 3);
    EXPECT_EQ(Send(handle, {0xFF, '\r', '\n'}), 3);
    EXPECT_EQ(trace.Count("in WriteSpoolChannel WritePrinter=1 OkByte:3 error:0"), 2);
    EXPECT_TRUE(sim_.Requests().empty());  // spool data never goes to the core service
    EXPECT_EQ(api_->APICloseChannel(handle), 0);

    // The zero byte, 0xFF and the line ending come through unchanged, in the order of the two
    // sends.
    EXPECT_EQ(test::ReadFileBytes(m_port),
              (std::vector<uint8_t>{'A', 0x00, 'B', 0xFF, '\r', '\n'}));
    EXPECT_TRUE(test::QueuedJobs(Simulator::kLaserName).empty());
}

TEST_F(SpoolChannelOperations, AJobThatCannotStartStillOpensAndItsSendsFail) {
    ListLaser();
    // Stays in scope until the test ends, so spool files are blocked for the open as well as for
    // the sends and the close.
    test::BlockedSpoolFiles blocked;
    ASSERT_TRUE(blocked.Blocked());
    TraceCapture trace;
    int32_t handle = OpenSpool();
    ASSERT_EQ(handle, 1);
    // Compares only the start of the line, which leaves the error number open.
    EXPECT_EQ(trace.CountPrefix(std::string("in OpenSpoolChannel StartDocPrinter(") +
                                Simulator::kLaserName + ") error="),
              1);
    // The caller learns of the failed start here and not at the open, which returned a normal
    // handle. Each send fails in the same way, and nothing reaches the port.
    EXPECT_EQ(Send(handle, {1, 2, 3}), QXER_PRINTER);
    EXPECT_EQ(Send(handle, {4}), QXER_PRINTER);
    trace.Mark();
    EXPECT_EQ(api_->APICloseChannel(handle), 0);
    EXPECT_TRUE(trace.TextsFrom("ZIrovuChannel").empty());  // no spooler call at close
    EXPECT_TRUE(test::ReadFileBytes(m_port).empty());
}

TEST_F(SpoolChannelOperations, APrinterTheSpoolerNoLongerKnowsStillOpens) {
    ListLaser();
    // The cached list still offers channel 1, so the open passes the list check and fails only at
    // OpenPrinter. Its result is a handle all the same.
    m_printer.Remove();  // listed a moment ago, gone now
    TraceCapture trace;
    int32_t handle = OpenSpool();
    ASSERT_EQ(handle, 1);
    EXPECT_EQ(trace.CountPrefix(std::string("in OpenSpoolChannel OpenPrinter(") +
                                Simulator::kLaserName + ") error="),
              1);
    EXPECT_EQ(Send(handle, {1, 2, 3}), QXER_PRINTER);
    EXPECT_EQ(api_->APICloseChannel(handle), 0);
}

TEST_F(SpoolChannelOperations, EachOpenOfTheSpoolChannelIsAJobOfItsOwn) {
    ListLaser();
    int32_t first = OpenSpool();
    int32_t second = OpenSpool();
    ASSERT_EQ(first, 1);
    ASSERT_EQ(second, 2);
    EXPECT_EQ(test::QueuedJobs(Simulator::kLaserName).size(), 2u);
    EXPECT_EQ(Send(first, {'1'}), 1);
    EXPECT_EQ(api_->APICloseChannel(first), 0);
    // Closing the first channel finishes its job while the second is still open, so the file
    // already holds the first job's byte.
    EXPECT_EQ(test::ReadFileBytes(m_port), std::vector<uint8_t>{'1'});
    EXPECT_EQ(Send(second, {'2', '2'}), 2);
    EXPECT_EQ(api_->APICloseChannel(second), 0);
    // The file holds only the second job's bytes and not 1, 2, 2, because the new job replaced the
    // earlier output.
    EXPECT_EQ(test::ReadFileBytes(m_port), (std::vector<uint8_t>{'2', '2'}));  // a new job
}

}  // namespace
}  // namespace zirovu
