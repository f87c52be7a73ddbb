// SnmpMessage: one SNMP v1 or v2c message as a value, and its BER encoding
// (RFC 1157, RFC 3416): GetRequest, GetNextRequest, GetBulkRequest,
// Response, the v1 Trap-PDU, SNMPv2-Trap, InformRequest and Report.
//
// Decoding takes bytes from the network: every length is checked against
// what encloses it, nesting is bounded, only definite lengths and one-byte
// tags are read, and a message with anything after its outer sequence is
// refused. Decode never reads outside [bytes, bytes + length).
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::snmp {

using Oid = std::vector<uint32_t>;

// "1.3.6.1.2.1.1.5.0" <-> arcs. ParseOid returns an empty Oid for text that
// is not at least two dotted decimal arcs of at most 32 bits.
Oid ParseOid(const std::string& text);
std::string OidText(const Oid& oid);
// True iff `oid` starts with every arc of `prefix` (and is at least as long).
bool OidStartsWith(const Oid& oid, const Oid& prefix);

// The BER tags of the values SNMP carries.
enum class ValueType : uint8_t {
    kInteger = 0x02,
    kOctetString = 0x04,
    kNull = 0x05,
    kObjectId = 0x06,
    kIpAddress = 0x40,
    kCounter32 = 0x41,
    kGauge32 = 0x42,
    kTimeTicks = 0x43,
    kOpaque = 0x44,
    kCounter64 = 0x46,
    kNoSuchObject = 0x80,
    kNoSuchInstance = 0x81,
    kEndOfMibView = 0x82,
};

struct Value {
    ValueType type = ValueType::kNull;
    int64_t integer = 0;     // kInteger (a 32-bit signed value)
    uint64_t unsigned_ = 0;  // kCounter32, kGauge32, kTimeTicks, kCounter64
    std::string bytes;       // kOctetString, kOpaque, kIpAddress (4 bytes)
    Oid oid;                 // kObjectId

    static Value Null() { return Value(); }
    static Value Integer(int32_t v);
    static Value Octets(std::string s);
    static Value ObjectId(Oid o);
    static Value Unsigned(ValueType type, uint64_t v);  // counters, gauge, ticks
    static Value IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    static Value Exception(ValueType type);  // noSuchObject, noSuchInstance, endOfMibView

    // noSuchObject, noSuchInstance or endOfMibView.
    bool IsException() const;
    // Text for traces and trap texts: numbers in decimal, strings as they
    // are when printable, else as hex.
    std::string Text() const;

    bool operator==(const Value& o) const {
        return type == o.type && integer == o.integer && unsigned_ == o.unsigned_ &&
               bytes == o.bytes && oid == o.oid;
    }
};

struct VarBind {
    Oid oid;
    Value value;
    bool operator==(const VarBind& o) const { return oid == o.oid && value == o.value; }
};

enum class PduType : uint8_t {
    kGetRequest = 0xA0,
    kGetNextRequest = 0xA1,
    kResponse = 0xA2,
    kSetRequest = 0xA3,
    kTrapV1 = 0xA4,
    kGetBulkRequest = 0xA5,
    kInformRequest = 0xA6,
    kTrapV2 = 0xA7,
    kReport = 0xA8,
};

// Error status values of a Response.
enum : int32_t {
    kErrNoError = 0,
    kErrTooBig = 1,
    kErrNoSuchName = 2,  // v1: a variable does not exist
    kErrBadValue = 3,
    kErrReadOnly = 4,
    kErrGenErr = 5,
};

struct Pdu {
    PduType type = PduType::kGetRequest;
    int32_t requestId = 0;
    // errorStatus / errorIndex; for GetBulk non-repeaters / max-repetitions.
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    std::vector<VarBind> varBinds;

    // v1 Trap-PDU only.
    Oid enterprise;
    std::string agentAddress;  // 4 bytes
    int32_t genericTrap = 0;
    int32_t specificTrap = 0;
    uint32_t timeStamp = 0;

    bool operator==(const Pdu& o) const {
        return type == o.type && requestId == o.requestId && errorStatus == o.errorStatus &&
               errorIndex == o.errorIndex && varBinds == o.varBinds && enterprise == o.enterprise &&
               agentAddress == o.agentAddress && genericTrap == o.genericTrap &&
               specificTrap == o.specificTrap && timeStamp == o.timeStamp;
    }
};

enum : int32_t { kVersion1 = 0, kVersion2c = 1 };

struct Message {
    int32_t version = kVersion2c;
    std::string community = "public";
    Pdu pdu;
    bool operator==(const Message& o) const {
        return version == o.version && community == o.community && pdu == o.pdu;
    }
};

// Limits of what Decode accepts (and Encode is given by this system).
constexpr size_t kMaxMessageSize = 65507;  // one UDP datagram
constexpr size_t kMaxVarBinds = 512;
constexpr size_t kMaxOidArcs = 128;
constexpr size_t kMaxCommunity = 255;
constexpr int kMaxDepth = 8;

// Why a message did not decode (for traces).
enum class DecodeError {
    kNone = 0,
    kTruncated,      // a length runs past its enclosure
    kBadTag,         // an unexpected or multi-byte tag
    kBadLength,      // indefinite or over-long length form
    kBadValue,       // an integer, OID (or over kMaxOidArcs) or address out of range
    kTooDeep,        // nesting over kMaxDepth
    kTooMany,        // over kMaxVarBinds
    kBadVersion,     // neither v1 nor v2c, or a PDU the version has not
    kTrailingBytes,  // bytes after a structure that should end there
};
const char* DecodeErrorName(DecodeError error);

std::vector<uint8_t> EncodeMessage(const Message& message);
// Returns kNone and fills *out when `bytes` is exactly one v1 or v2c message.
DecodeError DecodeMessage(const uint8_t* bytes, size_t length, Message* out);

}  // namespace zirovu::snmp
