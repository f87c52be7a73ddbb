// The SNMP codec against packets that net-snmp's own tools put on the wire
// (snmpget, snmpgetnext, snmpbulkget, snmptrap, snmpinform, and snmpd's
// answers), byte for byte both ways, and against damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::snmp {
namespace {

// Turns each pair of digits into one byte. The bound i + 1 < size skips an odd last digit and
// holds for an empty string too, where size - 1 would wrap around.
std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Uses EXPECT because gtest's fatal checks need a function returning void. After a failure the
// caller goes on with whatever was decoded, so its own checks may fail as well.
Message Decoded(const std::vector<uint8_t>& bytes) {
    Message m;
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size(), &m), DecodeError::kNone);
    return m;
}

// snmpget -v1 -c public ... hrDeviceDescr.1
const char kV1Get[] =
    "302c02010004067075626c6963a01f02042ac1c9f20201000201003011300f060b2b060102011903020103010500";
// snmpd's answer to it.
const char kV1GetAnswer[] =
    "303b02010004067075626c6963a22e02042ac1c9f20201000201003020301e060b2b06010201190302010301040f41"
    "636d65204c617365722039303030";
// snmpbulkget -v2c -Cn0 -Cr5 ... prtAlertSeverityLevel, and snmpd's answer
// (a two-byte length form and five rows).
const char kV2Bulk[] =
    "302b02010104067075626c6963a51e0204542c71280201000201053010300e060a2b060102012b120101020500";
const char kV2BulkAnswer[] =
    "30818e02010104067075626c6963a281800204542c712802010002010030723011060c2b060102012b120101020101"
    "02"
    "01033011060c2b060102012b1201010201020201043011060c2b060102012b1201010701010201083012060c2b0601"
    "02012b120101070102020204503023060c2b060102012b12010108010104135061706572206a616d20696e20747261"
    "792032";
// snmptrap -v1 ... 1.3.6.1.4.1.8072.2.3 127.0.0.1 6 17 12345 prtAlertDescription.1.1 s "Paper jam"
const char kV1Trap[] =
    "304502010004067075626c6963a43806092b06010401bf08020340047f00000102010602011143023039301b301906"
    "0c"
    "2b060102012b12010108010104095061706572206a616d";
// snmptrap -v2c ... 12345 printerV2Alert prtAlertCode.1.1 i 8 prtAlertDescription.1.1 s "Cover
// open"
const char kV2Trap[] =
    "307402010104067075626c6963a76702046e813e010201000201003059300e06082b06010201010300430230393018"
    "060a2b060106030101040100060a2b060102012b120200013011060c2b060102012b120101070101020108301a060c"
    "2b060102012b120101080101040a436f766572206f70656e";
// snmpinform -v2c ... 999 coldStart sysName.0 s "x"
const char kV2Inform[] =
    "305302010104067075626c6963a64602043271a04e0201000201003038300e06082b06010201010300430203e73017"
    "060a2b06010603010104010006092b0601060301010501300d06082b06010201010500040178";

TEST(SnmpMessage, DecodesWhatNetSnmpSendsAndEncodesItBackByteForByte) {
    for (const char* hex :
         {kV1Get, kV1GetAnswer, kV2Bulk, kV2BulkAnswer, kV1Trap, kV2Trap, kV2Inform}) {
        const std::vector<uint8_t> bytes = Hex(hex);
        const Message m = Decoded(bytes);
        // BER allows more than one way to write a length. Byte equality therefore also asks the
        // encoder for the same forms net-snmp chose, not just for something that decodes to the
        // same message.
        EXPECT_EQ(EncodeMessage(m), bytes) << hex;
    }
}

