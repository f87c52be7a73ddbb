/*
 * Converts SNMP v1 and v2c messages between Message structures and BER bytes, and object
 * identifiers and values to readable text. EncodeMessage writes nested elements from the outside
 * in: envelope, PDU, variable bindings. DecodeMessage follows the same path with a separate
 * BerReader per level, and an error met deep in the bindings is handed up to the PDU's reader,
 * from which it is returned. Decoding is strict: bytes left over at any level, or a PDU type
 * foreign to the stated version, refuse the whole message.
 */
#include "core/backends/snmp/SnmpMessage.h"

#include <cstdio>

#include "core/backends/snmp/BerReader.h"
#include "core/backends/snmp/BerWriter.h"

namespace zirovu::snmp {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;

// The enumerators of ValueType have the BER tags as their values, so encoding and decoding need no
// table between them.
uint8_t Tag(ValueType t) {
    return static_cast<uint8_t>(t);
}

void EncodeValue(BerWriter& w, const Value& v) {
    switch (v.type) {
        case ValueType::kInteger:
            w.Integer(kInteger, v.integer);
            break;
        case ValueType::kOctetString:
        case ValueType::kOpaque:
        case ValueType::kIpAddress:
            w.Octets(Tag(v.type), v.bytes);
            break;
        case ValueType::kObjectId:
            w.ObjectId(v.oid);
            break;
        case ValueType::kCounter32:
        case ValueType::kGauge32:
        case ValueType::kTimeTicks:
        case ValueType::kCounter64:
            w.Unsigned(Tag(v.type), v.unsigned_);
            break;
        // The three exception markers are encoded like a null, with no content; the tag alone
        // tells them apart.
        case ValueType::kNull:
        case ValueType::kNoSuchObject:
        case ValueType::kNoSuchInstance:
        case ValueType::kEndOfMibView:
            w.Null(Tag(v.type));
            break;
    }
}

// Reads one value whose tag selects the Value member that is filled. On failure the error is left
// in r, and *v may already hold the unknown tag as its type, so it must not be used.
bool DecodeValue(BerReader& r, Value* v) {
    const int tag = r.PeekTag();
    if (tag < 0) return r.Fail(DecodeError::kTruncated);
    *v = Value();
    v->type = static_cast<ValueType>(tag);
    switch (static_cast<ValueType>(tag)) {
        case ValueType::kInteger: {
            int32_t i = 0;
            if (!r.ReadInt32(kInteger, &i)) return false;
            v->integer = i;
            return true;
        }
        case ValueType::kOctetString:
        case ValueType::kOpaque:
            return r.ReadOctets(static_cast<uint8_t>(tag), &v->bytes);
        case ValueType::kIpAddress:
            if (!r.ReadOctets(static_cast<uint8_t>(tag), &v->bytes)) return false;
            // Value::Text and other users of an address can then rely on four bytes for a decoded
            // one.
            if (v->bytes.size() != 4) return r.Fail(DecodeError::kBadValue);
            return true;
        case ValueType::kObjectId:
            return r.ReadOid(&v->oid);
        case ValueType::kCounter32:
        case ValueType::kGauge32:
        case ValueType::kTimeTicks:
            // The 32 is the width limit in bits; Counter64 below is the one type allowed 64.
            return r.ReadUnsigned(static_cast<uint8_t>(tag), 32, &v->unsigned_);
        case ValueType::kCounter64:
            return r.ReadUnsigned(static_cast<uint8_t>(tag), 64, &v->unsigned_);
        case ValueType::kNull:
        case ValueType::kNoSuchObject:
        case ValueType::kNoSuchInstance:
        case ValueType::kEndOfMibView:
            return r.ReadNull(static_cast<uint8_t>(tag));
    }
    return r.Fail(DecodeError::kBadTag);
}

// The result of Open has to go back to the matching Close, inner before outer. An empty list still
// writes the outer sequence, which DecodeVarBinds requires.
void EncodeVarBinds(BerWriter& w, const std::vector<VarBind>& list) {
    const size_t outer = w.Open(kSequence);
    for (const VarBind& vb : list) {
        const size_t inner = w.Open(kSequence);
        w.ObjectId(vb.oid);
        EncodeValue(w, vb.value);
        w.Close(inner);
    }
    w.Close(outer);
}

// Appends to *list as it goes, so after a failure the list may hold the bindings read so far.
// DecodeMessage discards them with its local Message.
bool DecodeVarBinds(BerReader& r, std::vector<VarBind>* list) {
    BerReader seq(nullptr, 0);
    if (!r.Enter(kSequence, &seq)) return false;
    while (!seq.AtEnd()) {
        if (!seq.Ok()) break;
        // Tested before the next binding is read: exactly kMaxVarBinds are accepted and one more
        // fails. This bounds the memory a single datagram can claim.
        if (list->size() >= kMaxVarBinds) return r.Fail(DecodeError::kTooMany);
        BerReader item(nullptr, 0);
        VarBind vb;
        // The failure can lie in either reader. If Enter failed, item is still the untouched empty
        // reader and the error is in seq; otherwise it is in item.
        if (!seq.Enter(kSequence, &item) || !item.ReadOid(&vb.oid) || !DecodeValue(item, &vb.value))
            return r.Fail(item.Ok() ? seq.error() : item.error());
        if (!item.AtEnd()) return r.Fail(DecodeError::kTrailingBytes);
        list->push_back(std::move(vb));
    }
    // The loop can also be left because seq failed, and that must not pass for a complete list.
    if (!seq.Ok()) return r.Fail(seq.error());
    return true;
}

// Relies on the PDU tags being consecutive from kGetRequest to kReport. A negative result of
// PeekTag falls outside the range as well.
bool IsKnownPdu(int tag) {
    return tag >= static_cast<int>(PduType::kGetRequest) &&
           tag <= static_cast<int>(PduType::kReport);
}

}  // namespace

