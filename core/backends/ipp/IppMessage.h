// IppMessage: one IPP request or response as values (RFC 8010 encoding), its
// encoder and a parser for what a printer sends back.
//
// The parser takes bytes from the network: it never reads outside the
// buffer, bounds the number of attributes, values and the nesting of
// collections, and reports a malformed message as an error, never by
// crashing. Collection values are parsed for their structure and kept as
// one value without members (nothing here needs their content).
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::ipp {

// Delimiter tags (the begin of an attribute group, the end of them all).
enum GroupTag : uint8_t {
    kOperationGroup = 0x01,
    kJobGroup = 0x02,
    kEndOfAttributes = 0x03,
    kPrinterGroup = 0x04,
    kUnsupportedGroup = 0x05,
    kSubscriptionGroup = 0x06,
    kEventNotificationGroup = 0x07,
};

// Value tags.
enum ValueTag : uint8_t {
    kUnsupportedValue = 0x10,
    kUnknown = 0x12,
    kNoValue = 0x13,
    kInteger = 0x21,
    kBoolean = 0x22,
    kEnum = 0x23,
    kOctetString = 0x30,
    kDateTime = 0x31,
    kResolution = 0x32,
    kRangeOfInteger = 0x33,
    kBegCollection = 0x34,
    kTextWithLanguage = 0x35,
    kNameWithLanguage = 0x36,
    kEndCollection = 0x37,
    kText = 0x41,
    kName = 0x42,
    kKeyword = 0x44,
    kUri = 0x45,
    kUriScheme = 0x46,
    kCharset = 0x47,
    kNaturalLanguage = 0x48,
    kMimeMediaType = 0x49,
    kMemberAttrName = 0x4A,
    kExtension = 0x7F,
};

// Operation ids.
enum Operation : uint16_t {
    kPrintJob = 0x0002,
    kGetJobAttributes = 0x0009,
    kGetJobs = 0x000A,
    kGetPrinterAttributes = 0x000B,
    kCreatePrinterSubscriptions = 0x0016,
    kRenewSubscription = 0x001A,
    kCancelSubscription = 0x001B,
    kGetNotifications = 0x001C,
};

// Status codes that the backend tells apart.
enum Status : uint16_t {
    kSuccessfulOk = 0x0000,
    kClientErrorBadRequest = 0x0400,
    kClientErrorNotFound = 0x0406,
    kServerErrorOperationNotSupported = 0x0501,
};

inline bool IsSuccess(uint16_t status) {
    return status < 0x0100;
}

struct Value {
    uint8_t tag = kNoValue;
    std::string bytes;  // the value's octets as sent (empty for a collection)

    static Value Text(uint8_t tag, const std::string& text) { return Value{tag, text}; }
    static Value Integer(uint8_t tag, int32_t v);
    static Value Boolean(bool v) { return Value{kBoolean, std::string(1, v ? '\1' : '\0')}; }

    // The number of an integer, enum or boolean value; false for any other
    // tag or a value of the wrong size.
    bool AsInteger(int32_t* out) const;
    // The text of a string value; for text/nameWithLanguage the text part.
    // False for a non-string tag or a malformed WithLanguage value.
    bool AsText(std::string* out) const;
};

struct Attribute {
    std::string name;
    std::vector<Value> values;

    // The first value's number or text, or `fallback`.
    int32_t Integer(int32_t fallback) const;
    std::string Text(const std::string& fallback = "") const;
    // Every value's number (values that are not numbers are left out) or text.
    std::vector<int32_t> Integers() const;
    std::vector<std::string> Texts() const;
};

struct Group {
    uint8_t tag = 0;
    std::vector<Attribute> attributes;

    const Attribute* Find(const std::string& name) const;
};

struct Message {
    uint8_t versionMajor = 2;
    uint8_t versionMinor = 0;
    uint16_t code = 0;  // operation id of a request, status code of a response
    uint32_t requestId = 0;
    std::vector<Group> groups;

    // The first attribute of that name in the first group of that tag.
    const Attribute* Find(uint8_t groupTag, const std::string& name) const;
    const Group* FirstGroup(uint8_t groupTag) const;
};

// Bounds on what a parsed message may hold.
struct ParseLimits {
    size_t maxAttributes = 8192;  // in all groups together
    size_t maxValues = 1024;      // per attribute
    size_t maxGroups = 4096;      // e.g. one per event notification
    size_t maxCollectionDepth = 16;
};

// Returns true iff `bytes` holds a whole message up to and including the
// end-of-attributes tag; document data after it are ignored. On failure
// *error says what was wrong and at which offset.
bool ParseMessage(const uint8_t* bytes, size_t length, Message* out, std::string* error,
                  const ParseLimits& limits = ParseLimits());

// The message's bytes. Returns false when a name or value is longer than
// the 16-bit length fields allow, an attribute has no value or a value tag
// is a collection (they are not written).
bool EncodeMessage(const Message& message, std::vector<uint8_t>* out);

}  // namespace zirovu::ipp
