// Answer and notification parsing: the well-formed packets, each broken
// rule, hostile lengths and counts, and the field accessors.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "CPacketReader.h"
#include "PacketTestUtil.h"
#include "PacketTypes.h"

namespace zirovu {

namespace {

using packet_test::BlockBuilder;
using packet_test::Bytes;

// Answer prefix: type code and result.
BlockBuilder Answer(uint32_t type, int32_t result) {
    // The builder is a temporary, so it is moved into the return value. Callers append the
    // payload, which therefore begins at offset 8, after two 4-byte fields.
    return std::move(BlockBuilder().U32(type).I32(result));
}

// MSG_TRAP_DATA head up to and including the two lengths.
BlockBuilder TrapHead(int32_t m, int32_t n) {
    // The fields lie at offsets 0 (type code), 4 (16-byte name), 20 (channel handle 7), 24 (trap
    // type 102), 28 (text length m) and 32 (data length n). The head is thus 36 bytes long, and
    // the text that a test appends starts at offset 36. Neither length is checked here, so tests
    // can state lengths that their bytes do not match.
    return std::move(
        BlockBuilder().U32(MSG_TRAP_DATA).Name16("trap").U32(7).U32(102).I32(m).I32(n));
}

// Serves both as "no such id" and "no such offset"; a real offset is never negative.
constexpr int32_t kNone = -1;

// One parse and what it must yield. Offsets are from the block start; a
// field with offset kNone must be absent.
struct ParseCase {
    const char* name;
    uint32_t kind;
    Bytes block;
    bool ok;
    // Checked only when the parse succeeds. GetInt also gives -1 for an absent field, so a pair
    // with the value -1 may state absence, as GetTrapResult0 does for its record count.
    std::vector<std::pair<int32_t, int32_t>> ints = {};  // (id, value) that must be present
    // Left at kNone, the blob is not checked at all. An id given without an offset states instead
    // that this blob must be absent.
    int32_t blobId = kNone;
    int32_t blobOffset = kNone;  // kNone: no blob of blobId at all
    int32_t blobLength = 0;
    // Follows the same scheme as the blob: no id means no check, and an id without an offset means
    // the text must be absent.
    int32_t textId = kNone;
    int32_t textOffset = kNone;
    // Counts the terminator where the field has one, so "LPT1:" spans 6. A fixed 16-byte name
    // spans 16 whatever its text, and trap text, which has no terminator, spans just its own
    // characters.
    int32_t textSpan = 0;
};

// Parses one block with a fresh reader, so no case depends on the one before it, and compares only
// the fields that the case names.
void CheckCase(const ParseCase& c) {
    SCOPED_TRACE(c.name);
    CPacketReader r;
    const bool ok = r.Parse(c.kind, c.block.data(), static_cast<int32_t>(c.block.size()));
    // A failed ASSERT returns from this helper only, so the caller's loop goes on with the next
    // case.
    ASSERT_EQ(ok, c.ok);
    // The kind must be remembered even when the block is rejected, which is why this comes before
    // the early return.
    EXPECT_EQ(r.Kind(), c.kind);
    if (!ok) return;
    for (const auto& [id, value] : c.ints) EXPECT_EQ(r.GetInt(id), value) << "int " << id;
    if (c.blobId != kNone) {
        // A value that no case uses as a length: if it survives, GetBlob did not write the length
        // of an absent blob.
        int32_t length = 12345;
        const uint8_t* blob = r.GetBlob(c.blobId, 0, &length);
        if (c.blobOffset == kNone) {
            EXPECT_EQ(blob, nullptr);
            EXPECT_EQ(length, 12345);
        } else {
            // Comparing addresses, not contents, shows that the reader points into the caller's
            // block and makes no copy. The block must therefore outlive the use of these pointers.
            EXPECT_EQ(blob, c.block.data() + c.blobOffset);
            EXPECT_EQ(length, c.blobLength);
        }
    }
    if (c.textId != kNone) {
        int32_t span = 12345;
        const char* text = r.GetStringSpan(c.textId, 0, &span);
        if (c.textOffset == kNone) {
            EXPECT_EQ(text, nullptr);
        } else {
            // Text is a pointer into the block as well, so the expected value is again the block
            // start plus the offset.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), c.block.data() + c.textOffset);
            EXPECT_EQ(span, c.textSpan);
        }
    }
}

TEST(PacketReaderTest, BlocksShorterThanATypeCodeFailForEveryKind) {
    // Four bytes exist in memory, but the parser is told of at most three, so what counts is the
    // stated length and not what may lie behind it.
    const Bytes bytes = {0x01, 0x00, 0x01, 0x10};
    for (uint32_t kind : {0u, 1u, 2u, 3u, 4u}) {
        for (int32_t length = 0; length < 4; ++length) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " length " << length);
            CPacketReader r;
            EXPECT_FALSE(r.Parse(kind, bytes.data(), length));
        }
    }
    CPacketReader r;
    // A negative length must fail before it is used as a size, and a null block must fail even
    // with a length that would hold a type code.
    EXPECT_FALSE(r.Parse(PACKET_ANSWER, bytes.data(), -8));
    EXPECT_FALSE(r.Parse(PACKET_NOTIFICATION, nullptr, 4));
}

