// A core service, or any process of the machine, that sends the library
// garbage through zIROVU.dll's own mailbox: truncated packets, huge and
// negative length and count fields, answers of the wrong type or for ids
// never issued, notifications for handles nobody opened, records with broken
// transport headers and a damaged segment header. The application's process
// goes on, every case leaves its trace line (or is dropped by the transport
// before it reaches anyone), and later calls still work.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LibraryThroughDll.h"
#include "ReliabilityTestUtil.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

// Packet kinds, passed to SendRaw beside the id. The cases also send 0 and 0xFFFFFFFF, which are
// none of the three.
constexpr uint32_t kNotification = 1;
constexpr uint32_t kRequest = 2;
constexpr uint32_t kAnswer = 3;

// Message types, the first four bytes of a packet body. The answer cases put another message's
// type there to see that a mismatch is refused.
constexpr uint32_t MSG_RELEASE = 0x10010002;
constexpr uint32_t MSG_GET_DEVICE_ID = 0x10030001;
constexpr uint32_t MSG_GET_AVAILABLE_CHANNEL = 0x10030002;
constexpr uint32_t MSG_GET_STATUS = 0x10030003;
constexpr uint32_t MSG_SEND = 0x10030004;
constexpr uint32_t MSG_SET_TRAP_PORT = 0x10060001;
constexpr uint32_t MSG_GET_TRAP_PORT = 0x10060002;
constexpr uint32_t MSG_RESOLVE_PRINTER = 0x10020002;
constexpr uint32_t MSG_RECEIVE_DATA = 0x20030001;
constexpr uint32_t MSG_TRAP_DATA = 0x20060001;
constexpr uint32_t MSG_IGNORED_NOTICE = 0x20040001;

// Many cases expect this same text, so a match shows that the packet was refused, not which check
// refused it.
constexpr char kDecodeError[] = "in RUVazav::ReceiveHandler decode error";

// A well-formed notification that the library reads and ignores: its trace
// line marks the point up to which the receive thread has worked.
std::vector<uint8_t> IgnoredNotice() {
    // Four 32-bit fields take 16 bytes and "marker" with its terminator takes 7, so this message
    // is 23 bytes long. The transport cases build their wrong length fields around that number.
    return PacketBytes().U32(MSG_IGNORED_NOTICE).U32(1).U32(2).U32(3).Text("marker");
}

// Builds a trap notification whose fixed part is 36 bytes: type, 16-byte name, handle, trap type
// and two lengths. The parameter m is the claimed text length and n the claimed data length.
// Neither is tied to bytesAfter, the number of bytes that really follow, so a caller can make them
// disagree.
std::vector<uint8_t> TrapData(int32_t handle, uint32_t type, int32_t m, int32_t n,
                              size_t bytesAfter) {
    return PacketBytes()
        .U32(MSG_TRAP_DATA)
        .Name16("TCM")
        .I32(handle)
        .U32(type)
        .I32(m)
        .I32(n)
        .Fill(bytesAfter, 0x42);
}

// Plays the peer of the library loaded by the base fixture. Packets go through the simulator's
// sender or, with own_mailbox, straight into the library's mailbox. The tests judge the outcome by
// trace lines and by what later calls return.
class HostilePeer : public LibraryThroughDll {
  protected:
    // Sends a packet from the simulator's "CoreService" to the library.
    void Send(uint32_t kind, uint32_t id, const std::vector<uint8_t>& bytes) {
        // A failed ASSERT leaves only this helper. The calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(sim_.SendRaw(OwnReceiver(), kind, id, bytes));
    }

    // Sends the marker and waits until the receive thread has handled it: a
    // failure result no other case uses, for a handle nobody opened, so that
    // its trace line cannot be mistaken for one of an earlier record (the
    // receive thread takes records in order, so everything before it is done).
    void SendMarkerAndWait(const TraceCapture& trace) {
        // A negative result needs no data bytes, so the three fields (12 bytes) are a complete
        // packet.
        Send(kNotification, 0,
             PacketBytes().U32(MSG_RECEIVE_DATA).I32(kMarkerResult).I32(0x7FFFFFF0));
        ASSERT_TRUE(WaitForTrace(trace, "in ZIrovu::ReceiveHandler QXReceive result=FFED2979"));
    }
    // The trace prints the result as eight hex digits, so this value and the text awaited in
    // SendMarkerAndWait must be changed together.
    static constexpr int32_t kMarkerResult = -1234567;  // 0xFFED2979
};

