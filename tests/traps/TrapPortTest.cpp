// Trap ports and trap data against the core-service simulator: the exact
// requests to the trap module "TCM", the records kept when the buffer was
// too small, the mapping of the module's statuses, and trap notifications
// stored per type, announced to the trap window and taken oldest first
// within the count and age limits of the configuration.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CPeerPacketWriter.h"
#include "LibrarySession.h"
#include "MessageWindow.h"
#include "TickSource.h"
#include "TraceCapture.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

// Checks the library's trap calls from both ends: what the caller gets back and what the simulator
// received. TrapPortTest opens one channel to the laser port in SetUp, and its helpers register a
// type, set its window and take stored data on that channel. Tests plant a fault before the call
// it is meant for, and raise traps once the types they want stored are registered. Since
// notifications arrive in their own time, tests wait for the window message before taking data.
// Two derived fixtures change one registry limit each through AddSettings.
const char* const kLaser = Simulator::kLaserPort;  // ProvParallel, provider printer "LPT1:"
const char* const kTrapModuleKey = "SOFTWARE\\VARNO\\zIROVU\\vQXTCM";

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Names travel in fixed fields of 16 bytes: a 12-character name is followed by 4 zeros, an empty
// one is 16 zeros. The whole name is copied, so it may have at most 16 characters.
void PutName(std::vector<uint8_t>* out, const std::string& name) {
    std::vector<uint8_t> field(16, 0);
    std::memcpy(field.data(), name.data(), name.size());
    out->insert(out->end(), field.begin(), field.end());
}

class TrapPortTest : public LibraryAgainstSimulator {
  protected:
    void SetUp() override {
        LibraryAgainstSimulator::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only; without this
        // check the next line would go on with a library that may not be running.
        if (HasFatalFailure()) return;
        h_ = Open(kLaser, 2);
        ASSERT_GT(h_, 0);
        for (size_t i = 0; i < sizeof(settings_); ++i)
            settings_[i] = static_cast<uint8_t>(0xA0 + i);
    }

    int32_t Register(int32_t type) { return api_->APISetTrapPort(h_, type, settings_); }

    // The trap type doubles as the option number. A type that is not registered refuses the
    // window, so tests also call this with nullptr as a probe: 0 means registered,
    // QXER_TRAP_NOT_REGISTERED means not.
    int32_t SetTrapWindow(int32_t type, HWND window) {
        QXTRAPWINDOWSETTING setting{1, window};
        return api_->APISetOption(h_, type, &setting);
    }

    // Matches the receiver as well as the type, so a request sent to another module is not found.
    // The order of the simulator's record is kept.
    std::vector<Simulator::Request> SentTo(const std::string& receiver, uint32_t type) {
        std::vector<Simulator::Request> found;
        for (const Simulator::Request& r : sim_.Requests()) {
            if (r.receiver == receiver && r.type == type) found.push_back(r);
        }
        return found;
    }

    struct TrapData {
        int32_t rc = 0;
        int32_t length = 0;
        std::string data;
    };
    // Offers size bytes of a buffer one byte longer. The extra 0xEE reveals a write past the offer
    // and keeps the pointer valid when size is 0. Data stays empty unless rc is positive, so only
    // rc tells an empty notification from an error.
    TrapData Take(int32_t type, int32_t size) {
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1, 0xEE);
        TrapData t;
        t.length = size;
        t.rc = api_->APIGetTrapData(h_, type, buffer.data(), &t.length);
        if (t.rc > 0) t.data.assign(reinterpret_cast<const char*>(buffer.data()), t.rc);
        EXPECT_EQ(buffer[static_cast<size_t>(size)], 0xEE) << "written beyond the length";
        return t;
    }
    // Every stored notification of the type, oldest first.
    std::vector<std::string> TakeAll(int32_t type) {
        std::vector<std::string> all;
        // An empty notification has rc 0 and counts as an entry; the first negative code ends the
        // loop. The texts stored by these tests are far shorter than 256 bytes, so none is refused
        // for lack of room.
        for (TrapData t = Take(type, 256); t.rc >= 0; t = Take(type, 256)) all.push_back(t.data);
        return all;
    }

    int32_t h_ = 0;
    uint8_t settings_[QXTRAPPORT_SETTINGS_SIZE];
};

