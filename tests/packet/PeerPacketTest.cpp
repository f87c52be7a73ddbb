// The service side of the wire: exact answer and notification bytes, what
// the service writer refuses, and the requests the service reader rejects.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CPeerPacketReader.h"
#include "CPeerPacketWriter.h"
#include "PacketTestUtil.h"
#include "PacketTypes.h"

namespace zirovu {

namespace {

using packet_test::BlockBuilder;
using packet_test::Bytes;

// One row of the table below; the packet that build leaves in the writer must match kind and, byte
// for byte, expected.
struct PeerGoldenCase {
    const char* name;
    std::function<bool(CPeerPacketWriter&)> build;
    PacketKind kind;
    Bytes expected;
};

TEST(PeerPacketWriterTest, BuildsExactBytes) {
    // A record takes 12 bytes on the wire: a 4-byte number, a 2-byte value and 6 zero bytes. The
    // lambdas capture this array and records by reference, so both must outlive the loop that
    // calls them.
    const PeerChannelRecord channels[] = {{2, 0x0003}, {0x01020304, 0x0004}};
    // Two records of 97 bytes. The answer's result is their size without the count, 2 * 97 = 194;
    // with the 4-byte type, result and count the packet is 12 + 194 = 206 bytes.
    const Bytes records = BlockBuilder().Counting(2 * TRAP_PORT_RECORD_SIZE).Build();
    // InitializeAnswer and ReleaseNotification spell out their bytes in full, which pins the byte
    // order without help from BlockBuilder: 01 00 01 10 is 0x10010001 with its lowest byte first.
    // Failing answers stop after the result, so ResolveFailureHasNoNames is 8 bytes and may pass
    // null for both names.
    const std::vector<PeerGoldenCase> cases = {
        {"InitializeAnswer",
         [](CPeerPacketWriter& w) { return w.BuildInitializeAnswer(0); },
         PACKET_ANSWER,
         {0x01, 0x00, 0x01, 0x10, 0, 0, 0, 0}},
        {"ResolveAnswer",
         [](CPeerPacketWriter& w) { return w.BuildResolvePrinterAnswer(0, "Prov", "LPT1:"); },
         PACKET_ANSWER,
         BlockBuilder().U32(MSG_RESOLVE_PRINTER).I32(0).Name16("Prov").Text("LPT1:").Build()},
        {"ResolveFailureHasNoNames",
         [](CPeerPacketWriter& w) { return w.BuildResolvePrinterAnswer(-2, nullptr, nullptr); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_RESOLVE_PRINTER).I32(-2).Build()},
        {"DeviceIdAnswer",
         [](CPeerPacketWriter& w) {
             // The length 3 leaves out the literal's NUL. On success the result field carries this
             // length, so the packet is 4 + 4 + 3 = 11 bytes.
             return w.BuildDeviceIDAnswer(reinterpret_cast<const uint8_t*>("ID;"), 3);
         },
         PACKET_ANSWER, BlockBuilder().U32(MSG_GET_DEVICE_ID).I32(3).Raw("ID;").Build()},
        {"StatusFailure", [](CPeerPacketWriter& w) { return w.BuildStatusAnswer(nullptr, -3); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_GET_STATUS).I32(-3).Build()},
        {"ChannelList",
         [&](CPeerPacketWriter& w) { return w.BuildAvailableChannelAnswer(channels, 2); },
         PACKET_ANSWER,
         BlockBuilder()
             .U32(MSG_GET_AVAILABLE_CHANNEL)
             .I32(2)
             .U32(2)
             .Raw(Bytes{0x03, 0x00})
             .Zeros(6)
             .U32(0x01020304)
             .Raw(Bytes{0x04, 0x00})
             .Zeros(6)
             .Build()},
        {"SetTrapAccepted",
         [](CPeerPacketWriter& w) { return w.BuildSetTrapPortAnswer(0, 0xAABBCCDD); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_SET_TRAP_PORT).I32(0).U32(0xAABBCCDD).Build()},
        {"SetTrapRefused", [](CPeerPacketWriter& w) { return w.BuildSetTrapPortAnswer(-33); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_SET_TRAP_PORT).I32(-33).Build()},
        {"GetTrapTwoRecordsIs206Bytes",
         [&](CPeerPacketWriter& w) { return w.BuildGetTrapPortAnswer(records.data(), 2); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_GET_TRAP_PORT).I32(194).I32(2).Raw(records).Build()},
        {"GetTrapNone", [](CPeerPacketWriter& w) { return w.BuildGetTrapPortAnswer(nullptr, 0); },
         PACKET_ANSWER, BlockBuilder().U32(MSG_GET_TRAP_PORT).I32(0).Build()},
        {"TcmStatus",
         [](CPeerPacketWriter& w) {
             // 0xFF200003 is too large for a positive int32_t; the cast gives -14680061 with the
             // same bits, and the expected bytes spell it unsigned to show that the status goes
             // out unaltered.
             return w.BuildResultAnswer(MSG_GET_TRAP_PORT, static_cast<int32_t>(0xFF200003));
         },
         PACKET_ANSWER, BlockBuilder().U32(MSG_GET_TRAP_PORT).U32(0xFF200003).Build()},
        {"ReceiveData",
         [](CPeerPacketWriter& w) {
             // The arguments are 7, 2, data, but the wire puts the result 2 ahead of the 7. The
             // failure row below keeps the 7 after its result and drops only the data.
             return w.BuildReceiveData(7, 2, reinterpret_cast<const uint8_t*>("hi"));
         },
         PACKET_NOTIFICATION, BlockBuilder().U32(MSG_RECEIVE_DATA).I32(2).U32(7).Raw("hi").Build()},
        {"ReceiveFailure", [](CPeerPacketWriter& w) { return w.BuildReceiveData(7, -3, nullptr); },
         PACKET_NOTIFICATION, BlockBuilder().U32(MSG_RECEIVE_DATA).I32(-3).U32(7).Build()},
        {"TrapDataEmptyIs36Bytes",
         [](CPeerPacketWriter& w) { return w.BuildTrapData("", 7, 101, nullptr, 0, nullptr, 0); },
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_TRAP_DATA).Zeros(16).U32(7).U32(101).I32(0).I32(0).Build()},
        {"TrapData",
         [](CPeerPacketWriter& w) {
             // Both lengths stand before both payloads, and neither payload gets a NUL. The header
             // is 4 + 16 + 4 * 4 = 36 bytes, so the text starts at 36, the data at 38, and the
             // packet ends at 39.
             return w.BuildTrapData("nm", 7, 102, "tx", 2, reinterpret_cast<const uint8_t*>("D"),
                                    1);
         },
         PACKET_NOTIFICATION,
         BlockBuilder()
             .U32(MSG_TRAP_DATA)
             .Name16("nm")
             .U32(7)
             .U32(102)
             .I32(2)
             .I32(1)
             .Raw("txD")
             .Build()},
        {"IgnoredNotification",
         [](CPeerPacketWriter& w) { return w.BuildIgnoredNotification(1, -1, 3, "x"); },
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(-1).I32(3).Text("x").Build()},
        {"ReleaseNotification",
         [](CPeerPacketWriter& w) { return w.BuildReleaseNotification(); },
         PACKET_NOTIFICATION,
         {0x02, 0x00, 0x01, 0x10}},
    };
    for (const PeerGoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPeerPacketWriter w;
        // A refused build leaves a null buffer and nothing to compare, so ASSERT ends the whole
        // test here, later rows included.
        ASSERT_TRUE(c.build(w));
        EXPECT_EQ(Bytes(w.Buffer(), w.Buffer() + w.Length()), c.expected);
        EXPECT_EQ(w.Kind(), c.kind);
    }
}

// Null alone is not what rules out DeviceIdNullBytes or TrapNullData: the table above accepts a
// null pointer with a length of 0 or a negative result. The writer has to judge pointer and length
// together.
TEST(PeerPacketWriterTest, RefusesWhatCannotBeWellFormed) {
    // A name field is 16 bytes with its NUL, so 15 characters are the longest that fit; this name
    // is one too long.
    const std::string name16(16, 'n');
    // Being non-null, it leaves the count as the reason to refuse. It is far smaller than one
    // record, so the writer has to judge the count before it reads: INT32_MAX / 97 + 1 = 22139007
    // records would need 2147483679 bytes, 32 more than a signed 32-bit result can hold.
    const uint8_t data[4] = {1, 2, 3, 4};
    const std::vector<std::pair<const char*, std::function<bool(CPeerPacketWriter&)>>> cases = {
        {"ResultAnswerOfNotificationType",
         [](CPeerPacketWriter& w) { return w.BuildResultAnswer(MSG_RECEIVE_DATA, 0); }},
        {"ResultAnswerOfRelease",
         [](CPeerPacketWriter& w) { return w.BuildResultAnswer(MSG_RELEASE, 0); }},
        {"ResolveReceiver16Chars",
         [&](CPeerPacketWriter& w) { return w.BuildResolvePrinterAnswer(0, name16.c_str(), "p"); }},
        {"ResolveNullPrinter",
         [](CPeerPacketWriter& w) { return w.BuildResolvePrinterAnswer(0, "r", nullptr); }},
        {"DeviceIdNullBytes",
         [](CPeerPacketWriter& w) { return w.BuildDeviceIDAnswer(nullptr, 3); }},
        {"ChannelsNullRecords",
         [](CPeerPacketWriter& w) { return w.BuildAvailableChannelAnswer(nullptr, 1); }},
        {"GetTrapNegativeCount",
         [&](CPeerPacketWriter& w) { return w.BuildGetTrapPortAnswer(data, -1); }},
        {"GetTrapResultBeyond32Bits",
         [&](CPeerPacketWriter& w) { return w.BuildGetTrapPortAnswer(data, INT32_MAX / 97 + 1); }},
        {"ReceiveNullData", [](CPeerPacketWriter& w) { return w.BuildReceiveData(1, 3, nullptr); }},
        {"TrapName16Chars",
         [&](CPeerPacketWriter& w) {
             return w.BuildTrapData(name16.c_str(), 1, 101, nullptr, 0, nullptr, 0);
         }},
        {"TrapNegativeTextLength",
         [](CPeerPacketWriter& w) { return w.BuildTrapData("n", 1, 101, "x", -1, nullptr, 0); }},
        {"TrapNullData",
         [](CPeerPacketWriter& w) { return w.BuildTrapData("n", 1, 101, nullptr, 0, nullptr, 2); }},
        {"IgnoredNullText",
         [](CPeerPacketWriter& w) { return w.BuildIgnoredNotification(0, 0, 0, nullptr); }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        CPeerPacketWriter w;
        // Puts a packet into the writer first. Without it, the null buffer and zero length below
        // could merely be the state of an unused writer; with it, they show that a refusal
        // discards the earlier packet.
        ASSERT_TRUE(w.BuildInitializeAnswer(0));
        EXPECT_FALSE(build(w));
        EXPECT_EQ(w.Buffer(), nullptr);
        EXPECT_EQ(w.Length(), 0);
    }
}

TEST(PeerPacketReaderTest, RejectsRequestsNotLaidOutAsTheLibraryBuildsThem) {
    // The setTrap rows declare 44 bytes of settings. SetTrapSettingsEatTail declares 45, so the
    // settings would swallow the NUL of the empty text behind them and leave nothing for that
    // text.
    const Bytes settings = BlockBuilder().Counting(TRAP_PORT_SETTINGS_SIZE).Build();
    // `receiverField`: the 16 bytes of the receiver name field as they are.
    auto setTrap = [&](const std::string& receiverField) {
        // The receiver field must be exactly 16 bytes, or the later fields shift. It sits at
        // offset 8, the settings length at 44, the settings at 48 and the closing text at 92. Raw
        // adds no NUL, so the caller supplies one.
        return BlockBuilder()
            .U32(MSG_SET_TRAP_PORT)
            .U32(1)
            .Raw(receiverField)
            .Zeros(16)
            .U32(101)
            .U32(44)
            .Raw(settings)
            .Text("p");
    };
    struct Case {
        const char* name;
        // Passed to Parse beside the block because the kind is not among the bytes: the same
        // Initialize block passes as a request and fails as an answer.
        uint32_t kind;
        Bytes block;
        bool ok;
    };
    // Initialize is 4 + 4 + 16 + 4 = 28 bytes, and both 24 and 29 are refused. SendDataEatsTail
    // declares 3 bytes but holds only "ab", so the third would be the NUL that the closing text
    // needs. A length of INT32_MAX must fail without overflowing a sum with the offset.
    // DeviceIdEmbeddedNul does end in a NUL, but an earlier one follows the "a".
    const std::vector<Case> cases = {
        {"Initialize", PACKET_REQUEST,
         BlockBuilder().U32(MSG_INITIALIZE).U32(1).Name16("BasicApi").U32(1).Build(), true},
        {"InitializeAsAnswerKind", PACKET_ANSWER,
         BlockBuilder().U32(MSG_INITIALIZE).U32(1).Name16("BasicApi").U32(1).Build(), false},
        {"InitializeShort", PACKET_REQUEST,
         BlockBuilder().U32(MSG_INITIALIZE).U32(1).Name16("BasicApi").Build(), false},
        {"InitializeLong", PACKET_REQUEST,
         BlockBuilder().U32(MSG_INITIALIZE).U32(1).Name16("BasicApi").U32(1).Zeros(1).Build(),
         false},
        {"ReleaseWithByte", PACKET_REQUEST, BlockBuilder().U32(MSG_RELEASE).Zeros(1).Build(),
         false},
        {"TooShortForType", PACKET_REQUEST, Bytes{0x01, 0x00, 0x01}, false},
        {"UnknownType", PACKET_REQUEST, BlockBuilder().U32(0x10099999).Text("p").Build(), false},
        {"DeviceIdNoText", PACKET_REQUEST, BlockBuilder().U32(MSG_GET_DEVICE_ID).Build(), false},
        {"DeviceIdEmbeddedNul", PACKET_REQUEST,
         BlockBuilder().U32(MSG_GET_DEVICE_ID).Text("a").Text("b").Build(), false},
        {"DeviceIdUnterminated", PACKET_REQUEST,
         BlockBuilder().U32(MSG_GET_DEVICE_ID).Raw("ab").Build(), false},
        {"StatusMissingChannel", PACKET_REQUEST,
         BlockBuilder().U32(MSG_GET_STATUS).Raw("ab").Build(), false},
        {"SendZeroLength", PACKET_REQUEST,
         BlockBuilder().U32(MSG_SEND).U32(1).U32(2).I32(0).Text("p").Build(), false},
        {"SendNegativeLength", PACKET_REQUEST,
         BlockBuilder().U32(MSG_SEND).U32(1).U32(2).I32(-1).Text("p").Build(), false},
        {"SendLengthPastEnd", PACKET_REQUEST,
         BlockBuilder().U32(MSG_SEND).U32(1).U32(2).I32(INT32_MAX).Text("p").Build(), false},
        {"SendDataEatsTail", PACKET_REQUEST,
         BlockBuilder().U32(MSG_SEND).U32(1).U32(2).I32(3).Raw("ab").Text("").Build(), false},
        {"SetTrap15CharReceiver", PACKET_REQUEST,
         setTrap(std::string("ProviderRecv015") + '\0').Build(), true},
        {"SetTrapSettingsEatTail", PACKET_REQUEST,
         BlockBuilder()
             .U32(MSG_SET_TRAP_PORT)
             .U32(1)
             .Name16("r")
             .Zeros(16)
             .U32(101)
             .U32(45)
             .Raw(settings)
             .Text("")
             .Build(),
         false},
        {"SetTrapReceiverWithoutNul", PACKET_REQUEST, setTrap("ProviderRecv0016").Build(), false},
        {"GetTrapReceiverWithoutNul", PACKET_REQUEST,
         BlockBuilder().U32(MSG_GET_TRAP_PORT).U32(1).Raw("ProviderRecv0016").Text("p").Build(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPeerPacketReader peer;
        EXPECT_EQ(peer.Parse(c.kind, c.block.data(), static_cast<int32_t>(c.block.size())), c.ok);
    }
}

// A client name that fills its 16 bytes without a NUL is accepted, while the trap receiver names
// above are refused for the same thing. The reported length tells callers where such a name stops.
TEST(PeerPacketReaderTest, CutClientNameComesWithItsLength) {
    const Bytes block =
        BlockBuilder().U32(MSG_INITIALIZE).U32(5).Raw("ABCDEFGHIJKLMNOP").U32(0).Build();
    CPeerPacketReader peer;
    ASSERT_TRUE(peer.Parse(PACKET_REQUEST, block.data(), static_cast<int32_t>(block.size())));
    EXPECT_EQ(peer.Request().clientNameLength, 16);
    // The count is needed because no NUL ends the name inside its 16 bytes; reading it as a C
    // string could run on past the field.
    EXPECT_EQ(std::string(peer.Request().clientName, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(peer.Request().processId, 5u);
}

}  // namespace

}  // namespace zirovu