// Sends one broken packet per case while a real channel stays open, and waits for the trace line
// that the case must leave. Several cases name the open channel's handle, so a packet accepted by
// mistake would show up as an item in that channel at the end.
TEST_F(HostilePeer, BrokenNotificationsAreTracedDroppedAndLeaveNothingQueued) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    // The fields kind, id and bytes go to Send unchanged; what names the case in failure messages
    // and in the watchdog's step.
    struct Case {
        const char* what;
        uint32_t kind;
        uint32_t id;
        std::vector<uint8_t> bytes;
        std::string trace;  // a text that the case leaves
    };
    // The trace ends with the handle in decimal, so each case appends its own number.
    const std::string notFound = "No channel found with the received channel id - ";
    // A positive data length must equal the bytes that follow: 100 with 10 bytes and 1 with 2
    // bytes are both refused. Trap lengths of 6 and 6 would each fit into the 8 bytes, but not
    // together. A packet for an unknown handle decodes well, so its trace is that of the receive
    // or of the failed channel lookup. The two cases with a wrong kind carry a correct one-byte
    // item for the open handle, which leaves the kind as the only reason to refuse them. Id
    // 0x7FFFFFF0 appears in the trace as 2147483632.
    const Case cases[] = {
        {"one byte", kNotification, 0, {0x01}, kDecodeError},
        {"three bytes", kNotification, 0, {0x01, 0x00, 0x03}, kDecodeError},
        {"unknown notification type", kNotification, 0, PacketBytes().U32(0x2FFFFFFF).Fill(16, 0),
         kDecodeError},
        {"data without its handle", kNotification, 0, PacketBytes().U32(MSG_RECEIVE_DATA).I32(4),
         kDecodeError},
        {"data length 0x7FFFFFFF, 4 bytes", kNotification, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(INT_MAX).I32(handle).Fill(4, 1), kDecodeError},
        {"data length 100, 10 bytes", kNotification, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(100).I32(handle).Fill(10, 1), kDecodeError},
        {"data length 1, 2 bytes", kNotification, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(1).I32(handle).Fill(2, 1), kDecodeError},
        {"data for a handle never opened", kNotification, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(3).I32(0x7FFF).Fill(3, 1),
         "in ZIrovu::ReceiveHandler QXReceive result=00000003"},
        {"data for handle -1", kNotification, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(2).I32(-1).Fill(2, 1),
         "in ZIrovu::ReceiveHandler QXReceive result=00000002"},
        {"trap shorter than its fixed part", kNotification, 0,
         PacketBytes().U32(MSG_TRAP_DATA).Name16("TCM").I32(handle).U32(101), kDecodeError},
        {"trap text length -1", kNotification, 0, TrapData(handle, 101, -1, 0, 8), kDecodeError},
        {"trap text length 0x7FFFFFFF", kNotification, 0, TrapData(handle, 101, INT_MAX, 0, 8),
         kDecodeError},
        {"trap data length 0x7FFFFFFF", kNotification, 0, TrapData(handle, 101, 0, INT_MAX, 8),
         kDecodeError},
        {"trap text and data longer than the packet", kNotification, 0,
         TrapData(handle, 101, 6, 6, 8), kDecodeError},
        {"trap for a handle never opened", kNotification, 0, TrapData(4242, 101, 0, 2, 2),
         notFound + "4242"},
        {"trap with data length -7 for a handle never opened", kNotification, 0,
         TrapData(-9, 101, 0, -7, 0), notFound + "-9"},
        {"release notice with a byte more", kNotification, 0,
         PacketBytes().U32(MSG_RELEASE).Fill(1, 0), kDecodeError},
        {"ignored notice without its terminator", kNotification, 0,
         PacketBytes().U32(MSG_IGNORED_NOTICE).U32(1).U32(2).U32(3).Fill(3, 'x'), kDecodeError},
        {"a request", kRequest, 7, PacketBytes().U32(MSG_SEND).Fill(20, 0),
         "in RUVazav::ReceiveHandler Warning! request packet is ignored"},
        {"kind 0", 0, 0, PacketBytes().U32(MSG_RECEIVE_DATA).I32(1).I32(handle).Fill(1, 1),
         kDecodeError},
        {"kind 0xFFFFFFFF", 0xFFFFFFFF, 0,
         PacketBytes().U32(MSG_RECEIVE_DATA).I32(1).I32(handle).Fill(1, 1), kDecodeError},
        {"answer for an id never issued", kAnswer, 0x7FFFFFF0, PacketBytes().U32(MSG_SEND).I32(0),
         "in CRequester::ReceiveHandler response(id=2147483632) received but not found ..."},
        {"answer for id 0", kAnswer, 0, PacketBytes().U32(MSG_GET_STATUS).I32(4).Fill(4, 0),
         "in CRequester::ReceiveHandler response(id=0) received but not found ..."},
    };
    // The capture is new for each case and made before the send. With one capture for the whole
    // loop, the decode error of an earlier case would satisfy the wait of a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watchdog_.Step(c.what);
        TraceCapture trace;
        Send(c.kind, c.id, c.bytes);
        EXPECT_TRUE(WaitForTrace(trace, c.trace)) << "no trace line \"" << c.trace << "\"";
    }
    // Nothing of it reached the channel that was open all along.
    unsigned char buffer[64];
    int length = sizeof(buffer);
    // A time-out of 0 only polls. That is enough here because each case has been waited for, and
    // QXER_TIMEOUT then means that no item is queued.
    EXPECT_EQ(QXER_TIMEOUT, VQXReceive(handle, buffer, &length, 0));
    EXPECT_EQ(0, VQXCloseChannel(handle));
    ExpectLibraryWorks("after the broken notifications");
}

