// Request building: exact bytes of every request, refused arguments, and
// what a writer holds across builds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CPacketWriter.h"
#include "PacketTestUtil.h"
#include "PacketTypes.h"

namespace zirovu {

namespace {

using packet_test::BlockBuilder;
using packet_test::Bytes;

Bytes WriterBytes(const CPacketWriter& w) {
    return Bytes(w.Buffer(), w.Buffer() + w.Length());
}

const Bytes kSendData = {0xAA, 0xBB, 0xCC};
const Bytes kSettings = BlockBuilder().Counting(TRAP_PORT_SETTINGS_SIZE, 0x40).Build();

struct GoldenCase {
    const char* name;
    std::function<bool(CPacketWriter&)> build;
    uint32_t type;
    Bytes expected;
};

std::vector<GoldenCase> GoldenCases() {
    return {
        {"InitializeBasicApi",
         [](CPacketWriter& w) { return w.BuildInitialize(0x00012345, "BasicApi", 1); },
         MSG_INITIALIZE,
         {0x01, 0x00, 0x01, 0x10, 0x45, 0x23, 0x01, 0x00, 'B', 'a', 's',  'i',  'c',  'A',
          'p',  'i',  0,    0,    0,    0,    0,    0,    0,   0,   0x01, 0x00, 0x00, 0x00}},
        {"InitializeLongClientNameIsCutTo16Bytes",
         [](CPacketWriter& w) { return w.BuildInitialize(7, "ABCDEFGHIJKLMNOPQRST", 0); },
         MSG_INITIALIZE,
         BlockBuilder().U32(MSG_INITIALIZE).U32(7).Raw("ABCDEFGHIJKLMNOP").U32(0).Build()},
        {"InitializeEmptyClientName", [](CPacketWriter& w) { return w.BuildInitialize(1, "", 0); },
         MSG_INITIALIZE, BlockBuilder().U32(MSG_INITIALIZE).U32(1).Zeros(16).U32(0).Build()},
        {"Release",
         [](CPacketWriter& w) { return w.BuildRelease(); },
         MSG_RELEASE,
         {0x02, 0x00, 0x01, 0x10}},
        {"ResolvePrinter",
         [](CPacketWriter& w) { return w.BuildResolvePrinter(0xCAFE, "LPT1:"); },
         MSG_RESOLVE_PRINTER,
         {0x02, 0x00, 0x02, 0x10, 0xFE, 0xCA, 0x00, 0x00, 'L', 'P', 'T', '1', ':', 0}},
        {"GetDeviceIdEmptyPrinterIsOneNul",
         [](CPacketWriter& w) { return w.BuildGetDeviceID(""); },
         MSG_GET_DEVICE_ID,
         {0x01, 0x00, 0x03, 0x10, 0x00}},
        {"GetAvailableChannel",
         [](CPacketWriter& w) { return w.BuildGetAvailableChannel("ab"); },
         MSG_GET_AVAILABLE_CHANNEL,
         {0x02, 0x00, 0x03, 0x10, 'a', 'b', 0}},
        {"GetStatus",
         [](CPacketWriter& w) { return w.BuildGetStatus("pr", 3); },
         MSG_GET_STATUS,
         {0x03, 0x00, 0x03, 0x10, 0x03, 0x00, 0x00, 0x00, 'p', 'r', 0}},
        {"SendThreeBytesTwoCharPrinterIs22Bytes",
         [](CPacketWriter& w) {
             return w.BuildSend("pp", kSendData.data(), 3, /*channel=*/2, /*channelHandle=*/5);
         },
         MSG_SEND,
         {0x04, 0x00, 0x03, 0x10, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
          0x00, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 'p',  'p',  0}},
        {"SetTrapPortWithoutSecondName",
         [](CPacketWriter& w) {
             return w.BuildSetTrapPort(9, "Prov", "lp", 102, kSettings.data(),
                                       TRAP_PORT_SETTINGS_SIZE, nullptr);
         },
         MSG_SET_TRAP_PORT,
         BlockBuilder()
             .U32(MSG_SET_TRAP_PORT)
             .U32(9)
             .Name16("Prov")
             .Zeros(16)
             .U32(102)
             .U32(44)
             .Raw(kSettings)
             .Text("lp")
             .Build()},
        {"SetTrapPortWithSecondNameAnd15CharReceiver",
         [](CPacketWriter& w) {
             return w.BuildSetTrapPort(0x01020304, "ProviderRecv015", "", 103, kSettings.data(),
                                       TRAP_PORT_SETTINGS_SIZE, "second");
         },
         MSG_SET_TRAP_PORT,
         BlockBuilder()
             .U32(MSG_SET_TRAP_PORT)
             .U32(0x01020304)
             .Name16("ProviderRecv015")
             .Name16("second")
             .U32(103)
             .U32(44)
             .Raw(kSettings)
             .Text("")
             .Build()},
        {"GetTrapPort", [](CPacketWriter& w) { return w.BuildGetTrapPort(9, "Prov", "lp"); },
         MSG_GET_TRAP_PORT,
         BlockBuilder().U32(MSG_GET_TRAP_PORT).U32(9).Name16("Prov").Text("lp").Build()},
    };
}

TEST(PacketWriterTest, BuildsExactBytesOfEveryRequest) {
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        CPacketWriter w;
        ASSERT_TRUE(c.build(w));
        EXPECT_EQ(WriterBytes(w), c.expected);
        EXPECT_EQ(w.Type(), c.type);
        EXPECT_EQ(w.Kind(), PACKET_REQUEST);
    }
}

TEST(PacketWriterTest, SizesFollowTheTextLengths) {
    // The size formulas per request, over a few printer name lengths.
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{300}}) {
        SCOPED_TRACE(n);
        const std::string printer(n, 'x');
        const int32_t len = static_cast<int32_t>(n);
        CPacketWriter w;
        ASSERT_TRUE(w.BuildResolvePrinter(1, printer.c_str()));
        EXPECT_EQ(w.Length(), 9 + len);
        ASSERT_TRUE(w.BuildGetDeviceID(printer.c_str()));
        EXPECT_EQ(w.Length(), 5 + len);
        ASSERT_TRUE(w.BuildGetStatus(printer.c_str(), 1));
        EXPECT_EQ(w.Length(), 9 + len);
        ASSERT_TRUE(w.BuildSend(printer.c_str(), kSendData.data(), 2, 1, 1));
        EXPECT_EQ(w.Length(), 17 + 2 + len);
        ASSERT_TRUE(w.BuildSetTrapPort(1, "r", printer.c_str(), 101, kSettings.data(), 44, ""));
        EXPECT_EQ(w.Length(), 93 + len);
        ASSERT_TRUE(w.BuildGetTrapPort(1, "r", printer.c_str()));
        EXPECT_EQ(w.Length(), 25 + len);
        EXPECT_EQ(w.Buffer()[w.Length() - 1], 0);
    }
}