TEST_F(TrapPortTest, SetAndGetTrapPortSendExactlyTheseRequestsToTheTrapModule) {
    sim_.ClearRequests();
    ASSERT_EQ(Register(101), 0);
    std::vector<Simulator::Request> set = SentTo("TCM", MSG_SET_TRAP_PORT);
    ASSERT_EQ(set.size(), 1u);
    std::vector<uint8_t> expected;
    PutU32(&expected, MSG_SET_TRAP_PORT);
    PutU32(&expected, static_cast<uint32_t>(h_));
    PutName(&expected, Simulator::kLaserProvider);
    PutName(&expected, "");  // the second name
    PutU32(&expected, 101);
    PutU32(&expected, QXTRAPPORT_SETTINGS_SIZE);
    expected.insert(expected.end(), settings_, settings_ + sizeof(settings_));
    for (const char* c = Simulator::kLaserProviderPrinter; *c != 0; ++c) expected.push_back(*c);
    expected.push_back(0);
    // The fixed part is 4 + 4 bytes for message type and handle, 16 + 16 for the names, 4 + 4 for
    // trap type and settings size, 44 of settings and the closing zero: 93. "LPT1:" makes it 98.
    EXPECT_EQ(expected.size(), 93u + strlen(Simulator::kLaserProviderPrinter));
    EXPECT_EQ(set[0].bytes, expected);

    // Registered: its window can be set now.
    EXPECT_EQ(SetTrapWindow(101, nullptr), 0);

    uint8_t records[1000];
    int32_t length = sizeof(records);
    EXPECT_EQ(api_->APIGetTrapPort(h_, records, &length), 1);
    EXPECT_EQ(length, QXTRAPPORT_RECORD_SIZE);
    std::vector<Simulator::Request> get = SentTo("TCM", MSG_GET_TRAP_PORT);
    ASSERT_EQ(get.size(), 1u);
    // The listing carries no second name and no trap type: 4 + 4 + 16 bytes, then the printer name
    // and its zero, 30 bytes for "LPT1:".
    expected.clear();
    PutU32(&expected, MSG_GET_TRAP_PORT);
    PutU32(&expected, static_cast<uint32_t>(h_));
    PutName(&expected, Simulator::kLaserProvider);
    for (const char* c = Simulator::kLaserProviderPrinter; *c != 0; ++c) expected.push_back(*c);
    expected.push_back(0);
    EXPECT_EQ(get[0].bytes, expected);
}

// The return value counts records while the length counts bytes: two records of 97 bytes make 194,
// the second starting at offset 97. What follows each text must be zero.
TEST_F(TrapPortTest, ConfiguredRecordsComeBackToBack) {
    int32_t network = Open(Simulator::kNetworkPort, 2);
    ASSERT_GT(network, 0);
    std::vector<uint8_t> records(1000, 0xEE);
    int32_t length = static_cast<int32_t>(records.size());
    EXPECT_EQ(api_->APIGetTrapPort(network, records.data(), &length), 2);
    EXPECT_EQ(length, 194);
    std::vector<uint8_t> expected(194, 0);
    std::memcpy(expected.data(), "PORT161 public", 14);
    std::memcpy(expected.data() + 97, "PORT162 private", 15);
    EXPECT_EQ(std::vector<uint8_t>(records.begin(), records.begin() + 194), expected);
    EXPECT_EQ(records[194], 0xEE);
}

TEST_F(TrapPortTest, RecordsThatDidNotFitAreServedOnceWithoutAskingAgain) {
    for (int32_t type : {101, 102, 103}) ASSERT_EQ(Register(type), 0);
    sim_.ClearRequests();

    std::vector<uint8_t> buffer(400, 0xEE);
    // Three records need 3 * 97 = 291 bytes, so an offer of 200 is refused with nothing copied and
    // 291 written back. The buffer really has 400 bytes, which lets the retry use it with the
    // length just returned.
    int32_t length = 200;
    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer.data(), &length), QXER_BUFFER_SIZE);
    EXPECT_EQ(length, 291);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(sim_.CountRequests(MSG_GET_TRAP_PORT), 1);

    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer.data(), &length), 3);
    EXPECT_EQ(length, 291);
    EXPECT_EQ(sim_.CountRequests(MSG_GET_TRAP_PORT), 1) << "served from the kept records";
    std::vector<uint8_t> kept(buffer.begin(), buffer.begin() + 291);
    EXPECT_EQ(buffer[291], 0xEE);

    // Handing out the kept records also discards them, so this call has to send a second request.
    // Its records must equal the kept ones byte for byte.
    std::vector<uint8_t> again(400, 0xEE);
    EXPECT_EQ(api_->APIGetTrapPort(h_, again.data(), &length), 3);
    EXPECT_EQ(sim_.CountRequests(MSG_GET_TRAP_PORT), 2) << "the kept records were handed out";
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + 291), kept);
    // Each record names its trap type first, in the order registered.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kept[static_cast<size_t>(i) * 97], 101 + i);
}