// Accepts decimal arcs with an optional leading dot: ".1.3.6" gives {1, 3, 6}. Any fault gives an
// empty Oid, as do "1..3", "1.3." and the empty text, so callers test for empty.
Oid ParseOid(const std::string& text) {
    Oid oid;
    size_t i = text.size() > 0 && text[0] == '.' ? 1 : 0;
    while (i < text.size()) {
        uint64_t v = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + static_cast<uint64_t>(text[i] - '0');
            // Checked after every digit, so v stays far below the 64-bit limit however long the
            // number is.
            if (v > 0xFFFFFFFFull) return Oid();
            ++i;
            ++digits;
        }
        if (digits == 0) return Oid();
        oid.push_back(static_cast<uint32_t>(v));
        if (oid.size() > kMaxOidArcs) return Oid();
        if (i == text.size()) break;
        if (text[i] != '.' || i + 1 == text.size()) return Oid();
        ++i;
    }
    // BER packs the first two arcs into one number, 40 * first + second. A second arc of 40 or
    // more under 0 or 1 would be ambiguous: 1.40 gives 80, the same as 2.0.
    if (oid.size() < 2 || oid[0] > 2 || (oid[0] < 2 && oid[1] >= 40)) return Oid();
    return oid;
}

std::string OidText(const Oid& oid) {
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(oid[i]);
    }
    return s;
}

bool OidStartsWith(const Oid& oid, const Oid& prefix) {
    if (oid.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (oid[i] != prefix[i]) return false;
    return true;
}

Value Value::Integer(int32_t v) {
    Value r;
    r.type = ValueType::kInteger;
    r.integer = v;
    return r;
}

Value Value::Octets(std::string s) {
    Value r;
    r.type = ValueType::kOctetString;
    r.bytes = std::move(s);
    return r;
}

Value Value::ObjectId(Oid o) {
    Value r;
    r.type = ValueType::kObjectId;
    r.oid = std::move(o);
    return r;
}

// `type` should be one of the counter, gauge or tick types, as it is not checked. Types other than
// Counter64 keep the low 32 bits, the way a 32-bit counter wraps: 0x100000005 becomes 5.
Value Value::Unsigned(ValueType type, uint64_t v) {
    Value r;
    r.type = type;
    r.unsigned_ = type == ValueType::kCounter64 ? v : (v & 0xFFFFFFFFull);
    return r;
}

Value Value::IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    Value r;
    r.type = ValueType::kIpAddress;
    r.bytes = std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                          static_cast<char>(d)};
    return r;
}