struct RefusalCase {
    const char* name;
    std::function<bool(CPacketWriter&)> build;
};

TEST(PacketWriterTest, RefusesArgumentsItCannotEncode) {
    const std::string name16(16, 'n');  // one character too many for a fixed name
    const std::string longName(100, 'n');
    const uint8_t* settings = kSettings.data();
    const uint8_t* data = kSendData.data();
    const std::vector<RefusalCase> cases = {
        {"InitializeNullClientName",
         [](CPacketWriter& w) { return w.BuildInitialize(1, nullptr, 0); }},
        {"ResolveNullName", [](CPacketWriter& w) { return w.BuildResolvePrinter(1, nullptr); }},
        {"DeviceIdNullPrinter", [](CPacketWriter& w) { return w.BuildGetDeviceID(nullptr); }},
        {"ChannelsNullPrinter",
         [](CPacketWriter& w) { return w.BuildGetAvailableChannel(nullptr); }},
        {"StatusNullPrinter", [](CPacketWriter& w) { return w.BuildGetStatus(nullptr, 1); }},
        {"SendNullData", [](CPacketWriter& w) { return w.BuildSend("p", nullptr, 3, 1, 1); }},
        {"SendZeroLength", [&](CPacketWriter& w) { return w.BuildSend("p", data, 0, 1, 1); }},
        {"SendNegativeLength", [&](CPacketWriter& w) { return w.BuildSend("p", data, -1, 1, 1); }},
        {"SendNullPrinter", [&](CPacketWriter& w) { return w.BuildSend(nullptr, data, 3, 1, 1); }},
        // 16 + (2^31 - 1) + 2 does not fit a signed 32-bit length; the data
        // must not be touched before that is found out.
        {"SendSizeBeyond32Bits",
         [&](CPacketWriter& w) { return w.BuildSend("p", data, INT32_MAX, 1, 1); }},
        {"SetTrapNullSettings",
         [](CPacketWriter& w) { return w.BuildSetTrapPort(1, "r", "p", 101, nullptr, 44, ""); }},
        {"SetTrapZeroSettingsLength",
         [&](CPacketWriter& w) { return w.BuildSetTrapPort(1, "r", "p", 101, settings, 0, ""); }},
        {"SetTrapNegativeSettingsLength",
         [&](CPacketWriter& w) { return w.BuildSetTrapPort(1, "r", "p", 101, settings, -44, ""); }},
        {"SetTrapSizeBeyond32Bits",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, "r", "p", 101, settings, INT32_MAX - 40, "");
         }},
        {"SetTrapReceiver16Chars",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, name16.c_str(), "p", 101, settings, 44, "");
         }},
        {"SetTrapReceiver100Chars",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, longName.c_str(), "p", 101, settings, 44, "");
         }},
        {"SetTrapSecondName16Chars",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, "r", "p", 101, settings, 44, name16.c_str());
         }},
        {"SetTrapNullReceiver",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, nullptr, "p", 101, settings, 44, "");
         }},
        {"SetTrapNullPrinter",
         [&](CPacketWriter& w) {
             return w.BuildSetTrapPort(1, "r", nullptr, 101, settings, 44, "");
         }},
        {"GetTrapReceiver16Chars",
         [&](CPacketWriter& w) { return w.BuildGetTrapPort(1, name16.c_str(), "p"); }},
        {"GetTrapNullReceiver",
         [](CPacketWriter& w) { return w.BuildGetTrapPort(1, nullptr, "p"); }},
        {"GetTrapNullPrinter",
         [](CPacketWriter& w) { return w.BuildGetTrapPort(1, "r", nullptr); }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPacketWriter w;
        ASSERT_TRUE(w.BuildGetDeviceID("earlier"));
        EXPECT_FALSE(c.build(w));
        // A refused build leaves no packet behind, not even the earlier one.
        EXPECT_EQ(w.Buffer(), nullptr);
        EXPECT_EQ(w.Length(), 0);
    }
}

TEST(PacketWriterTest, RebuildKeepsOnlyTheSecondPacket) {
    CPacketWriter w;
    EXPECT_EQ(w.Buffer(), nullptr);
    EXPECT_EQ(w.Length(), 0);

    ASSERT_TRUE(w.BuildSend("printer", kSendData.data(), 3, 1, 2));
    ASSERT_TRUE(w.BuildGetStatus("pr", 3));
    EXPECT_EQ(WriterBytes(w), (Bytes{0x03, 0x00, 0x03, 0x10, 0x03, 0x00, 0x00, 0x00, 'p', 'r', 0}));
    EXPECT_EQ(w.Type(), MSG_GET_STATUS);

    // Shorter after longer and longer after shorter both keep exact sizes.
    ASSERT_TRUE(w.BuildRelease());
    EXPECT_EQ(WriterBytes(w), (Bytes{0x02, 0x00, 0x01, 0x10}));
    ASSERT_TRUE(w.BuildInitialize(1, "BasicApi", 0));
    EXPECT_EQ(w.Length(), 28);
    EXPECT_EQ(w.Type(), MSG_INITIALIZE);
}

}  // namespace

}  // namespace zirovu
