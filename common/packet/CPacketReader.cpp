/*
 * Validates one length-delimited packet block and turns it into tables of integer, text and blob
 * fields that are looked up by field id. Parse resets the tables, reads the type word and hands
 * over to the answer or notification parser, whose Take helpers move offset_ through the block
 * while the Add helpers record fields. Texts and blobs are pointers into the caller's block, not
 * copies, so the block must outlive their use. The Decode methods parse a block, insist on one
 * answer type and fetch its fields through the getters; each call replaces the fields of the one
 * before.
 */
#include "CPacketReader.h"

#include "PacketBytes.h"

namespace zirovu {

using packet_bytes::FindNul;
using packet_bytes::LoadI32;
using packet_bytes::LoadU32;

// Returns true when the block has a known type and a valid layout for its kind. After a false
// return the tables may still hold the fields taken before the check that failed, so the return
// value must be tested before any getter is trusted.
bool CPacketReader::Parse(uint32_t kind, const uint8_t* data, int32_t length) {
    kind_ = kind;
    data_ = data;
    length_ = length;
    type_ = 0;
    offset_ = 0;
    intCount_ = 0;
    textCount_ = 0;
    blobCount_ = 0;

    // Tested after the resets, so that a refused block leaves no fields of the previous one
    // behind.
    if (length < 4 || data == nullptr) return false;
    type_ = LoadU32(data);
    offset_ = 4;
    switch (kind) {
        case PACKET_ANSWER:
            return ParseAnswer();
        case PACKET_NOTIFICATION:
            return ParseNotification();
        default:
            return false;
    }
}

// The result word comes first in each answer type and decides what must follow. A result that
// reports no payload ends the parse early with true: the answer is well formed, though the request
// may have failed.
bool CPacketReader::ParseAnswer() {
    if (length_ < ANSWER_PREFIX_SIZE) return false;
    int32_t result = 0;
    if (!TakeInt(FIELD_INT_RESULT, &result)) return false;

    switch (type_) {
        case MSG_INITIALIZE:
        case MSG_SEND:
            return length_ == ANSWER_PREFIX_SIZE;

        case MSG_RESOLVE_PRINTER:
            if (result < 0) return true;
            // At least one byte must follow the fixed-size name, since even an empty printer name
            // needs its NUL.
            if (Remaining() - FIXED_NAME_SIZE < 1) return false;
            // The receiver name is later copied into 16-byte fields, so one
            // without its terminator inside the field is refused here.
            if (!TakeTerminatedName(FIELD_TEXT_PROVIDER_RECEIVER)) return false;
            return TakeExactTailText(FIELD_TEXT_PROVIDER_PRINTER);

        case MSG_GET_DEVICE_ID:
            // The result doubles as the payload's byte count here: a result of 20 needs exactly 20
            // bytes after it.
            return TakePayload(FIELD_BLOB_DEVICE_ID, result, 1);

        case MSG_GET_AVAILABLE_CHANNEL:
            return TakePayload(FIELD_BLOB_CHANNEL_RECORDS, result, CHANNEL_RECORD_SIZE);

        case MSG_GET_STATUS:
            return TakePayload(FIELD_BLOB_STATUS, result, 1);

        case MSG_SET_TRAP_PORT:
            // The bytes after the result of an accepted registration belong
            // to the service; only their presence is checked.
            if (result < 0) return true;
            return length_ >= ANSWER_PREFIX_SIZE + 4;

        case MSG_GET_TRAP_PORT: {
            if (result <= 0) return true;
            int32_t count = 0;
            if (!TakeInt(FIELD_INT_TRAP_PORT_COUNT, &count)) return false;
            const int64_t records = Remaining();
            // A count of 0 with no bytes left would satisfy the product, so the lower bound is
            // what refuses a positive result without records. The product is formed in 64 bits and
            // cannot overflow.
            if (records < 1 || records != static_cast<int64_t>(count) * TRAP_PORT_RECORD_SIZE) {
                return false;
            }
            // The records are kept as one text field without a search for a NUL, so a reader needs
            // the span from GetStringSpan to know where they end.
            return AddText(FIELD_TEXT_TRAP_PORT_RECORDS, offset_, records);
        }

        default:
            return false;
    }
}

bool CPacketReader::ParseNotification() {
    switch (type_) {
        case MSG_RECEIVE_DATA: {
            int32_t n = 0;
            int32_t handle = 0;
            if (!TakeInt(FIELD_INT_DATA_LENGTH, &n)) return false;
            if (!TakeInt(FIELD_INT_CHANNEL_HANDLE, &handle)) return false;
            // A negative n reports a failure for the channel and carries no
            // data; trailing bytes are then ignored.
            if (n <= 0) return true;
            // The data must fill the block exactly: with n = 5 the block is 17 bytes, made of the
            // type, two integers and the data.
            if (n != Remaining()) return false;
            return AddBlob(FIELD_BLOB_RECEIVE_DATA, offset_, n);
        }

        case MSG_TRAP_DATA: {
            // Unlike the receiver name of an answer, this name may fill its field without a NUL;
            // its span is the bound to use.
            if (!TakeNameBytes(FIELD_TEXT_TRAP_NAME)) return false;
            int32_t value = 0;
            int32_t m = 0;
            int32_t n = 0;
            // The integers go into the field table under their ids; value is just a scratch target
            // here.
            if (!TakeInt(FIELD_INT_TRAP_CHANNEL_HANDLE, &value)) return false;
            if (!TakeInt(FIELD_INT_TRAP_TYPE, &value)) return false;
            if (!TakeInt(FIELD_INT_TRAP_TEXT_LENGTH, &m)) return false;
            if (!TakeInt(FIELD_INT_TRAP_DATA_LENGTH, &n)) return false;
            // A negative text length would place the trap data before the
            // text; such a block is not a trap notification.
            if (m < 0 || Remaining() < m) return false;
            // AddText refuses an empty span, so an absent text is skipped and GetString later
            // returns null for it.
            if (m > 0 && !AddText(FIELD_TEXT_TRAP_TEXT, offset_, m)) return false;
            offset_ += m;
            if (n <= 0) return true;
            // Bytes beyond n are tolerated here, whereas received data must match its length
            // exactly.
            if (Remaining() < n) return false;
            return AddBlob(FIELD_BLOB_TRAP_DATA, offset_, n);
        }

        case MSG_IGNORED_NOTIFICATION: {
            int32_t value = 0;
            if (!TakeInt(FIELD_INT_NOTICE_FIRST, &value)) return false;
            if (!TakeInt(FIELD_INT_NOTICE_SECOND, &value)) return false;
            if (!TakeInt(FIELD_INT_NOTICE_THIRD, &value)) return false;
            return TakeTailText(FIELD_TEXT_NOTICE);
        }

        case MSG_RELEASE:
            return length_ == 4;

        default:
            return false;
    }
}

// Reads the next four bytes, records them under id and also hands them back for the parser's own
// decisions. On failure neither offset_ nor *value changes.
bool CPacketReader::TakeInt(int32_t id, int32_t* value) {
    if (Remaining() < 4 || intCount_ == kMaxInts) return false;
    *value = LoadI32(data_ + offset_);
    ints_[intCount_++] = IntField{id, 0, *value};
    offset_ += 4;
    return true;
}

bool CPacketReader::TakeNameBytes(int32_t id) {
    if (Remaining() < FIXED_NAME_SIZE) return false;
    if (!AddText(id, offset_, FIXED_NAME_SIZE)) return false;
    offset_ += FIXED_NAME_SIZE;
    return true;
}

// Looks for the NUL within the fixed field alone, so that one further on in the block does not
// count.
bool CPacketReader::TakeTerminatedName(int32_t id) {
    if (Remaining() < FIXED_NAME_SIZE) return false;
    if (FindNul(data_, offset_, offset_ + FIXED_NAME_SIZE) < 0) return false;
    return TakeNameBytes(id);
}

// Takes the whole rest of the block as text. The last byte must be NUL, which makes the text safe
// to read as a C string; the span includes that NUL, and earlier NULs are allowed.
bool CPacketReader::TakeTailText(int32_t id) {
    const int64_t left = Remaining();
    if (left < 1 || data_[length_ - 1] != 0) return false;
    if (!AddText(id, offset_, left)) return false;
    offset_ = length_;
    return true;
}

// Stricter than TakeTailText: the first NUL must also be the last byte. The bytes "abc\0" pass,
// while "a\0c\0" is refused because text would be hidden behind the first NUL.
bool CPacketReader::TakeExactTailText(int32_t id) {
    if (Remaining() < 1 || FindNul(data_, offset_, length_) != length_ - 1) return false;
    return TakeTailText(id);
}

// Takes count records that must fill the rest of the block exactly. A count of zero or less is a
// valid answer without a blob, and whatever bytes follow it are not examined.
bool CPacketReader::TakePayload(int32_t id, int32_t count, int32_t recordSize) {
    if (count <= 0) return true;
    // Widened before multiplying, so that a huge count cannot wrap round to a small size that
    // happens to match.
    const int64_t bytes = static_cast<int64_t>(count) * recordSize;
    if (bytes != Remaining()) return false;
    if (!AddBlob(id, offset_, bytes)) return false;
    offset_ += bytes;
    return true;
}

bool CPacketReader::AddText(int32_t id, int64_t offset, int64_t span) {
    // The span is compared with the room left rather than added to offset, so no sum can overflow.
    if (textCount_ == kMaxTexts || offset < 0 || span < 1 || span > length_ - offset) {
        return false;
    }
    texts_[textCount_++] =
        TextField{id, 0, reinterpret_cast<const char*>(data_ + offset), static_cast<int32_t>(span)};
    return true;
}

bool CPacketReader::AddBlob(int32_t id, int64_t offset, int64_t length) {
    if (blobCount_ == kMaxBlobs || offset < 0 || length < 1 || length > length_ - offset) {
        return false;
    }
    blobs_[blobCount_++] = BlobField{id, 0, data_ + offset, static_cast<int32_t>(length)};
    return true;
}

// Returns -1 when the field is absent, which looks the same as a stored value of -1.
int32_t CPacketReader::GetInt(int32_t fieldId, int32_t index) const {
    for (int i = 0; i < intCount_; ++i) {
        if (ints_[i].id == fieldId && ints_[i].index == index) return ints_[i].value;
    }
    return -1;
}

const char* CPacketReader::GetString(int32_t fieldId, int32_t index) const {
    int32_t span = 0;
    return GetStringSpan(fieldId, index, &span);
}

// Null means the field was not in the block; *spanOut is then left as it was, so test the pointer
// before using the span.
const char* CPacketReader::GetStringSpan(int32_t fieldId, int32_t index, int32_t* spanOut) const {
    for (int i = 0; i < textCount_; ++i) {
        if (texts_[i].id == fieldId && texts_[i].index == index) {
            if (spanOut != nullptr) *spanOut = texts_[i].span;
            return texts_[i].text;
        }
    }
    return nullptr;
}

const uint8_t* CPacketReader::GetBlob(int32_t fieldId, int32_t index, int32_t* lengthOut) const {
    for (int i = 0; i < blobCount_; ++i) {
        if (blobs_[i].id == fieldId && blobs_[i].index == index) {
            if (lengthOut != nullptr) *lengthOut = blobs_[i].length;
            return blobs_[i].data;
        }
    }
    return nullptr;
}

// Parse runs first and fills type_, so a valid answer of another type is refused too.
bool CPacketReader::ParseAnswerOfType(uint32_t type, const uint8_t* block, int32_t length) {
    return Parse(PACKET_ANSWER, block, length) && type_ == type;
}

bool CPacketReader::DecodeInitializeAnswer(const uint8_t* block, int32_t length, int32_t* result) {
    if (!ParseAnswerOfType(MSG_INITIALIZE, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    return true;
}

// True means a well-formed answer, not a resolved printer: with a negative result both names come
// back null. As in the other Decode methods, null out-parameters are skipped and a false return
// leaves them all untouched.
bool CPacketReader::DecodeResolvePrinterAnswer(const uint8_t* block, int32_t length,
                                               int32_t* result, const char** providerReceiver,
                                               const char** providerPrinter) {
    if (!ParseAnswerOfType(MSG_RESOLVE_PRINTER, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    if (providerReceiver != nullptr) *providerReceiver = GetString(FIELD_TEXT_PROVIDER_RECEIVER);
    if (providerPrinter != nullptr) *providerPrinter = GetString(FIELD_TEXT_PROVIDER_PRINTER);
    return true;
}

// When deviceId is not null, *result is also its length in bytes.
bool CPacketReader::DecodeDeviceIDAnswer(const uint8_t* block, int32_t length, int32_t* result,
                                         const uint8_t** deviceId) {
    if (!ParseAnswerOfType(MSG_GET_DEVICE_ID, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    if (deviceId != nullptr) *deviceId = GetBlob(FIELD_BLOB_DEVICE_ID);
    return true;
}

// The count is the answer's result word; at zero or below, *records is null.
bool CPacketReader::DecodeAvailableChannelAnswer(const uint8_t* block, int32_t length,
                                                 int32_t* count, const uint8_t** records) {
    if (!ParseAnswerOfType(MSG_GET_AVAILABLE_CHANNEL, block, length)) return false;
    if (count != nullptr) *count = GetInt(FIELD_INT_RESULT);
    if (records != nullptr) *records = GetBlob(FIELD_BLOB_CHANNEL_RECORDS);
    return true;
}

bool CPacketReader::DecodeStatusAnswer(const uint8_t* block, int32_t length, int32_t* result,
                                       const uint8_t** status) {
    if (!ParseAnswerOfType(MSG_GET_STATUS, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    if (status != nullptr) *status = GetBlob(FIELD_BLOB_STATUS);
    return true;
}

bool CPacketReader::DecodeSendAnswer(const uint8_t* block, int32_t length, int32_t* result) {
    if (!ParseAnswerOfType(MSG_SEND, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    return true;
}

bool CPacketReader::DecodeSetTrapPortAnswer(const uint8_t* block, int32_t length, int32_t* result) {
    if (!ParseAnswerOfType(MSG_SET_TRAP_PORT, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    return true;
}

// Hands out the result alone. The record count and the records stay in the field tables, readable
// through GetInt and GetStringSpan until the next parse.
bool CPacketReader::DecodeGetTrapPortAnswer(const uint8_t* block, int32_t length, int32_t* result) {
    if (!ParseAnswerOfType(MSG_GET_TRAP_PORT, block, length)) return false;
    if (result != nullptr) *result = GetInt(FIELD_INT_RESULT);
    return true;
}

}  // namespace zirovu