TEST(PacketReaderTest, AnswersShorterThanTheResultFail) {
    for (uint32_t type :
         {MSG_INITIALIZE, MSG_RESOLVE_PRINTER, MSG_GET_DEVICE_ID, MSG_GET_AVAILABLE_CHANNEL,
          MSG_GET_STATUS, MSG_SEND, MSG_SET_TRAP_PORT, MSG_GET_TRAP_PORT}) {
        const Bytes block = Answer(type, -1).Build();  // -1: no payload needed
        // Lengths 4 to 7 hold the whole type code but only part of the 4-byte result, so each must
        // fail; 8 is the first length that holds both.
        for (int32_t length = 4; length < 8; ++length) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << type << std::dec << " length " << length);
            CPacketReader r;
            EXPECT_FALSE(r.Parse(PACKET_ANSWER, block.data(), length));
            // The type code is kept although the parse fails, so a caller can still tell which
            // answer was cut short.
            EXPECT_EQ(r.Type(), type);
        }
        CPacketReader r;
        EXPECT_TRUE(r.Parse(PACKET_ANSWER, block.data(), 8));
        EXPECT_EQ(r.GetInt(FIELD_INT_RESULT), -1);
    }
}

// The result decides which payload must follow. It is a byte count for device id and status, a
// record count for channels, and for trap ports a byte count that has to agree with a separate
// record count. Cases one byte short and one byte long surround the exact sizes, since most of
// these payloads must fill the block exactly.
TEST(PacketReaderTest, AnswerPayloadRules) {
    // 12 x 0x15555556 and 97 x 0x5F02A3A1 wrap to 8 and 1 in 32 bits: a
    // count check done in 32-bit arithmetic would accept these blocks.
    const int32_t kChannelWrap = 0x15555556;
    const int32_t kTrapWrap = 0x5F02A3A1;
    // Sizes behind the cases: two channel records of 12 bytes end at 8 + 24 = 32. Trap-port
    // records are 97 bytes each and follow a count at offset 8, so two end at 12 + 194 = 206. A
    // resolve answer has its 16-byte receiver at 8 and its printer text at 24. A set-trap answer
    // with result 0 needs at least 12 bytes and may be longer. Cases that check text pass kNone,
    // kNone, 0 first to step over the blob members.
    const std::vector<ParseCase> cases = {
        {"InitializeExactly8", PACKET_ANSWER, Answer(MSG_INITIALIZE, 0).Build(), true, {{0, 0}}},
        {"InitializeTrailingByte", PACKET_ANSWER, Answer(MSG_INITIALIZE, 0).Zeros(1).Build(),
         false},
        {"SendExactly8", PACKET_ANSWER, Answer(MSG_SEND, 3).Build(), true, {{0, 3}}},
        {"SendTrailingBytes", PACKET_ANSWER, Answer(MSG_SEND, 3).Zeros(4).Build(), false},

        {"DeviceIdResult0",
         PACKET_ANSWER,
         Answer(MSG_GET_DEVICE_ID, 0).Build(),
         true,
         {{0, 0}},
         FIELD_BLOB_DEVICE_ID},
        {"DeviceIdResult5",
         PACKET_ANSWER,
         Answer(MSG_GET_DEVICE_ID, 5).Raw("MFG:X").Build(),
         true,
         {{0, 5}},
         FIELD_BLOB_DEVICE_ID,
         8,
         5},
        {"DeviceIdResult5In12Bytes", PACKET_ANSWER,
         Answer(MSG_GET_DEVICE_ID, 5).Raw("MFG:").Build(), false},
        {"DeviceIdResult5In14Bytes", PACKET_ANSWER,
         Answer(MSG_GET_DEVICE_ID, 5).Raw("MFG:XY").Build(), false},
        {"DeviceIdNegativeIgnoresTrailing",
         PACKET_ANSWER,
         Answer(MSG_GET_DEVICE_ID, -5).Zeros(3).Build(),
         true,
         {{0, -5}},
         FIELD_BLOB_DEVICE_ID},
        {"DeviceIdHugeResult", PACKET_ANSWER, Answer(MSG_GET_DEVICE_ID, INT32_MAX).Zeros(4).Build(),
         false},

        {"ChannelsTwoIn32Bytes",
         PACKET_ANSWER,
         Answer(MSG_GET_AVAILABLE_CHANNEL, 2).Counting(24).Build(),
         true,
         {{0, 2}},
         FIELD_BLOB_CHANNEL_RECORDS,
         8,
         24},
        {"ChannelsTwoIn31Bytes", PACKET_ANSWER,
         Answer(MSG_GET_AVAILABLE_CHANNEL, 2).Counting(23).Build(), false},
        {"ChannelsTwoIn33Bytes", PACKET_ANSWER,
         Answer(MSG_GET_AVAILABLE_CHANNEL, 2).Counting(25).Build(), false},
        {"ChannelsNone",
         PACKET_ANSWER,
         Answer(MSG_GET_AVAILABLE_CHANNEL, 0).Build(),
         true,
         {{0, 0}},
         FIELD_BLOB_CHANNEL_RECORDS},
        {"ChannelsCountWrapping32Bits", PACKET_ANSWER,
         Answer(MSG_GET_AVAILABLE_CHANNEL, kChannelWrap).Zeros(8).Build(), false},

        {"StatusNegativeWithTrailing",
         PACKET_ANSWER,
         Answer(MSG_GET_STATUS, -3).Zeros(9).Build(),
         true,
         {{0, -3}},
         FIELD_BLOB_STATUS},
        {"StatusFourBytes",
         PACKET_ANSWER,
         Answer(MSG_GET_STATUS, 4).Counting(4).Build(),
         true,
         {{0, 4}},
         FIELD_BLOB_STATUS,
         8,
         4},
        {"StatusShort", PACKET_ANSWER, Answer(MSG_GET_STATUS, 4).Counting(3).Build(), false},

        {"SetTrapNegativeIn8",
         PACKET_ANSWER,
         Answer(MSG_SET_TRAP_PORT, -1).Build(),
         true,
         {{0, -1}}},
        {"SetTrapZeroIn8", PACKET_ANSWER, Answer(MSG_SET_TRAP_PORT, 0).Build(), false},
        {"SetTrapZeroIn11", PACKET_ANSWER, Answer(MSG_SET_TRAP_PORT, 0).Zeros(3).Build(), false},
        {"SetTrapZeroIn12",
         PACKET_ANSWER,
         Answer(MSG_SET_TRAP_PORT, 0).Zeros(4).Build(),
         true,
         {{0, 0}}},
        {"SetTrapZeroIn20",
         PACKET_ANSWER,
         Answer(MSG_SET_TRAP_PORT, 0).Zeros(12).Build(),
         true,
         {{0, 0}}},

        {"GetTrapTwoRecordsIn206",
         PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 194).I32(2).Counting(194).Build(),
         true,
         {{0, 194}, {FIELD_INT_TRAP_PORT_COUNT, 2}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_TRAP_PORT_RECORDS,
         12,
         194},
        {"GetTrapTwoRecordsIn205", PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 194).I32(2).Counting(193).Build(), false},
        {"GetTrapTwoRecordsIn207", PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 194).I32(2).Counting(195).Build(), false},
        {"GetTrapResult0",
         PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 0).Build(),
         true,
         {{0, 0}, {FIELD_INT_TRAP_PORT_COUNT, -1}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_TRAP_PORT_RECORDS},
        {"GetTrapStatusWithTrailing",
         PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, -5).Zeros(5).Build(),
         true,
         {{0, -5}}},
        {"GetTrapMissingCount", PACKET_ANSWER, Answer(MSG_GET_TRAP_PORT, 97).Zeros(3).Build(),
         false},
        {"GetTrapCountZeroNoRecords", PACKET_ANSWER, Answer(MSG_GET_TRAP_PORT, 97).I32(0).Build(),
         false},
        {"GetTrapNegativeCount", PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 97).I32(-1).Counting(97).Build(), false},
        {"GetTrapCountWrapping32Bits", PACKET_ANSWER,
         Answer(MSG_GET_TRAP_PORT, 97).I32(kTrapWrap).Zeros(1).Build(), false},

        {"ResolveBothNames",
         PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Name16("VQXPROV01").Text("LPT1:").Build(),
         true,
         {{0, 0}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_PROVIDER_PRINTER,
         24,
         6},
        {"Resolve15CharReceiver",
         PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Name16("ABCDEFGHIJKLMNO").Text("").Build(),
         true,
         {{0, 0}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_PROVIDER_RECEIVER,
         8,
         16},
        {"ResolveFailureNoNames",
         PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, -2).Build(),
         true,
         {{0, -2}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_PROVIDER_RECEIVER},
        {"ResolveSuccessWithoutNames", PACKET_ANSWER, Answer(MSG_RESOLVE_PRINTER, 0).Build(),
         false},
        {"ResolveNameButNoText", PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Name16("VQXPROV01").Build(), false},
        {"ResolveBytesAfterTerminator", PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Name16("VQXPROV01").Text("ab").Text("c").Build(), false},
        {"ResolveUnterminatedText", PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Name16("VQXPROV01").Raw("abc").Build(), false},
        {"ResolveReceiverWithoutNul", PACKET_ANSWER,
         Answer(MSG_RESOLVE_PRINTER, 0).Raw("ABCDEFGHIJKLMNOP").Text("p").Build(), false},

        {"ReleaseIsNotAnAnswer", PACKET_ANSWER, Answer(MSG_RELEASE, 0).Build(), false},
        {"NotificationTypeIsNotAnAnswer", PACKET_ANSWER, Answer(MSG_RECEIVE_DATA, 0).U32(1).Build(),
         false},
        {"UnknownAnswerType", PACKET_ANSWER, Answer(0x10039999, 0).Build(), false},
    };
    for (const ParseCase& c : cases) CheckCase(c);
}