// A data length of zero or less is not a decode error, even when stray bytes follow it. It is
// queued as an item that carries the result, and the receives below must get the three items in
// the order they were sent.
TEST_F(HostilePeer, NegativeDataLengthsAreFailureItemsTakenOnce) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    TraceCapture trace;
    Send(kNotification, 0, PacketBytes().U32(MSG_RECEIVE_DATA).I32(-5).I32(handle).Fill(9, 7));
    Send(kNotification, 0, PacketBytes().U32(MSG_RECEIVE_DATA).I32(INT_MIN).I32(handle));
    Send(kNotification, 0, PacketBytes().U32(MSG_RECEIVE_DATA).I32(0).I32(handle).Fill(30, 7));
    // Waits for the last of the three packets. Records are handled in order, so the lines of the
    // first two must be there by then and are checked without waiting.
    ASSERT_TRUE(WaitForTrace(trace, "QXReceive result=00000000"));
    // -5 prints as FFFFFFFB and INT_MIN as 80000000.
    EXPECT_TRUE(trace.Contains("QXReceive result=FFFFFFFB"));
    EXPECT_TRUE(trace.Contains("QXReceive result=80000000"));

    unsigned char buffer[64];
    int length = sizeof(buffer);
    // Both negative results come back as QXER_NOT_AVAILABLE. INT_MIN is not handed to the caller
    // as it stands.
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXReceive(handle, buffer, &length, 1000));
    EXPECT_EQ(QXER_NOT_AVAILABLE, VQXReceive(handle, buffer, &length, 1000));
    EXPECT_EQ(0, VQXReceive(handle, buffer, &length, 1000)) << "n = 0: an empty item";
    // The length still holds the 64 it was set to: neither the two failures nor the empty item may
    // change it. The number of bytes received is the return value.
    EXPECT_EQ(static_cast<int>(sizeof(buffer)), length);
    EXPECT_EQ(QXER_TIMEOUT, VQXReceive(handle, buffer, &length, 0)) << "each item once";
    EXPECT_EQ(0, VQXCloseChannel(handle));
    ExpectLibraryWorks("after the failure items");
}

