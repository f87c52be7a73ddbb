// CPacketReader checks and splits the answers and notifications that the
// core service sends to the library.
#pragma once

#include <cstdint>

#include "PacketTypes.h"

namespace zirovu {

// A view of one received packet. The reader borrows the block: it never
// copies body bytes and never frees the block, and every pointer it hands
// out points into the block, so the reader's fields are valid only while the
// block lives.
//
// A successful parse guarantees, whatever the lengths and counts inside the
// block say, that every text and blob lies wholly inside the block: a blob
// of n bytes is followed by at least its end; texts 2, 3 and 5 have their
// terminator inside the block; texts 8, 9 and 10 are byte ranges whose
// extent GetStringSpan gives and that need not contain a NUL.
//
// Field storage is a few fixed slots inside the reader; parsing allocates
// nothing.
//
// Thread safety: not thread-safe. A reader belongs to one call of one
// operation on one thread; const methods may be called concurrently only if
// nothing calls Parse or a Decode method meanwhile.
class CPacketReader {
  public:
    CPacketReader() = default;
    CPacketReader(const CPacketReader&) = delete;
    CPacketReader& operator=(const CPacketReader&) = delete;

    // Parses `length` bytes at `data` as a packet of transport kind `kind`
    // and replaces the fields of any earlier parse. Returns true iff the
    // block is a well-formed answer (kind PACKET_ANSWER) or notification
    // (kind PACKET_NOTIFICATION) of a type the library reads as that kind.
    // The library reads no requests: kind PACKET_REQUEST always fails. On
    // failure the fields found before the failing check remain, but callers
    // must not use them.
    bool Parse(uint32_t kind, const uint8_t* data, int32_t length);

    // Returns the value of the first integer field `fieldId` / `index`, or
    // -1 when the parse produced none.
    int32_t GetInt(int32_t fieldId, int32_t index = 0) const;

    // Returns the first text field `fieldId` / `index`, or nullptr when the
    // parse produced none.
    const char* GetString(int32_t fieldId, int32_t index = 0) const;

    // Like GetString, and also stores in *spanOut the number of block bytes
    // the text's field covers (terminator included where there is one).
    // When there is no such field returns nullptr and leaves *spanOut as it
    // was.
    const char* GetStringSpan(int32_t fieldId, int32_t index, int32_t* spanOut) const;

    // Returns the first blob field `fieldId` / `index` and, if `lengthOut` is
    // not null, stores its length there. When there is no such field returns
    // nullptr and leaves *lengthOut as it was.
    const uint8_t* GetBlob(int32_t fieldId, int32_t index = 0, int32_t* lengthOut = nullptr) const;

    // Type code of the last parse (0 if the block was shorter than 4 bytes).
    uint32_t Type() const { return type_; }
    // Kind given to the last parse.
    uint32_t Kind() const { return kind_; }

    // Typed decoders. Each parses `block` as an answer, whatever kind the
    // transport header gave, and returns true iff it is well-formed and of
    // the expected type. Outputs are written only on success; a null output
    // pointer is skipped. A pointer output is null when the answer carries
    // no such payload (its result is negative, or at most 0 for the answers
    // whose result counts the payload).

    // MSG_INITIALIZE answer: *result.
    bool DecodeInitializeAnswer(const uint8_t* block, int32_t length, int32_t* result);

    // MSG_RESOLVE_PRINTER answer: *result, and for result >= 0 the provider
    // receiver name (at most 15 characters, terminated) and the provider
    // printer name.
    bool DecodeResolvePrinterAnswer(const uint8_t* block, int32_t length, int32_t* result,
                                    const char** providerReceiver, const char** providerPrinter);

    // MSG_GET_DEVICE_ID answer: *result is the device ID length and
    // *deviceId its bytes (not terminated).
    bool DecodeDeviceIDAnswer(const uint8_t* block, int32_t length, int32_t* result,
                              const uint8_t** deviceId);

    // MSG_GET_AVAILABLE_CHANNEL answer: *count records of
    // CHANNEL_RECORD_SIZE bytes at *records.
    bool DecodeAvailableChannelAnswer(const uint8_t* block, int32_t length, int32_t* count,
                                      const uint8_t** records);

    // MSG_GET_STATUS answer: *result is the status length and *status its
    // bytes.
    bool DecodeStatusAnswer(const uint8_t* block, int32_t length, int32_t* result,
                            const uint8_t** status);

    // MSG_SEND answer: *result.
    bool DecodeSendAnswer(const uint8_t* block, int32_t length, int32_t* result);

    // MSG_SET_TRAP_PORT answer: *result.
    bool DecodeSetTrapPortAnswer(const uint8_t* block, int32_t length, int32_t* result);

    // MSG_GET_TRAP_PORT answer: *result, the records' total size as the
    // service states it. For result > 0 the record count is
    // GetInt(FIELD_INT_TRAP_PORT_COUNT) and the records, exactly count x
    // TRAP_PORT_RECORD_SIZE bytes, are GetString(FIELD_TEXT_TRAP_PORT_RECORDS).
    // The result itself is not checked against the count.
    bool DecodeGetTrapPortAnswer(const uint8_t* block, int32_t length, int32_t* result);

  private:
    struct IntField {
        int32_t id;
        int32_t index;
        int32_t value;
    };
    struct TextField {
        int32_t id;
        int32_t index;
        const char* text;
        int32_t span;
    };
    struct BlobField {
        int32_t id;
        int32_t index;
        const uint8_t* data;
        int32_t length;
    };

    // Enough for the packet with the most fields of each list.
    static constexpr int kMaxInts = 6;
    static constexpr int kMaxTexts = 3;
    static constexpr int kMaxBlobs = 2;

    bool ParseAnswer();
    bool ParseNotification();
    // Parses as an answer; returns true iff it succeeds with type `type`.
    bool ParseAnswerOfType(uint32_t type, const uint8_t* block, int32_t length);

    // Bytes of the block not yet consumed.
    int64_t Remaining() const { return static_cast<int64_t>(length_) - offset_; }

    // Each Take consumes its field at the cursor and appends it. Returns
    // true iff enough bytes remain and a slot was free.
    bool TakeInt(int32_t id, int32_t* value);
    // A fixed name whose bytes need not hold a NUL.
    bool TakeNameBytes(int32_t id);
    // A fixed name that must hold its NUL within its 16 bytes.
    bool TakeTerminatedName(int32_t id);
    // A tail text: at least one byte left and the block's last byte 0.
    bool TakeTailText(int32_t id);
    // A tail text whose first NUL is the block's last byte.
    bool TakeExactTailText(int32_t id);
    // `count` records of `recordSize` bytes that must fill the rest exactly;
    // nothing when count <= 0.
    bool TakePayload(int32_t id, int32_t count, int32_t recordSize);

    bool AddText(int32_t id, int64_t offset, int64_t span);
    bool AddBlob(int32_t id, int64_t offset, int64_t length);

    uint32_t kind_ = 0;
    const uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    uint32_t type_ = 0;
    int64_t offset_ = 0;  // parse cursor

    IntField ints_[kMaxInts] = {};
    TextField texts_[kMaxTexts] = {};
    BlobField blobs_[kMaxBlobs] = {};
    int intCount_ = 0;
    int textCount_ = 0;
    int blobCount_ = 0;
};

}  // namespace zirovu