TEST(SnmpMessage, ReadsTheFieldsOfEachKindOfPdu) {
    Message get = Decoded(Hex(kV1Get));
    EXPECT_EQ(get.version, kVersion1);
    EXPECT_EQ(get.community, "public");
    EXPECT_EQ(get.pdu.type, PduType::kGetRequest);
    EXPECT_EQ(get.pdu.requestId, 0x2ac1c9f2);
    ASSERT_EQ(get.pdu.varBinds.size(), 1u);
    EXPECT_EQ(OidText(get.pdu.varBinds[0].oid), "1.3.6.1.2.1.25.3.2.1.3.1");
    EXPECT_EQ(get.pdu.varBinds[0].value.type, ValueType::kNull);

    Message answer = Decoded(Hex(kV1GetAnswer));
    EXPECT_EQ(answer.pdu.type, PduType::kResponse);
    // The request id is what ties an answer to its request, so it must come back unchanged.
    EXPECT_EQ(answer.pdu.requestId, get.pdu.requestId);
    EXPECT_EQ(answer.pdu.varBinds[0].value, Value::Octets("Acme Laser 9000"));

    Message bulk = Decoded(Hex(kV2Bulk));
    EXPECT_EQ(bulk.pdu.type, PduType::kGetBulkRequest);
    // A GetBulk PDU is laid out like the others, with two numbers where they have error status and
    // error index. The decoder keeps them in those same fields, so their meaning depends on
    // pdu.type: here 0 and 5, from -Cn0 and -Cr5.
    EXPECT_EQ(bulk.pdu.errorStatus, 0);  // non-repeaters
    EXPECT_EQ(bulk.pdu.errorIndex, 5);   // max-repetitions
    Message rows = Decoded(Hex(kV2BulkAnswer));
    ASSERT_EQ(rows.pdu.varBinds.size(), 5u);
    EXPECT_EQ(rows.pdu.varBinds[3].value, Value::Integer(1104));
    EXPECT_EQ(rows.pdu.varBinds[4].value, Value::Octets("Paper jam in tray 2"));

    Message v1trap = Decoded(Hex(kV1Trap));
    EXPECT_EQ(v1trap.pdu.type, PduType::kTrapV1);
    EXPECT_EQ(OidText(v1trap.pdu.enterprise), "1.3.6.1.4.1.8072.2.3");
    // The address is kept as four raw octets, not as text. The length is given because two of them
    // are zero and would end a C string.
    EXPECT_EQ(v1trap.pdu.agentAddress, std::string("\x7f\x00\x00\x01", 4));
    EXPECT_EQ(v1trap.pdu.genericTrap, 6);
    EXPECT_EQ(v1trap.pdu.specificTrap, 17);
    EXPECT_EQ(v1trap.pdu.timeStamp, 12345u);

    Message v2trap = Decoded(Hex(kV2Trap));
    EXPECT_EQ(v2trap.pdu.type, PduType::kTrapV2);
    ASSERT_EQ(v2trap.pdu.varBinds.size(), 4u);
    // A v1 trap has header fields for time and trap number. In v2c both travel as the first two
    // variables, so the time is read from there.
    EXPECT_EQ(v2trap.pdu.varBinds[0].value, Value::Unsigned(ValueType::kTimeTicks, 12345));
    EXPECT_EQ(v2trap.pdu.varBinds[1].value, Value::ObjectId(ParseOid("1.3.6.1.2.1.43.18.2.0.1")));

    Message inform = Decoded(Hex(kV2Inform));
    EXPECT_EQ(inform.pdu.type, PduType::kInformRequest);
    EXPECT_EQ(inform.pdu.requestId, 0x3271a04e);
}

TEST(SnmpMessage, EncodesEveryValueTypeAndReadsItBack) {
    Message m;
    m.version = kVersion2c;
    m.community = std::string(200, 'c');  // a two-byte length inside the message
    m.pdu.type = PduType::kResponse;
    // The smallest 32-bit integer. It is written as a subtraction because 2147483648 on its own
    // does not fit into an int.
    m.pdu.requestId = -2147483647 - 1;
    // Chosen where the number of bytes changes: 127 fits into one, 128 needs two, -1 fits into one
    // (FF), -129 needs two (FF 7F). In 2.999 the first two arcs are packed as 2 * 40 + 999 = 1079,
    // which takes two bytes of seven bits each.
    const std::vector<Value> values = {
        Value::Integer(0),
        Value::Integer(127),
        Value::Integer(128),
        Value::Integer(-1),
        Value::Integer(-129),
        Value::Integer(2147483647),
        Value::Octets(std::string("\0\xff", 2)),
        Value::Null(),
        Value::ObjectId(ParseOid("2.999.4294967295")),
        Value::IpAddress(10, 0, 0, 5),
        Value::Unsigned(ValueType::kCounter32, 4294967295u),
        Value::Unsigned(ValueType::kGauge32, 0x80),
        Value::Unsigned(ValueType::kTimeTicks, 0),
        Value::Unsigned(ValueType::kCounter64, 18446744073709551615ull),
        Value::Exception(ValueType::kNoSuchObject),
        Value::Exception(ValueType::kNoSuchInstance),
        Value::Exception(ValueType::kEndOfMibView),
    };
    // All variables share one OID, so this also shows that duplicates are kept, in order, and not
    // merged.
    for (const Value& v : values) m.pdu.varBinds.push_back({ParseOid("1.3.6.1.4.1.99999.1"), v});
    const std::vector<uint8_t> bytes = EncodeMessage(m);
    Message back;
    ASSERT_EQ(DecodeMessage(bytes.data(), bytes.size(), &back), DecodeError::kNone);
    EXPECT_EQ(back, m);
    // Minimal encodings: 128 needs a sign byte, Counter32 0xFFFFFFFF five.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(std::string("\x02\x02\x00\x80", 4)),
              std::string::npos);
    EXPECT_NE(std::string(bytes.begin(), bytes.end())
                  .find(std::string("\x41\x05\x00\xff\xff\xff\xff", 7)),
              std::string::npos);
}