// Puts raw records into the library's mailbox, mixed with two well-formed ones, and counts how
// many reach the handler. A dropped record leaves no line of its own to wait for, so the proof is
// the count after a final marker.
TEST_F(HostilePeer, RecordsWithBrokenTransportHeadersNeverReachTheHandlers) {
    const std::string own = OwnReceiver();
    const std::vector<uint8_t> message = IgnoredNotice();
    // 23 for this message, so "one short" claims 22 bytes and "one long" claims 24.
    const uint32_t n = static_cast<uint32_t>(message.size());
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
    };
    // A transport header is 44 bytes: kind, 32-byte sender name, id and length. Ten bytes cannot
    // hold one, and a header with length 0 is consistent but carries no message. In the other
    // cases with a header, only the length field disagrees with the 23 bytes behind it.
    const Case cases[] = {
        {"ten bytes, shorter than a header", std::vector<uint8_t>(10, 0x33)},
        {"a header and no message", TransportRecord(1, "CoreService", 0, 0, {})},
        {"length field 0xFFFFFFFF", TransportRecord(1, "CoreService", 0, 0xFFFFFFFF, message)},
        {"length field 0x7FFFFFFF", TransportRecord(1, "CoreService", 0, 0x7FFFFFFF, message)},
        {"length field one short", TransportRecord(1, "CoreService", 0, n - 1, message)},
        {"length field one long", TransportRecord(1, "CoreService", 0, n + 1, message)},
        {"an empty record", {}},
    };
    // One capture spans all the records, because the count at the end is taken over the whole
    // sequence.
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The write itself must succeed, even for the empty record. It is the reading side that
        // has to drop it.
        EXPECT_TRUE(own_mailbox::WriteRecord(own, c.record));
    }
    // The same through the simulator's own sender: an empty message.
    ASSERT_TRUE(sim_.SendRaw(own, kNotification, 0, {}));
    // A sender name that fills all 32 bytes without a terminator is cut.
    const std::string longName(32, 'A');
    // Apart from its name this record is correct, so it must be delivered. Its id 5 identifies it
    // in the trace.
    ASSERT_TRUE(own_mailbox::WriteRecord(own, TransportRecord(1, longName, 5, n, message)));
    // Must come last: once the marker has been handled, every record before it has been too, and
    // the counts below are final.
    SendMarkerAndWait(trace);

    // The two are the record with the long name and the marker.
    EXPECT_EQ(2, trace.CountPrefix("in RUVazav::ReceiveHandler from="))
        << "only the two well-formed records reach the handler";
    // Of the 32 name bytes 31 are kept, which leaves room for a terminator.
    EXPECT_EQ(1, trace.Count("in RUVazav::ReceiveHandler from=" + std::string(31, 'A') +
                             " type=1 id=5 len=" + std::to_string(n)));
    ExpectLibraryWorks("after the broken records");
}