TEST_F(TrapPortTest, KeptRecordsAreAllThatTheCountVouchesFor) {
    // Answers of three records whose total states another size: the caller
    // is told the larger of the two and then gets every record the count
    // and the bytes carried vouch for.
    struct Case {
        const char* name;
        int32_t total;    // the answer's result
        int32_t offered;  // the caller's first length
        int32_t told;     // the length the first call writes back
    };
    // The length told is the larger of the total and 3 * 97 = 291: totals of 97 and 1 give 291, a
    // total of 388 gives 388. The last case offers 300, enough for the three records, and is still
    // refused because 300 is below 388.
    const Case cases[] = {
        {"total of one record", 97, 200, 291},
        {"total of one byte", 1, 200, 291},
        {"total of four records", 388, 300, 388},
    };
    uint8_t records[3 * QXTRAPPORT_RECORD_SIZE];
    // In steps of 7, the same position one record further on differs by 97 * 7 = 679, which is 167
    // modulo 256, so swapped or repeated records are noticed.
    for (size_t i = 0; i < sizeof(records); ++i) records[i] = static_cast<uint8_t>(i * 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPeerPacketWriter w;
        ASSERT_TRUE(w.BuildGetTrapPortAnswer(records, 3));
        std::vector<uint8_t> answer(w.Buffer(), w.Buffer() + w.Length());
        // Overwrites only the result, bytes 4 to 7 after the message type, low byte first: 388
        // goes in as 84 01 00 00. The count and the records stay as built.
        for (int i = 0; i < 4; ++i) answer[4 + i] = static_cast<uint8_t>(c.total >> (8 * i));
        std::string fault = "MSG_GET_TRAP_PORT times=1 answer=";
        for (uint8_t b : answer) {
            char hex[3];
            std::snprintf(hex, sizeof(hex), "%02X", b);
            fault += hex;
        }
        ASSERT_TRUE(sim_.SetFault(fault));
        sim_.ClearRequests();

        std::vector<uint8_t> buffer(400, 0xEE);
        int32_t length = c.offered;
        EXPECT_EQ(api_->APIGetTrapPort(h_, buffer.data(), &length), QXER_BUFFER_SIZE);
        EXPECT_EQ(length, c.told);
        EXPECT_EQ(api_->APIGetTrapPort(h_, buffer.data(), &length), 3);
        EXPECT_EQ(length, c.told) << "the length is left as the caller gave it";
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 291),
                  std::vector<uint8_t>(records, records + sizeof(records)));
        // Even where the retry offers 388 bytes, only the 291 of the three records are written.
        EXPECT_EQ(buffer[291], 0xEE);
        EXPECT_EQ(sim_.CountRequests(MSG_GET_TRAP_PORT), 1) << "served from the kept records";
    }
}