// Notifications differ in how strictly the length is held. Received data must fill the block
// exactly unless its length is negative, while a trap may be followed by extra bytes. A negative
// trap data length just means no data, but a negative text length fails, since the position of the
// data depends on it.
TEST(PacketReaderTest, NotificationBodyRules) {
    // Received data has its length at offset 4, its handle at 8 and its bytes at 12, so three
    // bytes make a block of 15. In a trap the data follows the text: with 3 text bytes it starts
    // at 36 + 3 = 39, with none at 36. The ignored notification has three integers at 4, 8 and 12
    // and a terminated text at 16, so "hi" spans 3 and the empty text spans 1.
    const std::vector<ParseCase> cases = {
        {"ReceiveThreeBytes",
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(3).U32(7).Raw("abc").Build(),
         true,
         {{FIELD_INT_DATA_LENGTH, 3}, {FIELD_INT_CHANNEL_HANDLE, 7}},
         FIELD_BLOB_RECEIVE_DATA,
         12,
         3},
        {"ReceiveShortData", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(3).U32(7).Raw("ab").Build(), false},
        {"ReceiveExtraData", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(3).U32(7).Raw("abcd").Build(), false},
        {"ReceiveFailureIgnoresTrailing",
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(-3).U32(7).Raw("junk").Build(),
         true,
         {{FIELD_INT_DATA_LENGTH, -3}, {FIELD_INT_CHANNEL_HANDLE, 7}},
         FIELD_BLOB_RECEIVE_DATA},
        {"ReceiveZero",
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(0).U32(7).Build(),
         true,
         {{FIELD_INT_DATA_LENGTH, 0}},
         FIELD_BLOB_RECEIVE_DATA},
        {"ReceiveNoHandle", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(0).Build(), false},
        {"ReceiveNoLength", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).Zeros(3).Build(), false},
        {"ReceiveHugeLength", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_RECEIVE_DATA).I32(INT32_MAX).U32(7).Raw("abc").Build(), false},

        {"TrapEmptyIs36Bytes",
         PACKET_NOTIFICATION,
         TrapHead(0, 0).Build(),
         true,
         {{FIELD_INT_TRAP_CHANNEL_HANDLE, 7},
          {FIELD_INT_TRAP_TYPE, 102},
          {FIELD_INT_TRAP_TEXT_LENGTH, 0},
          {FIELD_INT_TRAP_DATA_LENGTH, 0}},
         FIELD_BLOB_TRAP_DATA,
         kNone,
         0,
         FIELD_TEXT_TRAP_TEXT},
        {"TrapTextAndData",
         PACKET_NOTIFICATION,
         TrapHead(3, 2).Raw("txt").Raw("DD").Build(),
         true,
         {{FIELD_INT_TRAP_TEXT_LENGTH, 3}, {FIELD_INT_TRAP_DATA_LENGTH, 2}},
         FIELD_BLOB_TRAP_DATA,
         39,
         2,
         FIELD_TEXT_TRAP_TEXT,
         36,
         3},
        {"TrapDataWithTrailingBytes",
         PACKET_NOTIFICATION,
         TrapHead(0, 2).Raw("DD").Zeros(5).Build(),
         true,
         {},
         FIELD_BLOB_TRAP_DATA,
         36,
         2,
         FIELD_TEXT_TRAP_NAME,
         4,
         16},
        {"TrapNegativeDataLength",
         PACKET_NOTIFICATION,
         TrapHead(0, -4).Zeros(4).Build(),
         true,
         {{FIELD_INT_TRAP_DATA_LENGTH, -4}},
         FIELD_BLOB_TRAP_DATA},
        {"Trap35Bytes", PACKET_NOTIFICATION, BlockBuilder().U32(MSG_TRAP_DATA).Zeros(31).Build(),
         false},
        {"TrapNameCut", PACKET_NOTIFICATION, BlockBuilder().U32(MSG_TRAP_DATA).Zeros(15).Build(),
         false},
        {"TrapNegativeTextLength", PACKET_NOTIFICATION, TrapHead(-1, 0).Zeros(4).Build(), false},
        {"TrapVeryNegativeTextLength", PACKET_NOTIFICATION,
         TrapHead(INT32_MIN, 2).Raw("DD").Build(), false},
        {"TrapTextLongerThanBlock", PACKET_NOTIFICATION, TrapHead(4, 0).Raw("txt").Build(), false},
        {"TrapDataLongerThanBlock", PACKET_NOTIFICATION, TrapHead(3, 2).Raw("txt").Raw("D").Build(),
         false},
        // In 32 bits m + n wraps to a small number here.
        {"TrapLengthsSumWrapping32Bits", PACKET_NOTIFICATION,
         TrapHead(4, INT32_MAX).Raw("txtDD").Build(), false},

        {"IgnoredWithText",
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(2).I32(3).Text("hi").Build(),
         true,
         {{FIELD_INT_NOTICE_FIRST, 1}, {FIELD_INT_NOTICE_SECOND, 2}, {FIELD_INT_NOTICE_THIRD, 3}},
         kNone,
         kNone,
         0,
         FIELD_TEXT_NOTICE,
         16,
         3},
        {"IgnoredEmptyText",
         PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(2).I32(3).Text("").Build(),
         true,
         {},
         kNone,
         kNone,
         0,
         FIELD_TEXT_NOTICE,
         16,
         1},
        {"IgnoredNoText", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(2).I32(3).Build(), false},
        {"IgnoredUnterminated", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(2).I32(3).Raw("hi").Build(),
         false},
        {"IgnoredMissingInteger", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_IGNORED_NOTIFICATION).I32(1).I32(2).Zeros(3).Build(), false},

        {"ReleaseAlone", PACKET_NOTIFICATION, BlockBuilder().U32(MSG_RELEASE).Build(), true},
        {"ReleaseWithByte", PACKET_NOTIFICATION, BlockBuilder().U32(MSG_RELEASE).Zeros(1).Build(),
         false},
        {"RequestTypeIsNotANotification", PACKET_NOTIFICATION,
         BlockBuilder().U32(MSG_INITIALIZE).Build(), false},
        {"UnknownNotificationType", PACKET_NOTIFICATION,
         BlockBuilder().U32(0x20099999).Zeros(8).Build(), false},
    };
    // CheckCase names the case in its trace, so a failure in this loop can be tied to its entry in
    // the table.
    for (const ParseCase& c : cases) CheckCase(c);
}