// Makes the simulator give one wrong answer and checks the return value and trace of the call that
// gets it. The same call is then repeated without the fault, which shows that the damage stayed
// with the one request.
TEST_F(HostilePeer, BrokenAnswersFailTheirCallAndNothingElse) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    // The setTrapPort lambda captures this array by reference, so it has to live as long as the
    // cases are run.
    unsigned char settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    using Call = std::function<int()>;
    // Also serves the MSG_RESOLVE_PRINTER cases: it names a port instead of an open handle, so the
    // provider has to be resolved for it.
    const Call deviceId = [] {
        unsigned char buffer[512];
        int length = sizeof(buffer);
        return VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, buffer, &length);
    };
    // The channel list is kept for a while once delivered: a printer each.
    auto channelsOf = [](const char* port) -> Call {
        // Captures the pointer and not the text, so the port name must outlive the returned call.
        // The cases pass the simulator's constants.
        return [port] {
            QXCHANNELINFO list[16];
            int length = sizeof(list);
            return VQXGetAvailableChannel(QXNAME_PORT, port, list, &length);
        };
    };
    const Call status = [handle] {
        unsigned char buffer[64];
        int length = sizeof(buffer);
        return VQXGetStatus(handle, buffer, &length);
    };
    const Call send = [handle] {
        const unsigned char data[] = {'a', 'b', 'c'};
        return VQXSend(handle, data, 3);
    };
    // The buffer has room for ten records of 97 bytes. The case with a total of INT_MAX therefore
    // ends in QXER_BUFFER_SIZE and not in a decode error.
    const Call trapPorts = [handle] {
        unsigned char buffer[1000];
        int length = sizeof(buffer);
        return VQXGetTrapPort(handle, buffer, &length);
    };
    const Call setTrapPort = [handle, &settings] { return VQXSetTrapPort(handle, 101, settings); };

    // The text in fault goes to the simulator as it stands, and expected is the return value of
    // the call that meets the fault.
    struct Case {
        const char* what;
        std::string fault;
        Call call;
        int expected;
        std::string trace;
    };
    // Puts the message type in front of the body. Giving a type other than the request's makes an
    // answer of the wrong type.
    auto answer = [](uint32_t type, const std::vector<uint8_t>& bytes) {
        return PacketBytes().U32(type).Raw(bytes).Get();
    };
    // With times=1 the fault is used up by one request. An empty answer is written as "-", the
    // form that HexOf gives for no bytes.
    auto fault = [](const char* type, const std::vector<uint8_t>& bytes) {
        return std::string(type) + " times=1 answer=" + HexOf(bytes);
    };
    // One whole trap-port record, so a count of 1 matches it and other counts do not.
    const std::vector<uint8_t> record97(97, 0x61);
    // Two counts are chosen so that a 32-bit product would match the bytes sent. 0x15555556 * 12
    // is 2^32 + 8, and 8 bytes follow; 44278014 * 97 is 2^32 + 62, and 62 bytes follow. Both must
    // still be decode errors. A channel count of -1 decodes and gives QXER_NOT_AVAILABLE, while a
    // trap-port count of -1 is a decode error. The provider name with backslashes decodes too, but
    // the request to it fails. The names with percent signs must appear in the trace character for
    // character, which shows that they are not used as a format.
    const Case cases[] = {
        {"device ID length 0x7FFFFFFF",
         fault("MSG_GET_DEVICE_ID",
               answer(MSG_GET_DEVICE_ID, PacketBytes().I32(INT_MAX).Fill(3, 'M'))),
         deviceId, QXER_COMMUNICATION, "in APIGetDeviceId decode error"},
        {"device ID length 100 with 3 bytes",
         fault("MSG_GET_DEVICE_ID", answer(MSG_GET_DEVICE_ID, PacketBytes().I32(100).Fill(3, 'M'))),
         deviceId, QXER_COMMUNICATION, "in APIGetDeviceId decode error"},
        {"device ID answered as MSG_SEND",
         fault("MSG_GET_DEVICE_ID", answer(MSG_SEND, PacketBytes().I32(0))), deviceId,
         QXER_COMMUNICATION, "in APIGetDeviceId decode error"},
        {"device ID answer of 4 bytes", fault("MSG_GET_DEVICE_ID", answer(MSG_GET_DEVICE_ID, {})),
         deviceId, QXER_COMMUNICATION, "in APIGetDeviceId decode error"},
        {"empty answer", "MSG_GET_DEVICE_ID times=1 answer=-", deviceId, QXER_COMMUNICATION,
         "in APIGetDeviceId Req&Recv error=-94"},
        {"channel count whose 12-fold wraps to 8",
         fault("MSG_GET_AVAILABLE_CHANNEL",
               answer(MSG_GET_AVAILABLE_CHANNEL, PacketBytes().I32(0x15555556).Fill(8, 2))),
         channelsOf(Simulator::kNetworkPort), QXER_COMMUNICATION,
         "in APIGetAvailableChannel decode error"},
        {"channel count -1",
         fault("MSG_GET_AVAILABLE_CHANNEL",
               answer(MSG_GET_AVAILABLE_CHANNEL, PacketBytes().I32(-1).Fill(12, 2))),
         channelsOf(Simulator::kInkjetPort), QXER_NOT_AVAILABLE, "END VQXGetAvailableChannel = -5"},
        {"status length 0x7FFFFFFF",
         fault("MSG_GET_STATUS", answer(MSG_GET_STATUS, PacketBytes().I32(INT_MAX).Fill(4, 0))),
         status, QXER_COMMUNICATION, "in APIGetStatus decode error"},
        {"status answered as device ID",
         fault("MSG_GET_STATUS", answer(MSG_GET_DEVICE_ID, PacketBytes().I32(4).Fill(4, 0))),
         status, QXER_COMMUNICATION, "in APIGetStatus decode error"},
        {"send answer with 4 bytes too many",
         fault("MSG_SEND", answer(MSG_SEND, PacketBytes().I32(3).I32(3))), send, QXER_COMMUNICATION,
         "in APISend decode error"},
        {"send answer malformed", "MSG_SEND times=1 malformed", send, QXER_COMMUNICATION,
         "in APISend decode error"},
        {"send answered as MSG_INITIALIZE", "MSG_SEND times=1 wrongtype", send, QXER_COMMUNICATION,
         "in APISend decode error"},
        {"trap-port count 0x7FFFFFFF",
         fault("MSG_GET_TRAP_PORT",
               answer(MSG_GET_TRAP_PORT, PacketBytes().I32(97).I32(INT_MAX).Raw(record97))),
         trapPorts, QXER_COMMUNICATION, "in APIGetTrapPort decode error"},
        {"trap-port count -1",
         fault("MSG_GET_TRAP_PORT",
               answer(MSG_GET_TRAP_PORT, PacketBytes().I32(97).I32(-1).Raw(record97))),
         trapPorts, QXER_COMMUNICATION, "in APIGetTrapPort decode error"},
        {"trap-port count whose 97-fold wraps to 62",
         fault("MSG_GET_TRAP_PORT",
               answer(MSG_GET_TRAP_PORT, PacketBytes().I32(97).I32(44278014).Fill(62, 0x61))),
         trapPorts, QXER_COMMUNICATION, "in APIGetTrapPort decode error"},
        {"trap-port total larger than the records",
         fault("MSG_GET_TRAP_PORT",
               answer(MSG_GET_TRAP_PORT, PacketBytes().I32(INT_MAX).I32(1).Raw(record97))),
         trapPorts, QXER_BUFFER_SIZE, "END VQXGetTrapPort = -4"},
        {"trap registration accepted in 8 bytes",
         fault("MSG_SET_TRAP_PORT", answer(MSG_SET_TRAP_PORT, PacketBytes().I32(0))), setTrapPort,
         QXER_COMMUNICATION, "in APISetTrapPort decode error"},
        {"provider name without its terminator",
         fault("MSG_RESOLVE_PRINTER",
               answer(MSG_RESOLVE_PRINTER,
                      PacketBytes().I32(0).Raw(std::vector<uint8_t>(16, 'P')).Text("LPT1:"))),
         deviceId, QXER_COMMUNICATION, "in RUVazav Resolver's response decode error"},
        {"provider printer with bytes after its terminator",
         fault("MSG_RESOLVE_PRINTER",
               answer(MSG_RESOLVE_PRINTER,
                      PacketBytes().I32(0).Name16("ProvParallel").Text("LPT1:").Fill(2, 'x'))),
         deviceId, QXER_COMMUNICATION, "in RUVazav Resolver's response decode error"},
        {"provider name that reaches into another namespace",
         fault("MSG_RESOLVE_PRINTER",
               answer(MSG_RESOLVE_PRINTER,
                      PacketBytes().I32(0).Name16("..\\Global\\Core").Text("LPT1:"))),
         deviceId, QXER_COMMUNICATION, "in APIGetDeviceId Req&Recv error=-92"},
        {"format directives in the provider names",
         fault("MSG_RESOLVE_PRINTER",
               answer(MSG_RESOLVE_PRINTER,
                      PacketBytes().I32(0).Name16("%s%n%s%n%x").Text("%n%s%n%p%s"))),
         deviceId, QXER_COMMUNICATION, "in RUVazav resolved = %s%n%s%n%x(%n%s%n%p%s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        watchdog_.Step(c.what);
        ASSERT_TRUE(sim_.ClearFaults());
        // Set only after the old faults are cleared, so that a fault an earlier case did not use
        // up cannot hit this call.
        ASSERT_TRUE(sim_.SetFault(c.fault)) << c.fault;
        TraceCapture trace;
        EXPECT_EQ(c.expected, c.call());
        // Checked without waiting, since the line has to be there by the time the call returns.
        EXPECT_TRUE(trace.Contains(c.trace)) << "no trace line \"" << c.trace << "\"";
        // The same call right after, with the fault used up, is answered.
        ASSERT_TRUE(sim_.ClearFaults());
        // Success differs by call: 0 for the device ID, 3 for the send and 4 for the status. Hence
        // the test for a value that is not negative.
        EXPECT_LE(0, c.call()) << "the next call";
    }
    EXPECT_EQ(0, VQXCloseChannel(handle));
    ExpectLibraryWorks("after the broken answers");
}

