// Both directions over generated values: what one side of the wire builds,
// the other side parses back to the same fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CPacketReader.h"
#include "CPacketWriter.h"
#include "CPeerPacketReader.h"
#include "CPeerPacketWriter.h"
#include "PacketTestUtil.h"
#include "PacketTypes.h"

namespace zirovu {

namespace {

using packet_test::Bytes;
using packet_test::Prng;

// Each test's loop runs this many rounds. The seeds are constants, so the generated values repeat
// from run to run and a failing round number can be reproduced.
constexpr int kRounds = 300;

// Copies n bytes into a Bytes so that EXPECT_EQ compares contents instead of pointers. The caller
// must have checked that n is not negative and that p has n readable bytes, which is why the
// length assertions come before it.
Bytes Span(const uint8_t* p, int32_t n) {
    return Bytes(p, p + n);
}

// The service side builds each answer with CPeerPacketWriter and CPacketReader decodes it. One
// writer and one reader serve all the answers of a round, so each build has to replace the
// previous packet completely, whatever its length was.
TEST(PacketRoundTripTest, ServiceAnswersParseBackToTheirFields) {
    Prng prng(0x5EED0001);
    for (int round = 0; round < kRounds; ++round) {
        // Adds the round number to any failure message inside the loop, which tells which set of
        // generated values failed.
        SCOPED_TRACE(round);
        CPeerPacketWriter w;
        CPacketReader r;
        int32_t result = 0;

        // The cast keeps all 32 bits, so negative codes turn up as well and must come back with
        // their sign.
        const int32_t code = static_cast<int32_t>(prng.Next());
        ASSERT_TRUE(w.BuildInitializeAnswer(code));
        ASSERT_TRUE(r.DecodeInitializeAnswer(w.Buffer(), w.Length(), &result));
        EXPECT_EQ(result, code);
        ASSERT_TRUE(w.BuildSendAnswer(code));
        ASSERT_TRUE(r.DecodeSendAnswer(w.Buffer(), w.Length(), &result));
        EXPECT_EQ(result, code);

        const std::string receiver = prng.RandomText(prng.Range(0, 15));
        const std::string printer = prng.RandomText(prng.Range(0, 200));
        const int32_t resolveResult = prng.Range(0, 3);
        const char* gotReceiver = nullptr;
        const char* gotPrinter = nullptr;
        ASSERT_TRUE(w.BuildResolvePrinterAnswer(resolveResult, receiver.c_str(), printer.c_str()));
        // The decoder hands out pointers, not copies. They are compared before w builds the next
        // answer, and that order has to stay if the checks are moved.
        ASSERT_TRUE(r.DecodeResolvePrinterAnswer(w.Buffer(), w.Length(), &result, &gotReceiver,
                                                 &gotPrinter));
        EXPECT_EQ(result, resolveResult);
        EXPECT_EQ(std::string(gotReceiver), receiver);
        EXPECT_EQ(std::string(gotPrinter), printer);

        const Bytes id = prng.RandomBytes(prng.Range(1, 600));
        const uint8_t* gotBytes = nullptr;
        ASSERT_TRUE(w.BuildDeviceIDAnswer(id.data(), static_cast<int32_t>(id.size())));
        ASSERT_TRUE(r.DecodeDeviceIDAnswer(w.Buffer(), w.Length(), &result, &gotBytes));
        // For this answer the result is the byte count, not a status code. It must be an ASSERT
        // because Span then reads that many bytes; a wrong count would run past the data.
        ASSERT_EQ(result, static_cast<int32_t>(id.size()));
        EXPECT_EQ(Span(gotBytes, result), id);

        const Bytes status = prng.RandomBytes(prng.Range(1, 64));
        ASSERT_TRUE(w.BuildStatusAnswer(status.data(), static_cast<int32_t>(status.size())));
        ASSERT_TRUE(r.DecodeStatusAnswer(w.Buffer(), w.Length(), &result, &gotBytes));
        ASSERT_EQ(result, static_cast<int32_t>(status.size()));
        EXPECT_EQ(Span(gotBytes, result), status);

        std::vector<PeerChannelRecord> channels(prng.Range(1, 8));
        // The mask keeps the mode between 0 and 7, while the channel number uses the full 32-bit
        // range.
        for (auto& c : channels) c = {prng.Next(), static_cast<uint16_t>(prng.Next() & 7)};
        int32_t count = 0;
        ASSERT_TRUE(
            w.BuildAvailableChannelAnswer(channels.data(), static_cast<int32_t>(channels.size())));
        ASSERT_TRUE(r.DecodeAvailableChannelAnswer(w.Buffer(), w.Length(), &count, &gotBytes));
        ASSERT_EQ(count, static_cast<int32_t>(channels.size()));
        for (int32_t i = 0; i < count; ++i) {
            // Records lie back to back, so record i starts i * CHANNEL_RECORD_SIZE bytes into the
            // returned block. The fields are copied out with memcpy because a record need not be
            // aligned for a direct 32-bit read.
            const uint8_t* rec = gotBytes + i * CHANNEL_RECORD_SIZE;
            uint32_t chan = 0;
            uint16_t mode = 0;
            std::memcpy(&chan, rec + CHANNEL_RECORD_CHAN_OFFSET, 4);  // tests run little-endian
            std::memcpy(&mode, rec + CHANNEL_RECORD_MODE_OFFSET, 2);
            EXPECT_EQ(chan, channels[i].chan);
            EXPECT_EQ(mode, channels[i].mode);
            // The six bytes from offset 6 of each record carry no field and must be written as
            // zero.
            EXPECT_EQ(Span(rec + 6, 6), Bytes(6, 0));
        }

        const int32_t setResult = prng.Range(-100, 100);
        ASSERT_TRUE(w.BuildSetTrapPortAnswer(setResult, prng.Next()));
        // A negative result shortens the answer by four bytes: -5 gives a length of 8, while 0 or
        // 7 gives 12. The second build argument is not read back.
        EXPECT_EQ(w.Length(), setResult < 0 ? 8 : 12);
        ASSERT_TRUE(r.DecodeSetTrapPortAnswer(w.Buffer(), w.Length(), &result));
        EXPECT_EQ(result, setResult);

        const int32_t trapPorts = prng.Range(0, 5);
        const Bytes records = prng.RandomBytes(trapPorts * TRAP_PORT_RECORD_SIZE);
        ASSERT_TRUE(w.BuildGetTrapPortAnswer(records.data(), trapPorts));
        ASSERT_TRUE(r.DecodeGetTrapPortAnswer(w.Buffer(), w.Length(), &result));
        // The decoder reports the size of the records in bytes, not their number, so three ports
        // give 3 * TRAP_PORT_RECORD_SIZE. The number itself is read separately through
        // FIELD_INT_TRAP_PORT_COUNT.
        EXPECT_EQ(result, trapPorts * TRAP_PORT_RECORD_SIZE);
        if (trapPorts > 0) {
            EXPECT_EQ(r.GetInt(FIELD_INT_TRAP_PORT_COUNT), trapPorts);
            EXPECT_EQ(
                Span(reinterpret_cast<const uint8_t*>(r.GetString(FIELD_TEXT_TRAP_PORT_RECORDS)),
                     result),
                records);
        } else {
            // With no ports the records field is absent and reads as null, not as an empty string.
            EXPECT_EQ(r.GetString(FIELD_TEXT_TRAP_PORT_RECORDS), nullptr);
        }
    }
}

// Notifications go through the general Parse, which takes the packet kind from the writer, and
// their fields are then fetched by identifier.
TEST(PacketRoundTripTest, ServiceNotificationsParseBackToTheirFields) {
    Prng prng(0x5EED0002);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CPeerPacketWriter w;
        CPacketReader r;

        const uint32_t handle = prng.Next();
        const int32_t n = prng.Range(-3, 300);
        // n may be zero or negative, so the count is clamped before bytes are generated; the
        // original n still goes to the builder.
        const Bytes data = prng.RandomBytes(n > 0 ? n : 0);
        ASSERT_TRUE(w.BuildReceiveData(handle, n, data.data()));
        EXPECT_EQ(w.Kind(), PACKET_NOTIFICATION);
        ASSERT_TRUE(r.Parse(w.Kind(), w.Buffer(), w.Length()));
        EXPECT_EQ(r.Type(), MSG_RECEIVE_DATA);
        // The length field must come back exactly as given, even when negative. For n = -3 it
        // reads -3 while the blob below is null.
        EXPECT_EQ(r.GetInt(FIELD_INT_DATA_LENGTH), n);
        EXPECT_EQ(static_cast<uint32_t>(r.GetInt(FIELD_INT_CHANNEL_HANDLE)), handle);
        // Starts at -1, which no positive n can equal, so a length that GetBlob leaves unset fails
        // the assertion.
        int32_t length = -1;
        const uint8_t* blob = r.GetBlob(FIELD_BLOB_RECEIVE_DATA, 0, &length);
        if (n > 0) {
            ASSERT_EQ(length, n);
            EXPECT_EQ(Span(blob, length), data);
        } else {
            EXPECT_EQ(blob, nullptr);
        }

        const std::string name = prng.RandomText(prng.Range(0, 15));
        const std::string text = prng.RandomText(prng.Range(0, 40));
        const uint32_t trapType = static_cast<uint32_t>(prng.Range(101, 103));
        const int32_t m = static_cast<int32_t>(text.size());
        const int32_t tn = prng.Range(-2, 200);
        const Bytes trap = prng.RandomBytes(tn > 0 ? tn : 0);
        ASSERT_TRUE(
            w.BuildTrapData(name.c_str(), handle, trapType, text.data(), m, trap.data(), tn));
        // The name does not affect the length, while the text and data add their own sizes. With m
        // = 10 and tn = 20 the packet has 66 bytes; with tn = -2 it has 46, because a negative
        // length adds nothing.
        EXPECT_EQ(w.Length(), 36 + m + (tn > 0 ? tn : 0));
        ASSERT_TRUE(r.Parse(w.Kind(), w.Buffer(), w.Length()));
        EXPECT_EQ(r.Type(), MSG_TRAP_DATA);
        EXPECT_EQ(static_cast<uint32_t>(r.GetInt(FIELD_INT_TRAP_CHANNEL_HANDLE)), handle);
        EXPECT_EQ(static_cast<uint32_t>(r.GetInt(FIELD_INT_TRAP_TYPE)), trapType);
        EXPECT_EQ(r.GetInt(FIELD_INT_TRAP_TEXT_LENGTH), m);
        EXPECT_EQ(r.GetInt(FIELD_INT_TRAP_DATA_LENGTH), tn);
        EXPECT_STREQ(r.GetString(FIELD_TEXT_TRAP_NAME), name.c_str());
        int32_t span = -1;
        // The text is built from a pointer and a length, so it is read back as a span and compared
        // by length. The name above is compared as a terminated string.
        const char* gotText = r.GetStringSpan(FIELD_TEXT_TRAP_TEXT, 0, &span);
        if (m > 0) {
            ASSERT_EQ(span, m);
            EXPECT_EQ(std::string(gotText, span), text);
        } else {
            EXPECT_EQ(gotText, nullptr);
        }
        blob = r.GetBlob(FIELD_BLOB_TRAP_DATA, 0, &length);
        if (tn > 0) {
            ASSERT_EQ(length, tn);
            EXPECT_EQ(Span(blob, length), trap);
        } else {
            EXPECT_EQ(blob, nullptr);
        }

        const int32_t a = static_cast<int32_t>(prng.Next());
        ASSERT_TRUE(w.BuildIgnoredNotification(a, a + 1, a - 1, text.c_str()));
        ASSERT_TRUE(r.Parse(w.Kind(), w.Buffer(), w.Length()));
        EXPECT_EQ(r.Type(), MSG_IGNORED_NOTIFICATION);
        EXPECT_EQ(r.GetInt(FIELD_INT_NOTICE_FIRST), a);
        EXPECT_EQ(r.GetInt(FIELD_INT_NOTICE_SECOND), static_cast<int32_t>(a + 1u));
        EXPECT_EQ(r.GetInt(FIELD_INT_NOTICE_THIRD), static_cast<int32_t>(a - 1u));
        EXPECT_STREQ(r.GetString(FIELD_TEXT_NOTICE), text.c_str());
    }
    // The release notification takes no arguments, so a single pass outside the loop covers it.
    CPeerPacketWriter w;
    CPacketReader r;
    ASSERT_TRUE(w.BuildReleaseNotification());
    ASSERT_TRUE(r.Parse(w.Kind(), w.Buffer(), w.Length()));
    EXPECT_EQ(r.Type(), MSG_RELEASE);
}

// The opposite direction: CPacketWriter builds each request and CPeerPacketReader parses it into a
// PeerRequest, whose fields are compared with the arguments.
TEST(PacketRoundTripTest, LibraryRequestsParseBackToTheirArguments) {
    Prng prng(0x5EED0003);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CPacketWriter w;
        CPeerPacketReader peer;
        const uint32_t pid = prng.Next();
        const uint32_t handle = prng.Next();
        const uint32_t channel = prng.Next();
        // Goes up to 24 characters on purpose, so that some names are longer than the 16 that the
        // initialize request keeps.
        const std::string client = prng.RandomText(prng.Range(0, 24));
        const std::string receiver = prng.RandomText(prng.Range(0, 15));
        const std::string second = prng.RandomText(prng.Range(0, 15));
        const std::string printer = prng.RandomText(prng.Range(0, 120));
        const Bytes data = prng.RandomBytes(prng.Range(1, 500));
        const Bytes settings = prng.RandomBytes(TRAP_PORT_SETTINGS_SIZE);
        const uint32_t firstStart = prng.Next() & 1;
        const uint32_t trapType = static_cast<uint32_t>(prng.Range(101, 103));

        // Parses whatever w built last and checks that both sides agree on the type. It uses
        // EXPECT because the ASSERT macros return without a value, which does not compile in a
        // lambda that returns a reference. Check the returned request before calling parse again.
        auto parse = [&]() -> const PeerRequest& {
            EXPECT_TRUE(peer.Parse(w.Kind(), w.Buffer(), w.Length()));
            EXPECT_EQ(peer.Request().type, w.Type());
            return peer.Request();
        };

        ASSERT_TRUE(w.BuildInitialize(pid, client.c_str(), firstStart));
        const PeerRequest& init = parse();
        EXPECT_EQ(init.processId, pid);
        EXPECT_EQ(init.firstStart, firstStart);
        // The name is compared by its length, not as a terminated string. A 20-character name
        // comes back as its first 16 characters; a 10-character one comes back whole.
        EXPECT_EQ(std::string(init.clientName, init.clientNameLength), client.substr(0, 16));

        ASSERT_TRUE(w.BuildRelease());
        // A release request has no arguments to compare, so the checks inside parse are the whole
        // test.
        parse();

        ASSERT_TRUE(w.BuildResolvePrinter(pid, printer.c_str()));
        EXPECT_EQ(parse().processId, pid);
        // Reads the request parsed on the line above; calling parse again would only repeat the
        // work.
        EXPECT_STREQ(peer.Request().printer, printer.c_str());

        ASSERT_TRUE(w.BuildGetDeviceID(printer.c_str()));
        EXPECT_STREQ(parse().printer, printer.c_str());
        ASSERT_TRUE(w.BuildGetAvailableChannel(printer.c_str()));
        EXPECT_STREQ(parse().printer, printer.c_str());

        ASSERT_TRUE(w.BuildGetStatus(printer.c_str(), channel));
        EXPECT_EQ(parse().channel, channel);
        EXPECT_STREQ(peer.Request().printer, printer.c_str());

        ASSERT_TRUE(w.BuildSend(printer.c_str(), data.data(), static_cast<int32_t>(data.size()),
                                channel, handle));
        const PeerRequest& send = parse();
        EXPECT_EQ(send.channelHandle, handle);
        EXPECT_EQ(send.channel, channel);
        EXPECT_EQ(Span(send.data, send.dataLength), data);
        EXPECT_STREQ(send.printer, printer.c_str());

        // Rounds 0, 3, 6 and so on pass null for the second name. The peer must then see an empty
        // string, not a null pointer.
        const char* secondArg = (round % 3 == 0) ? nullptr : second.c_str();
        ASSERT_TRUE(w.BuildSetTrapPort(handle, receiver.c_str(), printer.c_str(), trapType,
                                       settings.data(), TRAP_PORT_SETTINGS_SIZE, secondArg));
        const PeerRequest& set = parse();
        EXPECT_EQ(set.channelHandle, handle);
        EXPECT_STREQ(set.providerReceiver, receiver.c_str());
        EXPECT_STREQ(set.secondName, secondArg ? secondArg : "");
        EXPECT_EQ(set.trapType, trapType);
        EXPECT_EQ(Span(set.data, set.dataLength), settings);
        EXPECT_STREQ(set.printer, printer.c_str());

        ASSERT_TRUE(w.BuildGetTrapPort(handle, receiver.c_str(), printer.c_str()));
        const PeerRequest& get = parse();
        EXPECT_EQ(get.channelHandle, handle);
        EXPECT_STREQ(get.providerReceiver, receiver.c_str());
        EXPECT_STREQ(get.printer, printer.c_str());
    }
}

}  // namespace

}  // namespace zirovu