// The outer length still promises the full message, so no shorter piece may pass, down to none at
// all. Only the length passed in shrinks; the buffer itself stays whole.
TEST(SnmpMessage, RefusesEveryCutOfAValidMessage) {
    const std::vector<uint8_t> bytes = Hex(kV2Trap);
    for (size_t n = 0; n < bytes.size(); ++n) {
        Message m;
        EXPECT_NE(DecodeMessage(bytes.data(), n, &m), DecodeError::kNone) << "cut to " << n;
    }
}

// BER built by hand with correct lengths, so that each damaged case breaks
// exactly one rule.
using Bytes = std::string;
// Puts tag and length in front of the content. Below 128 the length is one byte; from there on
// 0x82 announces two length bytes, high one first: 300 becomes 82 01 2C. Two bytes reach up to
// 65535.
Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out(1, static_cast<char>(tag));
    if (content.size() < 128) {
        out += static_cast<char>(content.size());
    } else {
        out += '\x82';
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size() & 0xFF);
    }
    return out + content;
}
// Writes exactly one content byte, so v must lie within -128 to 127.
Bytes Int(int v) {
    return Tlv(0x02, Bytes(1, static_cast<char>(v)));
}
// The first two arcs share a byte: 1 * 40 + 3 = 43 = 0x2b.
const Bytes kOid = Tlv(0x06, "\x2b\x06\x01");  // 1.3.6.1
// Takes the version as it stands on the wire, one below its name: 0 is v1 and 1 is v2c. Version 3
// is the exception and is sent as 3.
Bytes Msg(int version, uint8_t pduTag, const Bytes& pduBody) {
    return Tlv(0x30, Int(version) + Tlv(0x04, "public") + Tlv(pduTag, pduBody));
}
// Request id 1, no error, then the variable list. A v1 trap has other fields here, so its case
// builds its own body.
Bytes Body(const Bytes& varBinds) {
    return Int(1) + Int(0) + Int(0) + Tlv(0x30, varBinds);
}
// A body with one variable, for cases in which only the value is wrong.
Bytes One(const Bytes& value) {
    return Body(Tlv(0x30, kOid + value));
}

// name is printed when a case fails; expected is the exact reason, so that a refusal for another
// reason fails too.
struct Damaged {
    const char* name;
    Bytes bytes;
    DecodeError expected;
};