Value Value::Exception(ValueType type) {
    Value r;
    r.type = type;
    return r;
}

// A plain null is not an exception. These markers stand in for a single variable's value, so a
// response without an error status can still contain them.
bool Value::IsException() const {
    return type == ValueType::kNoSuchObject || type == ValueType::kNoSuchInstance ||
           type == ValueType::kEndOfMibView;
}

// Gives text for display, which does not tell the type: an octet string "5" and the integer 5 look
// the same.
std::string Value::Text() const {
    switch (type) {
        case ValueType::kInteger:
            return std::to_string(integer);
        case ValueType::kCounter32:
        case ValueType::kGauge32:
        case ValueType::kTimeTicks:
        case ValueType::kCounter64:
            return std::to_string(unsigned_);
        case ValueType::kObjectId:
            return OidText(oid);
        case ValueType::kIpAddress:
            // An address decoded from a message has four bytes, but a Value filled by hand may
            // not; it then gives an empty text.
            if (bytes.size() == 4) {
                char buf[20];
                std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<uint8_t>(bytes[0]),
                              static_cast<uint8_t>(bytes[1]), static_cast<uint8_t>(bytes[2]),
                              static_cast<uint8_t>(bytes[3]));
                return buf;
            }
            return "";
        case ValueType::kOctetString:
        case ValueType::kOpaque: {
            bool printable = true;
            for (char c : bytes) {
                // char may be signed; without the cast bytes from 0x80 up would be negative and
                // count as control characters. As it is they pass as printable, so UTF-8 text is
                // returned unchanged.
                const unsigned char u = static_cast<unsigned char>(c);
                if ((u < 0x20 && u != '\r' && u != '\n' && u != '\t') || u == 0x7F)
                    printable = false;
            }
            // One control character turns the whole string to hex: the bytes 41 00 give "41 00",
            // not "A". An empty string is returned as it is.
            if (printable) return bytes;
            std::string hex;
            static const char kDigits[] = "0123456789ABCDEF";
            for (char c : bytes) {
                if (!hex.empty()) hex += ' ';
                hex += kDigits[static_cast<unsigned char>(c) >> 4];
                hex += kDigits[static_cast<unsigned char>(c) & 15];
            }
            return hex;
        }
        case ValueType::kNull:
            return "null";
        case ValueType::kNoSuchObject:
            return "noSuchObject";
        case ValueType::kNoSuchInstance:
            return "noSuchInstance";
        case ValueType::kEndOfMibView:
            return "endOfMibView";
    }
    // Reached when type holds a number that is no enumerator, which the cast in DecodeValue makes
    // possible.
    return "";
}

const char* DecodeErrorName(DecodeError error) {
    switch (error) {
        case DecodeError::kNone:
            return "none";
        case DecodeError::kTruncated:
            return "truncated";
        case DecodeError::kBadTag:
            return "bad tag";
        case DecodeError::kBadLength:
            return "bad length";
        case DecodeError::kBadValue:
            return "bad value";
        case DecodeError::kTooDeep:
            return "too deep";
        case DecodeError::kTooMany:
            return "too many variables";
        case DecodeError::kBadVersion:
            return "bad version";
        case DecodeError::kTrailingBytes:
            return "trailing bytes";
    }
    return "?";
}

// Does not check that the PDU type fits the version or that the community is within kMaxCommunity.
// The caller has to see to both, or DecodeMessage at a receiver using this code refuses the
// message.
std::vector<uint8_t> EncodeMessage(const Message& m) {
    BerWriter w;
    const size_t msg = w.Open(kSequence);
    w.Integer(kInteger, m.version);
    w.Octets(kOctetString, m.community);
    const size_t pdu = w.Open(static_cast<uint8_t>(m.pdu.type));
    // A v1 trap has its own header and no request id, so it cannot be matched to a request.
    if (m.pdu.type == PduType::kTrapV1) {
        w.ObjectId(m.pdu.enterprise);
        w.Octets(Tag(ValueType::kIpAddress), m.pdu.agentAddress);
        w.Integer(kInteger, m.pdu.genericTrap);
        w.Integer(kInteger, m.pdu.specificTrap);
        w.Unsigned(Tag(ValueType::kTimeTicks), m.pdu.timeStamp);
    } else {
        w.Integer(kInteger, m.pdu.requestId);
        // In a GetBulk request these two positions carry non-repeaters and max-repetitions instead
        // of an error.
        w.Integer(kInteger, m.pdu.errorStatus);
        w.Integer(kInteger, m.pdu.errorIndex);
    }
    EncodeVarBinds(w, m.pdu.varBinds);
    w.Close(pdu);
    w.Close(msg);
    return w.Take();
}

