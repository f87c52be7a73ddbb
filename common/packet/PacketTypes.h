// Wire constants of the packets exchanged with the core service: packet
// kinds, message type codes, the reader's field ids and the fixed sizes.
//
// A packet is one byte block that starts with its 32-bit message type code;
// all integers are little-endian. The kind travels beside the block in the
// transport header, never inside it.
#pragma once

#include <cstdint>

namespace zirovu {

// Kind of a packet, as carried by the transport header.
enum PacketKind : uint32_t {
    PACKET_NOTIFICATION = 1,  // core service to library, unsolicited
    PACKET_REQUEST = 2,       // library to core service
    PACKET_ANSWER = 3,        // core service to library, matched by request id
};

// Message type codes. Top four bits: 1 for requests and their answers, 2 for
// notifications; bits 16..23 the family; low 16 bits the message.
constexpr uint32_t MSG_INITIALIZE = 0x10010001;             // "CoreService"
constexpr uint32_t MSG_RELEASE = 0x10010002;                // "CoreService"; also a notification
constexpr uint32_t MSG_RESOLVE_PRINTER = 0x10020002;        // "Resolver"
constexpr uint32_t MSG_GET_DEVICE_ID = 0x10030001;          // provider receiver
constexpr uint32_t MSG_GET_AVAILABLE_CHANNEL = 0x10030002;  // provider receiver
constexpr uint32_t MSG_GET_STATUS = 0x10030003;             // provider receiver
constexpr uint32_t MSG_SEND = 0x10030004;                   // provider receiver
constexpr uint32_t MSG_SET_TRAP_PORT = 0x10060001;          // "TCM"
constexpr uint32_t MSG_GET_TRAP_PORT = 0x10060002;          // "TCM"
constexpr uint32_t MSG_RECEIVE_DATA = 0x20030001;           // notification
constexpr uint32_t MSG_TRAP_DATA = 0x20060001;              // notification
// Notification of family 4 that the core service may send; the library
// parses it and then drops it, so it has no more specific name.
constexpr uint32_t MSG_IGNORED_NOTIFICATION = 0x20040001;

// Field ids of the reader's integer list.
constexpr int32_t FIELD_INT_RESULT = 0;                // every answer
constexpr int32_t FIELD_INT_DATA_LENGTH = 0;           // MSG_RECEIVE_DATA n (negative: failure)
constexpr int32_t FIELD_INT_NOTICE_FIRST = 0;          // MSG_IGNORED_NOTIFICATION, offset 4
constexpr int32_t FIELD_INT_CHANNEL_HANDLE = 6;        // MSG_RECEIVE_DATA
constexpr int32_t FIELD_INT_NOTICE_SECOND = 7;         // MSG_IGNORED_NOTIFICATION, offset 8
constexpr int32_t FIELD_INT_NOTICE_THIRD = 8;          // MSG_IGNORED_NOTIFICATION, offset 12
constexpr int32_t FIELD_INT_TRAP_CHANNEL_HANDLE = 13;  // MSG_TRAP_DATA
constexpr int32_t FIELD_INT_TRAP_TYPE = 14;            // MSG_TRAP_DATA
constexpr int32_t FIELD_INT_TRAP_DATA_LENGTH = 15;     // MSG_TRAP_DATA n
constexpr int32_t FIELD_INT_TRAP_PORT_COUNT = 16;      // MSG_GET_TRAP_PORT answer
constexpr int32_t FIELD_INT_TRAP_TEXT_LENGTH = 18;     // MSG_TRAP_DATA m

// Field ids of the reader's text list. Texts 2, 3 and 5 are NUL-terminated
// inside the block; texts 8, 9 and 10 are byte ranges that need not be (their
// extent is given by GetStringSpan).
constexpr int32_t FIELD_TEXT_PROVIDER_RECEIVER = 2;  // MSG_RESOLVE_PRINTER answer, fixed name
constexpr int32_t FIELD_TEXT_PROVIDER_PRINTER = 3;   // MSG_RESOLVE_PRINTER answer, tail text
constexpr int32_t FIELD_TEXT_NOTICE = 5;             // MSG_IGNORED_NOTIFICATION tail text
constexpr int32_t FIELD_TEXT_TRAP_PORT_RECORDS = 8;  // MSG_GET_TRAP_PORT answer, c records
constexpr int32_t FIELD_TEXT_TRAP_NAME = 9;          // MSG_TRAP_DATA 16-byte name field
constexpr int32_t FIELD_TEXT_TRAP_TEXT = 10;         // MSG_TRAP_DATA m text bytes

// Field ids of the reader's blob list.
constexpr int32_t FIELD_BLOB_DEVICE_ID = 0;        // MSG_GET_DEVICE_ID answer
constexpr int32_t FIELD_BLOB_CHANNEL_RECORDS = 1;  // MSG_GET_AVAILABLE_CHANNEL answer
constexpr int32_t FIELD_BLOB_STATUS = 2;           // MSG_GET_STATUS answer
constexpr int32_t FIELD_BLOB_RECEIVE_DATA = 3;     // MSG_RECEIVE_DATA
constexpr int32_t FIELD_BLOB_TRAP_DATA = 4;        // MSG_TRAP_DATA

// Sizes in bytes.
constexpr int32_t TRAP_PORT_RECORD_SIZE = 97;    // one record of the MSG_GET_TRAP_PORT answer
constexpr int32_t TRAP_PORT_SETTINGS_SIZE = 44;  // the settings block of MSG_SET_TRAP_PORT
constexpr int32_t CHANNEL_RECORD_SIZE = 12;      // one record of the channel list answer
constexpr int32_t FIXED_NAME_SIZE = 16;          // a fixed name field, terminator included
constexpr int32_t ANSWER_PREFIX_SIZE = 8;        // type code and result

// Layout of one channel record of the MSG_GET_AVAILABLE_CHANNEL answer.
constexpr int32_t CHANNEL_RECORD_CHAN_OFFSET = 0;  // uint32 channel number
constexpr int32_t CHANNEL_RECORD_MODE_OFFSET = 4;  // uint16 mode bits

}  // namespace zirovu
