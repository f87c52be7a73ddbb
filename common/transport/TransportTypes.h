// Records and codes shared by the message transport and its users.
//
// Every packet in a mailbox is preceded by the 44-byte transport header;
// its layout is shared with the core service byte for byte.
#pragma once

#include <cstdint>

namespace zirovu {

// Internal result codes of the transport. They never leave an export: the
// API operations turn them into QXER_COMMUNICATION (or QXER_NOT_INITIALIZED).
enum TransportCode : int32_t {
    QXER_REQUEST_ABORTED = -91,  // the requester was closed while the caller waited
    QXER_NO_RECEIVER = -92,      // the target receiver does not exist
    QXER_TOO_LARGE = -93,        // larger than the target's mailbox can take
    QXER_NO_ANSWER = -94,        // no answer within the request's time-out
    QXER_NAME_TOO_LONG = -95,    // a receiver name longer than 31 characters
    QXER_NAME_IN_USE = -96,      // a receiver of this name already exists
    QXER_SYSTEM = -98,           // a kernel object or thread could not be made or opened
    QXER_MEMORY = -99,           // an allocation failed
    QXER_DELIVERY = -100,        // any other delivery failure
};

constexpr uint32_t kTransportHeaderSize = 44;
constexpr uint32_t kReceiverNameField = 32;  // NUL-terminated, at most 31 characters
constexpr uint32_t kMaxReceiverNameLength = 31;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

// The header in front of every record payload, little-endian on the wire.
#pragma pack(push, 1)
struct TransportHeader {
    uint32_t kind;                  // PacketKind: 1 notification, 2 request, 3 answer
    char from[kReceiverNameField];  // sending endpoint's receiver name
    uint32_t id;                    // request id
    uint32_t length;                // bytes of message that follow
};
#pragma pack(pop)
static_assert(sizeof(TransportHeader) == kTransportHeaderSize, "wire layout");

// Outcome of one delivery by the send thread.
enum DeliveryStatus : int32_t {
    DELIVERY_OK = 0,
    DELIVERY_NO_RECEIVER = 1,
    DELIVERY_TOO_LARGE = 2,
    DELIVERY_CANNOT_OPEN = 3,
    DELIVERY_FAILED = 4,
};

// Callback kinds of the endpoint and the requester (HandlerKind).
enum HandlerKind : int32_t {
    HANDLER_RECEIVED = 0,  // ReceivedPacket
    HANDLER_SENT = 1,      // SendResult
    HANDLER_REQUEST = 2,   // RequestResult
    HANDLER_ANSWER = 3,    // AnswerPacket
};

// A packet taken from the own mailbox. data points 44 bytes into the block.
struct ReceivedPacket {
    uint32_t kind;
    uint32_t id;
    char from[kReceiverNameField];
    uint8_t* data;
    uint32_t length;
};

// Outcome of delivering one packet; pointers valid only during the call.
struct SendResult {
    int32_t status;  // DeliveryStatus
    uint32_t kind;
    uint32_t id;
    const char* to;
    const uint8_t* data;
    uint32_t length;
};

// Result of a request nobody waits for.
enum RequestOutcome : int32_t {
    REQUEST_DELIVERED = 0,
    REQUEST_NO_RECEIVER = 1,
    REQUEST_TOO_LARGE = 2,
    REQUEST_CANNOT_OPEN = 3,
    REQUEST_TIMED_OUT = 4,
    REQUEST_FAILED = 5,
};

struct RequestResult {
    int32_t result;  // RequestOutcome
    uint32_t id;
    uint32_t userId;
};

// An answer matched to a request nobody waits for.
struct AnswerPacket {
    uint32_t kind;
    uint32_t id;
    char from[kReceiverNameField];
    uint8_t* data;
    uint32_t length;
    uint32_t userId;
};

// Callback of the endpoint and handler of the requester: (kind, record,
// context) -> result. For received packets and answers, 1 means "taken":
// the callee now owns the block and frees it with FreeReceived.
using TransportCallback = int32_t (*)(int32_t kind, void* record, void* context);

}  // namespace zirovu