TEST(SnmpMessage, RefusesDamagedMessagesWithTheReason) {
    // Runs as the first case as well. It shows that the helpers build a valid message, so a
    // refusal further down comes from the damage and not from them.
    const Bytes good = Msg(1, 0xA2, One(Tlv(0x05, "")));
    const Damaged cases[] = {
        {"the good one", good, DecodeError::kNone},
        {"indefinite length", Bytes("\x30\x80", 2) + good.substr(2), DecodeError::kBadLength},
        {"five length bytes", Bytes("\x30\x85\x00\x00\x00\x00\x05", 7) + Int(1) + Int(1),
         DecodeError::kBadLength},
        {"length past the end", good.substr(0, good.size() - 1), DecodeError::kTruncated},
        {"trailing byte after the message", good + Bytes(1, '\0'), DecodeError::kTrailingBytes},
        {"version 3", Msg(3, 0xA0, One(Tlv(0x05, ""))), DecodeError::kBadVersion},
        {"v1 with an SNMPv2-Trap", Msg(0, 0xA7, One(Tlv(0x05, ""))), DecodeError::kBadVersion},
        {"v1 with an inform", Msg(0, 0xA6, One(Tlv(0x05, ""))), DecodeError::kBadVersion},
        {"v2c with a v1 trap", Msg(1, 0xA4, One(Tlv(0x05, ""))), DecodeError::kBadVersion},
        {"unknown PDU tag", Msg(1, 0xA9, One(Tlv(0x05, ""))), DecodeError::kBadTag},
        {"multi-byte tag", Bytes("\x3f\x81\x01\x00", 4), DecodeError::kBadTag},
        {"empty request id", Msg(1, 0xA2, Tlv(0x02, "") + Int(0) + Int(0) + Tlv(0x30, "")),
         DecodeError::kBadValue},
        {"request id over 32 bits",
         Msg(1, 0xA2,
             Tlv(0x02, Bytes("\x01\x00\x00\x00\x00", 5)) + Int(0) + Int(0) + Tlv(0x30, "")),
         DecodeError::kBadValue},
        {"OID padded with 0x80",
         Msg(1, 0xA2, Body(Tlv(0x30, Tlv(0x06, "\x2b\x80\x01") + Tlv(0x05, "")))),
         DecodeError::kBadValue},
        {"OID ending inside a sub-identifier",
         Msg(1, 0xA2, Body(Tlv(0x30, Tlv(0x06, "\x2b\x81") + Tlv(0x05, "")))),
         DecodeError::kBadValue},
        {"empty OID", Msg(1, 0xA2, Body(Tlv(0x30, Tlv(0x06, "") + Tlv(0x05, "")))),
         DecodeError::kBadValue},
        {"OID arc over 32 bits",
         Msg(1, 0xA2, Body(Tlv(0x30, Tlv(0x06, "\x2b\x90\x80\x80\x80\x00") + Tlv(0x05, "")))),
         DecodeError::kBadValue},
        {"IpAddress of 3 bytes", Msg(1, 0xA2, One(Tlv(0x40, "\x0a\x00\x00"))),
         DecodeError::kBadValue},
        {"NULL with content", Msg(1, 0xA2, One(Tlv(0x05, "x"))), DecodeError::kBadValue},
        {"Counter32 over 32 bits", Msg(1, 0xA2, One(Tlv(0x41, "\x01\xff\xff\xff\xff"))),
         DecodeError::kBadValue},
        {"Counter64 of 10 bytes", Msg(1, 0xA2, One(Tlv(0x46, Bytes(10, '\x01')))),
         DecodeError::kBadValue},
        {"INTEGER value over 32 bits",
         Msg(1, 0xA2, One(Tlv(0x02, Bytes("\x01\x00\x00\x00\x00", 5)))), DecodeError::kBadValue},
        {"noSuchObject with content", Msg(1, 0xA2, One(Tlv(0x80, "x"))), DecodeError::kBadValue},
        {"a constructed value", Msg(1, 0xA2, One(Tlv(0x30, Tlv(0x30, "")))), DecodeError::kBadTag},
        {"varbind with a third element",
         Msg(1, 0xA2, Body(Tlv(0x30, kOid + Tlv(0x05, "") + Tlv(0x05, "")))),
         DecodeError::kTrailingBytes},
        {"bytes after the varbind list", Msg(1, 0xA2, One(Tlv(0x05, "")) + Int(0)),
         DecodeError::kTrailingBytes},
        {"v1 trap agent address of 5 bytes",
         Msg(0, 0xA4,
             kOid + Tlv(0x40, "12345") + Int(6) + Int(1) + Tlv(0x43, "\x01") + Tlv(0x30, "")),
         DecodeError::kBadValue},
    };
    // Each case gets a fresh Message, so nothing decoded earlier can carry over.
    for (const Damaged& c : cases) {
        Message m;
        EXPECT_EQ(
            DecodeMessage(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &m),
            c.expected)
            << c.name;
    }
}

TEST(SnmpMessage, BoundsTheNumberOfVariables) {
    Message m;
    Message many;
    many.pdu.type = PduType::kResponse;
    // The <= adds kMaxVarBinds + 1 variables, one too many. Removing one below leaves exactly the
    // limit, which must still be accepted, so both sides of the bound are covered. The encoder
    // sets no such limit, or the oversized message could not be built.
    for (size_t i = 0; i <= kMaxVarBinds; ++i)
        many.pdu.varBinds.push_back({ParseOid("1.3"), Value()});
    std::vector<uint8_t> bytes = EncodeMessage(many);
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size(), &m), DecodeError::kTooMany);
    many.pdu.varBinds.pop_back();
    bytes = EncodeMessage(many);
    EXPECT_EQ(DecodeMessage(bytes.data(), bytes.size(), &m), DecodeError::kNone);
}

TEST(SnmpMessage, ParsesAndPrintsOids) {
    EXPECT_EQ(OidText(ParseOid("1.3.6.1.2.1.1.5.0")), "1.3.6.1.2.1.1.5.0");
    // A leading dot is accepted, as net-snmp prints it, but is not kept.
    EXPECT_EQ(OidText(ParseOid(".1.3.6")), "1.3.6");
    // An empty Oid is how ParseOid reports an error. At least two arcs are needed, the first at
    // most 2. Below 2 the second must be under 40, because the pair is packed into one number:
    // 1.40 would give 1 * 40 + 40 = 80, the same as 2.0. 4294967296 is one more than 32 bits hold.
    for (const char* bad : {"", "1", "1.", "1..3", "3.1", "1.40", "1.3.4294967296", "1.3.x"})
        EXPECT_TRUE(ParseOid(bad).empty()) << bad;
    EXPECT_TRUE(OidStartsWith(ParseOid("1.3.6.1.2"), ParseOid("1.3.6")));
    // An OID shorter than the prefix cannot start with it, so the comparison must not run past its
    // end.
    EXPECT_FALSE(OidStartsWith(ParseOid("1.3"), ParseOid("1.3.6")));
}

}  // namespace
}  // namespace zirovu::snmp