// Copies the value in the machine's byte order. memcpy is needed because some offsets, such as 30
// and 34, are not multiples of four.
void Put(uint8_t* view, uint32_t offset, uint32_t value) {
    std::memcpy(view + offset, &value, 4);
}

// Overwrites the queue fields in the library's own mailbox and expects the next read to name the
// damage, drop the queue or restore the size, and then carry on. The fields are the segment size
// at offset 0, the head at 4 and the tail at 8. The first record is at 12; a record has its length
// first, the offset of the next record 4 bytes on, and its data 8 bytes on.
TEST_F(HostilePeer, DamagedOwnSegmentIsDroppedAndTheLibraryHearsAgain) {
    using Scribble = std::function<void(uint8_t * view, uint32_t total)>;
    // Called with the mailbox's mutex held, so the owner does not see a half-written pattern.
    struct Case {
        const char* what;
        Scribble scribble;
        std::string fault;  // the reason in the trace line of the drop
    };
    // The length 0xFFFFFFF0 at offset 12 would end at 4 if its end were computed in 32 bits (12 +
    // 8 + 0xFFFFFFF0). In the circle, the record at 12 holds 10 bytes and so ends at 30, where the
    // second one starts; that one points back to 12, and the tail at 100 is never reached. For
    // "next far outside" the tail record at 40 is correct, so the bad link is the only fault in
    // the chain.
    const Case cases[] = {
        {"head far outside", [](uint8_t* v, uint32_t) { Put(v, 4, 0xFFFFFFF0), Put(v, 8, 12); },
         "queue dropped (head outside the data area)"},
        {"head set, tail not", [](uint8_t* v, uint32_t) { Put(v, 4, 12), Put(v, 8, 0); },
         "queue dropped (only one of head and tail is set)"},
        {"record length 0xFFFFFFF0",
         [](uint8_t* v, uint32_t) {
             Put(v, 12, 0xFFFFFFF0), Put(v, 16, 0), Put(v, 4, 12), Put(v, 8, 12);
         },
         "queue dropped (record crosses the end of the segment)"},
        {"next far outside",
         [](uint8_t* v, uint32_t) {
             Put(v, 12, 4), Put(v, 16, 0x7FFFFFF0), Put(v, 40, 4), Put(v, 44, 0);
             Put(v, 4, 12), Put(v, 8, 40);
         },
         "queue dropped (next outside the data area)"},
        {"chain in circles that never reaches the tail",
         [](uint8_t* v, uint32_t) {
             Put(v, 12, 10), Put(v, 16, 30), Put(v, 30, 10), Put(v, 34, 12);
             Put(v, 100, 4), Put(v, 104, 0), Put(v, 4, 12), Put(v, 8, 100);
         },
         "queue dropped (records overlap)"},
        {"segment size 0xFFFFFFFF", [](uint8_t* v, uint32_t) { Put(v, 0, 0xFFFFFFFF); },
         "segment size 4294967295 in its header, put back to "},
        {"segment size 0", [](uint8_t* v, uint32_t) { Put(v, 0, 0); },
         "segment size 0 in its header, put back to "},
    };
    const std::string where = "in CMailbox::Read QXReceiver@" + OwnReceiver() + ": ";
    // Runs the whole table twice: first with the owner's event set, so that it looks at once, then
    // with no signal, so that the damage lies there until another packet arrives.
    for (bool wake : {true, false}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (wake ? ", owner woken" : ", silently");
            SCOPED_TRACE(what);
            watchdog_.Step(what);
            TraceCapture trace;
            ASSERT_TRUE(own_mailbox::Scribble(OwnReceiver(), c.scribble, wake));
            if (!wake) {
                // The next packet for the library finds the damage; that one
                // may be lost, so the call it answers may fail in time.
                unsigned char id[512];
                int length = sizeof(id);
                VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length);
            }
            EXPECT_TRUE(WaitForTrace(trace, where + c.fault, 3000))
                << "no trace line \"" << where + c.fault << "\"";
            // Run after each case, so the next pattern is written into a mailbox that has just
            // carried traffic again.
            ExpectLibraryWorks(what);
        }
    }
}

}  // namespace
}  // namespace zirovu::test