// Each case spends its times=1 fault on one registration and then probes the type, so 101 is still
// unregistered when the next case begins.
TEST_F(TrapPortTest, TrapModuleStatusesAreMappedAndLeaveTheTypeUnregistered) {
    struct Case {
        uint32_t status;
        int32_t rc;
    };
    // A listed status becomes a library code. Any other reaches the caller as the same 32 bits
    // read as a signed number, so 0xFFFFFFFF becomes -1.
    const Case cases[] = {
        {0xFF030002u, QXER_TIMEOUT},
        {0xFF200001u, QXER_TCM_01},
        {0xFF200002u, QXER_TCM_02},
        {0xFF200003u, QXER_TRAP_NOT_REGISTERED},
        {0xFF200006u, QXER_TCM_06},
        {0xFF200009u, QXER_TCM_09},
        {0xFF200010u, static_cast<int32_t>(0xFF200010u)},  // not listed: unchanged
        {0xFF200004u, static_cast<int32_t>(0xFF200004u)},
        {0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        char fault[64];
        std::snprintf(fault, sizeof(fault), "MSG_SET_TRAP_PORT times=1 result=0x%08lX",
                      static_cast<unsigned long>(c.status));
        ASSERT_TRUE(sim_.SetFault(fault));
        TraceCapture trace;
        EXPECT_EQ(Register(101), c.rc);
        char line[80];
        // The trace holds the status as received, before the mapping, in lower-case hex: ff200003
        // for the third case, whatever rc it expects.
        std::snprintf(line, sizeof(line), "RUVazav::GetQXAPIErrorCode - Received error %x from TCM",
                      static_cast<unsigned>(c.status));
        EXPECT_EQ(trace.Count(line), 1);
        EXPECT_EQ(SetTrapWindow(101, nullptr), QXER_TRAP_NOT_REGISTERED);
    }

    // The listing maps its statuses the same way; 0 is no records.
    ASSERT_TRUE(sim_.SetFault("MSG_GET_TRAP_PORT times=1 result=0xFF200001"));
    uint8_t buffer[100];
    int32_t length = sizeof(buffer);
    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer, &length), QXER_TCM_01);
    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer, &length), 0) << "nothing registered, no records";
    EXPECT_EQ(length, 100);

    // 0x0FF20010 is positive, so it only decodes in an answer of 12 bytes or
    // more: type 0x10060001, result 0x0FF20010, four bytes the library skips.
    ASSERT_TRUE(sim_.SetFault("MSG_SET_TRAP_PORT times=1 answer=010006101000F20F00000000"));
    {
        TraceCapture trace;
        EXPECT_EQ(Register(101), QXER_TCM_10);
        EXPECT_EQ(trace.Count("RUVazav::GetQXAPIErrorCode - Received error ff20010 from TCM"), 1);
        EXPECT_EQ(SetTrapWindow(101, nullptr), QXER_TRAP_NOT_REGISTERED);
    }
}