// Checks run from the outside in, and the first failure decides the code returned. *out is
// assigned only at the very end, so it keeps its old content when decoding fails.
DecodeError DecodeMessage(const uint8_t* bytes, size_t length, Message* out) {
    if (length > kMaxMessageSize) return DecodeError::kBadLength;
    BerReader top(bytes, length);
    BerReader msg(nullptr, 0);
    if (!top.Enter(kSequence, &msg)) return top.error();
    // One datagram holds one message, so bytes after the outer sequence are refused.
    if (!top.AtEnd()) return DecodeError::kTrailingBytes;

    Message m;
    m.community.clear();
    if (!msg.ReadInt32(kInteger, &m.version)) return msg.error();
    if (m.version != kVersion1 && m.version != kVersion2c) return DecodeError::kBadVersion;
    if (!msg.ReadOctets(kOctetString, &m.community)) return msg.error();
    if (m.community.size() > kMaxCommunity) return DecodeError::kBadValue;

    const int tag = msg.PeekTag();
    // A reader that has failed gives its own error, such as truncation; a readable tag outside the
    // range is a bad tag.
    if (!IsKnownPdu(tag)) return msg.Ok() ? DecodeError::kBadTag : msg.error();
    const PduType type = static_cast<PduType>(tag);
    // v1 has neither GetBulk, Inform, SNMPv2-Trap nor Report; v2c has no
    // v1 Trap-PDU.
    const bool v2only = type == PduType::kGetBulkRequest || type == PduType::kInformRequest ||
                        type == PduType::kTrapV2 || type == PduType::kReport;
    if ((m.version == kVersion1 && v2only) || (m.version == kVersion2c && type == PduType::kTrapV1))
        return DecodeError::kBadVersion;

    BerReader pdu(nullptr, 0);
    if (!msg.Enter(static_cast<uint8_t>(tag), &pdu)) return msg.error();
    // The PDU must be the last element in the envelope. Entering it moved msg past its content, so
    // this can be tested before the content is read.
    if (!msg.AtEnd()) return msg.Ok() ? DecodeError::kTrailingBytes : msg.error();
    m.pdu.type = type;
    if (type == PduType::kTrapV1) {
        uint64_t ticks = 0;
        if (!pdu.ReadOid(&m.pdu.enterprise) ||
            !pdu.ReadOctets(Tag(ValueType::kIpAddress), &m.pdu.agentAddress))
            return pdu.error();
        if (m.pdu.agentAddress.size() != 4) return DecodeError::kBadValue;
        if (!pdu.ReadInt32(kInteger, &m.pdu.genericTrap) ||
            !pdu.ReadInt32(kInteger, &m.pdu.specificTrap) ||
            !pdu.ReadUnsigned(Tag(ValueType::kTimeTicks), 32, &ticks))
            return pdu.error();
        // Loses nothing, since ReadUnsigned was limited to 32 bits.
        m.pdu.timeStamp = static_cast<uint32_t>(ticks);
    } else {
        if (!pdu.ReadInt32(kInteger, &m.pdu.requestId) ||
            !pdu.ReadInt32(kInteger, &m.pdu.errorStatus) ||
            !pdu.ReadInt32(kInteger, &m.pdu.errorIndex))
            return pdu.error();
    }
    // DecodeVarBinds copies errors of its inner readers into pdu, so the precise cause is
    // available here.
    if (!DecodeVarBinds(pdu, &m.pdu.varBinds)) return pdu.error();
    if (!pdu.AtEnd()) return pdu.Ok() ? DecodeError::kTrailingBytes : pdu.error();
    *out = std::move(m);
    return DecodeError::kNone;
}

}  // namespace zirovu::snmp