// The kind passed by the caller selects the set of accepted types; a block that is valid under one
// kind must not pass under another.
TEST(PacketReaderTest, OnlyAnswerAndNotificationKindsAreRead) {
    const Bytes answer = Answer(MSG_INITIALIZE, 0).Build();
    const Bytes release = BlockBuilder().U32(MSG_RELEASE).Build();
    // None of these values is the answer or the notification kind; the last one is the largest
    // that the parameter can hold.
    for (uint32_t kind : {0u, 2u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(kind);
        CPacketReader r;
        EXPECT_FALSE(r.Parse(kind, answer.data(), static_cast<int32_t>(answer.size())));
        EXPECT_FALSE(r.Parse(kind, release.data(), static_cast<int32_t>(release.size())));
        // The type code is stored before the kind is refused, and it comes from the latest parse,
        // here the release block and not the answer.
        EXPECT_EQ(r.Type(), MSG_RELEASE);
    }
    // The same bytes are fine under the kind they belong to, and only there.
    CPacketReader r;
    // One reader takes all four parses, so a success must not help the next one through, nor a
    // failure spoil it. The lengths 8 and 4 are the full sizes of the two blocks, which leaves the
    // kind as the only reason to fail.
    EXPECT_TRUE(r.Parse(PACKET_ANSWER, answer.data(), 8));
    EXPECT_FALSE(r.Parse(PACKET_NOTIFICATION, answer.data(), 8));
    EXPECT_TRUE(r.Parse(PACKET_NOTIFICATION, release.data(), 4));
    EXPECT_FALSE(r.Parse(PACKET_ANSWER, release.data(), 4));
}

TEST(PacketReaderTest, AbsentFieldsAndReparse) {
    const Bytes receive = BlockBuilder().U32(MSG_RECEIVE_DATA).I32(2).U32(9).Raw("xy").Build();
    // With no data the block is 12 bytes long: type code, length and handle.
    const Bytes empty = BlockBuilder().U32(MSG_RECEIVE_DATA).I32(0).U32(9).Build();
    CPacketReader r;
    ASSERT_TRUE(r.Parse(PACKET_NOTIFICATION, receive.data(), static_cast<int32_t>(receive.size())));
    int32_t length = 0;
    // Offset 12 is the first byte after the type code, the length and the handle.
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_RECEIVE_DATA, 0, &length), receive.data() + 12);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_RECEIVE_DATA), receive.data() + 12);  // length out optional

    // Absent: other ids, and index 1 of a present id.
    EXPECT_EQ(r.GetInt(FIELD_INT_TRAP_TYPE), -1);
    // The field exists once, at index 0, so asking for a second occurrence counts as absent even
    // though the id is known.
    EXPECT_EQ(r.GetInt(FIELD_INT_CHANNEL_HANDLE, 1), -1);
    // Replaces the 2 from the successful call, so the check below shows that neither failed lookup
    // wrote to it.
    length = 77;
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_TRAP_DATA, 0, &length), nullptr);
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_RECEIVE_DATA, 1, &length), nullptr);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(r.GetString(FIELD_TEXT_PROVIDER_PRINTER), nullptr);
    int32_t span = 55;
    EXPECT_EQ(r.GetStringSpan(FIELD_TEXT_TRAP_NAME, 0, &span), nullptr);
    EXPECT_EQ(span, 55);

    // A second parse replaces every field of the first.
    ASSERT_TRUE(r.Parse(PACKET_NOTIFICATION, empty.data(), static_cast<int32_t>(empty.size())));
    // The first block had data under this id and the second has none, so a leftover pointer would
    // show here. `length` still holds the 77 set earlier.
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_RECEIVE_DATA, 0, &length), nullptr);
    EXPECT_EQ(length, 77);
    // 0 and not -1: the length field is present and holds zero, although no blob goes with it.
    EXPECT_EQ(r.GetInt(FIELD_INT_DATA_LENGTH), 0);

    // A failed parse leaves nothing of the earlier one either.
    ASSERT_TRUE(r.Parse(PACKET_NOTIFICATION, receive.data(), static_cast<int32_t>(receive.size())));
    // The good parse just before fills the fields again, so that the failing one has something to
    // clear. Three bytes do not even hold the type code.
    ASSERT_FALSE(r.Parse(PACKET_NOTIFICATION, receive.data(), 3));
    // The handle was 9 after the good parse, so -1 shows that it was cleared.
    EXPECT_EQ(r.GetInt(FIELD_INT_CHANNEL_HANDLE), -1);
    EXPECT_EQ(r.GetBlob(FIELD_BLOB_RECEIVE_DATA), nullptr);
}

