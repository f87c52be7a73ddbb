// Answers whose result is 0 followed by bytes the result does not vouch
// for, and trap notifications that carry text but no data: the result
// alone decides what the answer yields, and any bytes after it are ignored.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "CPacketReader.h"
#include "PacketTestUtil.h"
#include "PacketTypes.h"

namespace zirovu {

namespace {

using packet_test::BlockBuilder;
using packet_test::Bytes;

// Starts a block with the 8 bytes that open an answer, type and result. The builder comes back by
// value, so each row can append its own extra bytes.
BlockBuilder Answer(uint32_t type, int32_t result) {
    return std::move(BlockBuilder().U32(type).I32(result));
}

TEST(ZeroResultAnswers, ExtraBytesAfterAZeroResultAreIgnored) {
    // Decodes with the typed decoder; *payload must stay null.
    using Decode = std::function<bool(CPacketReader&, const Bytes&, int32_t*, const uint8_t**)>;
    // These three adapters give the typed decoders one signature, so a single loop can run them;
    // each turns the vector into the pointer and int32_t length its decoder takes.
    const Decode deviceId = [](CPacketReader& r, const Bytes& b, int32_t* n, const uint8_t** p) {
        return r.DecodeDeviceIDAnswer(b.data(), static_cast<int32_t>(b.size()), n, p);
    };
    const Decode channels = [](CPacketReader& r, const Bytes& b, int32_t* n, const uint8_t** p) {
        return r.DecodeAvailableChannelAnswer(b.data(), static_cast<int32_t>(b.size()), n, p);
    };
    const Decode status = [](CPacketReader& r, const Bytes& b, int32_t* n, const uint8_t** p) {
        return r.DecodeStatusAnswer(b.data(), static_cast<int32_t>(b.size()), n, p);
    };
    struct Case {
        const char* name;
        Decode decode;
        Bytes block;
    } cases[] = {
        {"device ID, 5 bytes more", deviceId, Answer(MSG_GET_DEVICE_ID, 0).Raw("MFG:X").Build()},
        {"device ID, 1 byte more", deviceId, Answer(MSG_GET_DEVICE_ID, 0).Zeros(1).Build()},
        // One whole channel record after a count of 0.
        {"channels, a record more", channels,
         Answer(MSG_GET_AVAILABLE_CHANNEL, 0).U32(2).U32(7).U32(0).Build()},
        {"channels, 3 bytes more", channels, Answer(MSG_GET_AVAILABLE_CHANNEL, 0).Zeros(3).Build()},
        {"status, 4 bytes more", status, Answer(MSG_GET_STATUS, 0).Counting(4, 1).Build()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPacketReader reader;
        int32_t result = 1234;
        // Starts as a real pointer, just as result starts at 1234, so the null and the 0 expected
        // below have to be written by the decoder.
        const uint8_t* payload = c.block.data();
        ASSERT_TRUE(c.decode(reader, c.block, &result, &payload));
        EXPECT_EQ(0, result);
        EXPECT_EQ(nullptr, payload);
    }
}

// The count of 1 and the 97 bytes behind it look like a complete record list, yet the getters must
// answer as if nothing were there: -1 for the number and null for the text.
TEST(ZeroResultAnswers, TrapPortAnswerWithZeroResultYieldsNoRecords) {
    // A count and a whole record after a result of 0: neither is read.
    const Bytes block = Answer(MSG_GET_TRAP_PORT, 0).I32(1).Counting(97).Build();
    CPacketReader reader;
    int32_t result = 1234;
    ASSERT_TRUE(
        reader.DecodeGetTrapPortAnswer(block.data(), static_cast<int32_t>(block.size()), &result));
    EXPECT_EQ(0, result);
    EXPECT_EQ(-1, reader.GetInt(FIELD_INT_TRAP_PORT_COUNT, 0)) << "no count field";
    EXPECT_EQ(nullptr, reader.GetString(FIELD_TEXT_TRAP_PORT_RECORDS, 0));
    // Nothing at all after the result decodes the same.
    const Bytes bare = Answer(MSG_GET_TRAP_PORT, 0).Build();
    // Length 8 is the type and the result alone. The same reader is used again, so a decode must
    // not depend on a new one.
    ASSERT_TRUE(reader.DecodeGetTrapPortAnswer(bare.data(), 8, &result));
    EXPECT_EQ(0, result);
}

TEST(TrapNotification, TextWithoutDataYieldsTheTextAndNoBlob) {
    struct Case {
        const char* name;
        Bytes block;
        int32_t textLength;
    } cases[] = {
        {"text only",
         BlockBuilder()
             .U32(MSG_TRAP_DATA)
             .Name16("trap")
             .U32(7)
             .U32(101)
             .I32(5)
             .I32(0)
             .Raw("hello")
             .Build(),
         5},
        {"text and trailing bytes",
         BlockBuilder()
             .U32(MSG_TRAP_DATA)
             .Name16("trap")
             .U32(7)
             .U32(101)
             .I32(2)
             .I32(0)
             .Raw("hi")
             .Zeros(6)
             .Build(),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPacketReader reader;
        ASSERT_TRUE(reader.Parse(PACKET_NOTIFICATION, c.block.data(),
                                 static_cast<int32_t>(c.block.size())));
        EXPECT_EQ(7, reader.GetInt(FIELD_INT_TRAP_CHANNEL_HANDLE, 0));
        EXPECT_EQ(101, reader.GetInt(FIELD_INT_TRAP_TYPE, 0));
        EXPECT_EQ(c.textLength, reader.GetInt(FIELD_INT_TRAP_TEXT_LENGTH, 0));
        EXPECT_EQ(0, reader.GetInt(FIELD_INT_TRAP_DATA_LENGTH, 0));
        int32_t span = 0;
        const char* text = reader.GetStringSpan(FIELD_TEXT_TRAP_TEXT, 0, &span);
        // The text is a pointer into the caller's block, not a copy, so the block must stay alive
        // while the text is in use. Offset 36 is 4 + 16 + 4 * 4: type, name, handle, trap type and
        // the two lengths.
        EXPECT_EQ(reinterpret_cast<const char*>(c.block.data() + 36), text);
        // No NUL follows "hello", whose block ends at 36 + 5 = 41, so the span is what tells where
        // the text stops. In the second row six zero bytes follow, and the span still says 2.
        EXPECT_EQ(c.textLength, span);
        // An absent blob gives null and leaves the length argument as it was, so callers must
        // check the pointer before they use the length.
        int32_t length = 4321;
        EXPECT_EQ(nullptr, reader.GetBlob(FIELD_BLOB_TRAP_DATA, 0, &length));
        EXPECT_EQ(4321, length);
    }
}

}  // namespace

}  // namespace zirovu