// Here an answer does arrive but cannot be decoded. "* times=2" covers the two requests of each
// case, one registration and one listing, and each bad answer leaves its own error line and one
// dump.
TEST_F(TrapPortTest, FailedExchangesWithTheTrapModule) {
    struct Case {
        const char* fault;
        const char* setLine;
        const char* getLine;
    };
    const Case cases[] = {
        {"* times=2 wrongtype", "in APISetTrapPort decode error", "in APIGetTrapPort decode error"},
        {"* times=2 malformed", "in APISetTrapPort decode error", "in APIGetTrapPort decode error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(sim_.SetFault(c.fault));
        TraceCapture trace;
        EXPECT_EQ(Register(101), QXER_COMMUNICATION);
        uint8_t buffer[100];
        int32_t length = sizeof(buffer);
        EXPECT_EQ(api_->APIGetTrapPort(h_, buffer, &length), QXER_COMMUNICATION);
        EXPECT_EQ(trace.Count(c.setLine), 1);
        EXPECT_EQ(trace.Count(c.getLine), 1);
        EXPECT_EQ(trace.CountPrefix("DUMP "), 2);
    }
    EXPECT_EQ(SetTrapWindow(101, nullptr), QXER_TRAP_NOT_REGISTERED);
}

TEST_F(TrapPortTest, ArgumentsAreCheckedInOrder) {
    uint8_t buffer[100];
    int32_t length = sizeof(buffer);
    // Handle 0 and type 5 are both wrong, and the handle is what gets reported, so it is checked
    // first. 104 and 100 lie just outside the accepted types 101 to 103.
    EXPECT_EQ(api_->APISetTrapPort(0, 5, settings_), QXER_HANDLE);
    EXPECT_EQ(api_->APISetTrapPort(h_, 104, settings_), QXER_PARAMETER);
    EXPECT_EQ(api_->APISetTrapPort(h_, 100, settings_), QXER_PARAMETER);
    EXPECT_EQ(api_->APISetTrapPort(h_, 101, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APISetTrapPort(4711, 101, settings_), QXER_HANDLE);
    EXPECT_EQ(api_->APIGetTrapPort(0, nullptr, nullptr), QXER_HANDLE);
    EXPECT_EQ(api_->APIGetTrapPort(h_, nullptr, &length), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapPort(4711, buffer, &length), QXER_HANDLE);

    TraceCapture trace;
    // APIGetTrapData has an order of its own: a null length is reported ahead of the handle, and
    // the handle ahead of the type and the buffer.
    EXPECT_EQ(api_->APIGetTrapData(0, 0, nullptr, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapData(0, 0, nullptr, &length), QXER_HANDLE);
    // The null length gives QXER_PARAMETER without a trace line. The two calls that follow, with a
    // good handle, write one line each, which makes the 2 counted below.
    EXPECT_EQ(trace.CountPrefix("RUVazav::APIGetTrapData - QXER_PARAMETER"), 0);
    EXPECT_EQ(api_->APIGetTrapData(h_, 0, buffer, &length), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapData(h_, 101, nullptr, &length), QXER_PARAMETER);
    char line[96];
    std::snprintf(line, sizeof(line),
                  "RUVazav::APIGetTrapData - QXER_PARAMETER:: a_nHandle =  %d  a_nTrapType = 0",
                  h_);
    EXPECT_EQ(trace.Count(line), 1);
    EXPECT_EQ(trace.CountPrefix("RUVazav::APIGetTrapData - QXER_PARAMETER"), 2);
    EXPECT_EQ(api_->APIGetTrapData(4711, 101, buffer, &length), QXER_HANDLE);
    EXPECT_EQ(sim_.CountRequests(MSG_SET_TRAP_PORT) + sim_.CountRequests(MSG_GET_TRAP_PORT), 0);
}

TEST_F(TrapPortTest, TrapsAreAnnouncedAndTakenOldestFirst) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    for (const char* text : {"first", "second", "0123456789abcdef"}) {
        ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes(text)));
    }
    // Taking before all three are announced could find too few. The messages carry the type and
    // the handle but not the data, which has to be fetched.
    std::vector<MSG> posted = window.WaitFor(QXM_TRAP, 3);
    ASSERT_EQ(posted.size(), 3u);
    for (const MSG& m : posted) {
        EXPECT_EQ(m.wParam, 101u);
        EXPECT_EQ(m.lParam, h_);
    }

    TrapData first = Take(101, 5);
    EXPECT_EQ(first.rc, 5);
    EXPECT_EQ(first.data, "first");
    EXPECT_EQ(first.length, 5) << "the length is not written on success";
    EXPECT_EQ(Take(101, 100).data, "second");
    // An offer that is too small reports the 16 bytes needed and leaves the notification stored,
    // so the next Take gets it whole.
    TrapData small = Take(101, 10);
    EXPECT_EQ(small.rc, QXER_BUFFER_SIZE);
    EXPECT_EQ(small.length, 16);
    TrapData fits = Take(101, 16);
    EXPECT_EQ(fits.rc, 16);
    EXPECT_EQ(fits.data, "0123456789abcdef");

    TrapData none = Take(101, 33);
    EXPECT_EQ(none.rc, QXER_NO_TRAP_DATA);
    EXPECT_EQ(none.length, 33);
    EXPECT_EQ(Take(102, 33).rc, QXER_NO_TRAP_DATA) << "a type never registered has no data";
}

TEST_F(TrapPortTest, TrapsWithoutWindowAreStoredAndUnregisteredOnesDropped) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(Register(102), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    // Enable 0: no window, whatever handle comes with it.
    QXTRAPWINDOWSETTING disabled{0, window.Get()};
    ASSERT_EQ(api_->APISetOption(h_, 102, &disabled), 0);

    TraceCapture trace;
    ASSERT_TRUE(sim_.RaiseTrap(h_, 103, Bytes("dropped")));
    ASSERT_TRUE(sim_.RaiseTrap(h_, 102, Bytes("quiet")));
    ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes("loud")));
    // Notifications are handled in arrival order: once the last one is
    // announced, the others have been handled.
    std::vector<MSG> posted = window.WaitFor(QXM_TRAP, 1);
    ASSERT_EQ(posted.size(), 1u);
    // Type 102 was given this same window with enable 0. Had that counted, its message would have
    // come ahead of the one for 101.
    EXPECT_EQ(posted[0].wParam, 101u);
    EXPECT_TRUE(window.Take(QXM_TRAP).empty());
    EXPECT_EQ(trace.Count("Cannot find trap type registered."), 1);

    EXPECT_EQ(TakeAll(102), std::vector<std::string>{"quiet"});
    EXPECT_EQ(TakeAll(101), std::vector<std::string>{"loud"});
    EXPECT_EQ(Take(103, 100).rc, QXER_NO_TRAP_DATA);
    EXPECT_EQ(SetTrapWindow(103, nullptr), QXER_TRAP_NOT_REGISTERED) << "still not registered";
}