// Each typed decoder, called on a well-formed answer of every answer type:
// it accepts its own type only and reports that answer's fields.
TEST(PacketReaderTest, TypedDecodersCheckTheType) {
    // One valid answer per type, with the smallest payload that still gives the decoder something
    // to report. The decoders below expect exactly these values, so change both together.
    const std::vector<Bytes> answers = {
        Answer(MSG_INITIALIZE, 0).Build(),
        Answer(MSG_RESOLVE_PRINTER, 0).Name16("Prov").Text("pp").Build(),
        Answer(MSG_GET_DEVICE_ID, 3).Raw("ID;").Build(),
        Answer(MSG_GET_AVAILABLE_CHANNEL, 1).Counting(12).Build(),
        Answer(MSG_GET_STATUS, 2).Raw("ok").Build(),
        Answer(MSG_SEND, 5).Build(),
        Answer(MSG_SET_TRAP_PORT, 0).U32(0).Build(),
        Answer(MSG_GET_TRAP_PORT, 97).I32(1).Counting(97).Build(),
    };
    struct Decoder {
        uint32_t type;
        // Decodes, and on success checks the outputs against `block`.
        bool (*decode)(CPacketReader&, const Bytes& block);
    };
    // Every decoder starts its result at 99, a value that none of the answers holds, and its
    // pointers at null, so the checks pass only if the outputs were written. On a type mismatch it
    // returns false before any check is reached, which lets the loop below offer it every answer.
    const std::vector<Decoder> decoders = {
        {MSG_INITIALIZE,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             if (!r.DecodeInitializeAnswer(b.data(), static_cast<int32_t>(b.size()), &result)) {
                 return false;
             }
             EXPECT_EQ(result, 0);
             return true;
         }},
        {MSG_RESOLVE_PRINTER,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             const char* receiver = nullptr;
             const char* printer = nullptr;
             if (!r.DecodeResolvePrinterAnswer(b.data(), static_cast<int32_t>(b.size()), &result,
                                               &receiver, &printer)) {
                 return false;
             }
             EXPECT_EQ(result, 0);
             // The receiver is a 16-byte field padded with zeros; the comparison stops at the
             // first of them, so only the name itself matters.
             EXPECT_STREQ(receiver, "Prov");
             EXPECT_STREQ(printer, "pp");
             return true;
         }},
        {MSG_GET_DEVICE_ID,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             const uint8_t* id = nullptr;
             if (!r.DecodeDeviceIDAnswer(b.data(), static_cast<int32_t>(b.size()), &result, &id)) {
                 return false;
             }
             EXPECT_EQ(result, 3);
             // The id is a pointer into the answer at offset 8, right after the result, and the
             // result gives its length. The channel and status decoders below hand out their
             // payload in the same way.
             EXPECT_EQ(id, b.data() + 8);
             return true;
         }},
        {MSG_GET_AVAILABLE_CHANNEL,
         [](CPacketReader& r, const Bytes& b) {
             int32_t count = 99;
             const uint8_t* records = nullptr;
             if (!r.DecodeAvailableChannelAnswer(b.data(), static_cast<int32_t>(b.size()), &count,
                                                 &records)) {
                 return false;
             }
             // For channels the result is the number of records, not of bytes: 1 here stands for
             // 12 bytes of payload.
             EXPECT_EQ(count, 1);
             EXPECT_EQ(records, b.data() + 8);
             return true;
         }},
        {MSG_GET_STATUS,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             const uint8_t* status = nullptr;
             if (!r.DecodeStatusAnswer(b.data(), static_cast<int32_t>(b.size()), &result,
                                       &status)) {
                 return false;
             }
             EXPECT_EQ(result, 2);
             EXPECT_EQ(status, b.data() + 8);
             return true;
         }},
        {MSG_SEND,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             if (!r.DecodeSendAnswer(b.data(), static_cast<int32_t>(b.size()), &result)) {
                 return false;
             }
             EXPECT_EQ(result, 5);
             return true;
         }},
        {MSG_SET_TRAP_PORT,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             if (!r.DecodeSetTrapPortAnswer(b.data(), static_cast<int32_t>(b.size()), &result)) {
                 return false;
             }
             EXPECT_EQ(result, 0);
             return true;
         }},
        {MSG_GET_TRAP_PORT,
         [](CPacketReader& r, const Bytes& b) {
             int32_t result = 99;
             if (!r.DecodeGetTrapPortAnswer(b.data(), static_cast<int32_t>(b.size()), &result)) {
                 return false;
             }
             EXPECT_EQ(result, 97);
             // The decoder hands out only the result, the byte length of the records. Their count
             // and their position are read from the reader itself, which keeps the parsed fields
             // after decoding.
             EXPECT_EQ(r.GetInt(FIELD_INT_TRAP_PORT_COUNT), 1);
             // The records start at 12, after type code, result and count. Addresses are compared
             // because the bytes are not a terminated string.
             EXPECT_EQ(reinterpret_cast<const uint8_t*>(r.GetString(FIELD_TEXT_TRAP_PORT_RECORDS)),
                       b.data() + 12);
             return true;
         }},
    };
    // Eight decoders meet eight answers, so of the 64 pairs only the 8 with equal types may
    // succeed.
    for (const Decoder& d : decoders) {
        for (const Bytes& answer : answers) {
            // Puts the little-endian type code together again. The top byte is widened to unsigned
            // before the shift, because a byte of 0x80 or more shifted by 24 as an int would reach
            // the sign bit.
            const uint32_t type = answer[0] | (answer[1] << 8) | (answer[2] << 16) |
                                  (static_cast<uint32_t>(answer[3]) << 24);
            SCOPED_TRACE(testing::Message()
                         << std::hex << "decoder " << d.type << " answer " << type);
            CPacketReader r;
            EXPECT_EQ(d.decode(r, answer), type == d.type);
            // Holds for refused answers too: each decoder parses under the answer kind whatever
            // type it finds.
            EXPECT_EQ(r.Kind(), static_cast<uint32_t>(PACKET_ANSWER));
        }
    }
}

// A failure result is a successful decode: the call returns true, the result is passed on, and
// every payload pointer is set to null.
TEST(PacketReaderTest, DecodersReportNoPayloadForFailureResults) {
    CPacketReader r;
    const Bytes resolve = Answer(MSG_RESOLVE_PRINTER, -7).Build();
    int32_t result = 0;
    // The pointers start out non-null, so a null afterwards shows that the decoder wrote it and
    // did not just leave them alone.
    const char* receiver = "unset";
    const char* printer = "unset";
    ASSERT_TRUE(r.DecodeResolvePrinterAnswer(resolve.data(), 8, &result, &receiver, &printer));
    EXPECT_EQ(result, -7);
    EXPECT_EQ(receiver, nullptr);
    EXPECT_EQ(printer, nullptr);

    const uint8_t* bytes = resolve.data();
    // Both zero and a negative result mean that there is no payload, but they differ in what may
    // follow, as the blocks built below show.
    for (int32_t r0 : {0, -3}) {
        SCOPED_TRACE(r0);
        // With 0 the block must end after the result, so it is 8 bytes long. With -3 four stray
        // bytes are added, making 12, and they must be ignored.
        const Bytes id = Answer(MSG_GET_DEVICE_ID, r0).Zeros(r0 == 0 ? 0 : 4).Build();
        // Set to a non-null address again before each decode, since the previous check left it
        // null and would hide a decoder that writes nothing.
        bytes = id.data();
        ASSERT_TRUE(
            r.DecodeDeviceIDAnswer(id.data(), static_cast<int32_t>(id.size()), &result, &bytes));
        EXPECT_EQ(result, r0);
        EXPECT_EQ(bytes, nullptr);

        const Bytes status = Answer(MSG_GET_STATUS, r0).Zeros(r0 == 0 ? 0 : 4).Build();
        bytes = status.data();
        ASSERT_TRUE(r.DecodeStatusAnswer(status.data(), static_cast<int32_t>(status.size()),
                                         &result, &bytes));
        EXPECT_EQ(result, r0);
        EXPECT_EQ(bytes, nullptr);

        // No stray bytes are added here, so the block is 8 bytes long for both results and the
        // length can be a constant.
        const Bytes channels = Answer(MSG_GET_AVAILABLE_CHANNEL, r0).Build();
        bytes = channels.data();
        ASSERT_TRUE(r.DecodeAvailableChannelAnswer(channels.data(), 8, &result, &bytes));
        EXPECT_EQ(result, r0);
        EXPECT_EQ(bytes, nullptr);
    }

    // Outputs stay as they were when decoding fails.
    const Bytes broken = Answer(MSG_GET_DEVICE_ID, 5).Zeros(4).Build();
    // The result in the block claims 5 bytes but only 4 follow, so the 12-byte block is rejected.
    // 1234 and the block's own address stand in the outputs as values that the decoder would not
    // produce.
    result = 1234;
    bytes = broken.data();
    EXPECT_FALSE(r.DecodeDeviceIDAnswer(broken.data(), 12, &result, &bytes));
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(bytes, broken.data());
}

}  // namespace

}  // namespace zirovu