// A trap notification whose data length is negative carries no data: it is
// stored (and announced) as an empty notification.
TEST_F(TrapPortTest, TrapWithNegativeLengthIsStoredEmpty) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    // The packet is built by hand because RaiseTrap takes a vector of bytes, whose size cannot be
    // negative. The -5 is the data length.
    CPeerPacketWriter w;
    ASSERT_TRUE(
        w.BuildTrapData("ProvParallel", static_cast<uint32_t>(h_), 101, "", 0, nullptr, -5));
    ASSERT_TRUE(sim_.SendRaw(OwnReceiver(), PACKET_NOTIFICATION, 0,
                             std::vector<uint8_t>(w.Buffer(), w.Buffer() + w.Length()),
                             Simulator::kLaserProvider));
    ASSERT_EQ(window.WaitFor(QXM_TRAP, 1).size(), 1u);
    // An rc of 0 says that a notification was there and had no bytes. Taking it removes it, so the
    // second Take finds none.
    TrapData empty = Take(101, 8);
    EXPECT_EQ(empty.rc, 0);
    EXPECT_EQ(empty.length, 8);
    EXPECT_EQ(Take(101, 8).rc, QXER_NO_TRAP_DATA);
}

TEST_F(TrapPortTest, SecondRegistrationKeepsWindowAndStoredTraps) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes("kept")));
    ASSERT_EQ(window.WaitFor(QXM_TRAP, 1).size(), 1u);
    // The stored trap has not been taken yet, so a registration that replaced the entry would lose
    // both the window and "kept".
    ASSERT_EQ(Register(101), 0);
    EXPECT_EQ(sim_.CountRequests(MSG_SET_TRAP_PORT), 2) << "the new settings go to the module";
    HWND value = nullptr;
    int32_t length = sizeof(value);
    ASSERT_EQ(api_->APIGetOption(h_, 101, &value, &length), 0);
    EXPECT_EQ(value, window.Get());
    EXPECT_EQ(TakeAll(101), std::vector<std::string>{"kept"});
}

// --- Limits from the configuration ---

class TrapCountLimitTest : public TrapPortTest {
  protected:
    void AddSettings(RegistrySettings& registry) override {
        ASSERT_TRUE(registry.SetDword(kTrapModuleKey, "MaxTrapCount", 2));
    }
};

TEST_F(TrapCountLimitTest, OneMoreThanTheCountIsHeld) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    for (const char* text : {"t1", "t2", "t3", "t4"})
        ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes(text)));
    // All four are announced although only three can still be taken: a program may get more
    // messages than there are notifications left.
    ASSERT_EQ(window.WaitFor(QXM_TRAP, 4).size(), 4u);
    // With MaxTrapCount 2 the store still holds t1, t2 and t3 together; t4 then pushes out t1.
    EXPECT_EQ(TakeAll(101), (std::vector<std::string>{"t2", "t3", "t4"}));
}

class TrapAgeLimitTest : public TrapPortTest {
  protected:
    void AddSettings(RegistrySettings& registry) override {
        ASSERT_TRUE(registry.SetDword(kTrapModuleKey, "MaxTrapTime", 1000));
    }
};

TEST_F(TrapAgeLimitTest, OlderTrapsGoWhenTheNextOfTheTypeArrives) {
    MessageWindow window;
    ASSERT_EQ(Register(101), 0);
    ASSERT_EQ(SetTrapWindow(101, window.Get()), 0);
    ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes("old")));
    ASSERT_EQ(window.WaitFor(QXM_TRAP, 1).size(), 1u);
    AdvanceTickForTesting(1500);
    // Offering 0 bytes asks for the size and leaves "old" stored. Its absence at the end is
    // therefore the work of the age limit, 1000 against the 1500 the clock was moved, applied when
    // "new" arrives.
    EXPECT_EQ(Take(101, 0).length, 3) << "no timer: an old trap is still handed out (size asked)";
    ASSERT_TRUE(sim_.RaiseTrap(h_, 101, Bytes("new")));
    ASSERT_EQ(window.WaitFor(QXM_TRAP, 1).size(), 1u);
    EXPECT_EQ(TakeAll(101), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace zirovu::test
