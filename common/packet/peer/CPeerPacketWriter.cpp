/*
 * Builds the answers and notifications of the service side as flat byte blocks. A typical builder
 * checks its arguments, works out the packet's exact size in 64 bits, has Begin allocate the
 * block, puts the fields in wire order through a cursor and returns Finish, which keeps the block
 * only if the cursor reports it complete. Answers with nothing after the result go through
 * BuildResultAnswer instead. Kind and type are recorded for failed attempts too, so Type and Kind
 * tell what was tried even when Buffer has nothing.
 */
#include "CPeerPacketWriter.h"

#include <cstring>

namespace zirovu {

using packet_bytes::CFieldCursor;

namespace {

// Returns true iff the library reads answers of `type`.
bool IsReadAnswer(uint32_t type) {
    // BuildResultAnswer refuses a type that is missing here, so a new answer type needs its case
    // before its short form can be built.
    switch (type) {
        case MSG_INITIALIZE:
        case MSG_RESOLVE_PRINTER:
        case MSG_GET_DEVICE_ID:
        case MSG_GET_AVAILABLE_CHANNEL:
        case MSG_GET_STATUS:
        case MSG_SEND:
        case MSG_SET_TRAP_PORT:
        case MSG_GET_TRAP_PORT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The size arrives in 64 bits, so a sum beyond 32 bits reaches Allocate whole instead of wrapped
// to a small block. Kind and type are set first and stay valid if the allocation fails.
bool CPeerPacketWriter::Begin(PacketKind kind, uint32_t type, uint64_t size) {
    kind_ = kind;
    type_ = type;
    return block_.Allocate(size);
}

// Drops the earlier packet as well, so a caller that ignores the false result cannot send the
// previous packet by mistake. The result is always false so that builders can return it directly.
bool CPeerPacketWriter::Refuse(PacketKind kind, uint32_t type) {
    block_.Reset();
    kind_ = kind;
    type_ = type;
    return false;
}

// Catches a size formula and a list of puts that disagree: the block is dropped rather than left
// for Buffer to hand out partly written.
bool CPeerPacketWriter::Finish(const CFieldCursor& cursor) {
    if (cursor.Complete()) return true;
    block_.Reset();
    return false;
}

bool CPeerPacketWriter::BuildResultAnswer(uint32_t type, int32_t result) {
    if (!IsReadAnswer(type)) return Refuse(PACKET_ANSWER, type);
    if (!Begin(PACKET_ANSWER, type, ANSWER_PREFIX_SIZE)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(type);
    out.PutI32(result);
    return Finish(out);
}

bool CPeerPacketWriter::BuildInitializeAnswer(int32_t result) {
    return BuildResultAnswer(MSG_INITIALIZE, result);
}

bool CPeerPacketWriter::BuildSendAnswer(int32_t result) {
    return BuildResultAnswer(MSG_SEND, result);
}

bool CPeerPacketWriter::BuildResolvePrinterAnswer(int32_t result, const char* providerReceiver,
                                                  const char* providerPrinter) {
    if (result < 0) return BuildResultAnswer(MSG_RESOLVE_PRINTER, result);
    // The null tests must stay in front, because FitsFixedName and the strlen calls below read the
    // strings.
    if (providerReceiver == nullptr || providerPrinter == nullptr ||
        !packet_bytes::FitsFixedName(providerReceiver)) {
        return Refuse(PACKET_ANSWER, MSG_RESOLVE_PRINTER);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    // With a printer name of 5 characters this is 8 + 16 + 5 + 1 = 30 bytes; the last 1 is the
    // terminator of the tail text.
    const uint64_t size = uint64_t{ANSWER_PREFIX_SIZE} + FIXED_NAME_SIZE + printerLength + 1;
    if (!Begin(PACKET_ANSWER, MSG_RESOLVE_PRINTER, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_RESOLVE_PRINTER);
    out.PutI32(result);
    out.PutFixedName(providerReceiver, std::strlen(providerReceiver));
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

bool CPeerPacketWriter::BuildCountedAnswer(uint32_t type, const void* payload, int32_t count,
                                           int32_t recordSize) {
    // The count doubles as the result, so zero or a negative failure code is sent on as it is, and
    // the payload may then be null.
    if (count <= 0) return BuildResultAnswer(type, count);
    if (payload == nullptr) return Refuse(PACKET_ANSWER, type);
    // Both factors are widened before the product, which therefore cannot wrap at 32 bits. Both
    // callers pass a recordSize of 1, so bytes equals count and the cast back to int32 below keeps
    // its value.
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(recordSize);
    if (!Begin(PACKET_ANSWER, type, ANSWER_PREFIX_SIZE + bytes)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(type);
    out.PutI32(count);
    out.PutBytes(payload, static_cast<int32_t>(bytes));
    return Finish(out);
}

bool CPeerPacketWriter::BuildDeviceIDAnswer(const uint8_t* deviceId, int32_t length) {
    return BuildCountedAnswer(MSG_GET_DEVICE_ID, deviceId, length, 1);
}

bool CPeerPacketWriter::BuildStatusAnswer(const uint8_t* status, int32_t length) {
    return BuildCountedAnswer(MSG_GET_STATUS, status, length, 1);
}

bool CPeerPacketWriter::BuildAvailableChannelAnswer(const PeerChannelRecord* records,
                                                    int32_t count) {
    if (count <= 0) return BuildResultAnswer(MSG_GET_AVAILABLE_CHANNEL, count);
    if (records == nullptr) return Refuse(PACKET_ANSWER, MSG_GET_AVAILABLE_CHANNEL);
    const uint64_t size = ANSWER_PREFIX_SIZE + static_cast<uint64_t>(count) * CHANNEL_RECORD_SIZE;
    if (!Begin(PACKET_ANSWER, MSG_GET_AVAILABLE_CHANNEL, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_GET_AVAILABLE_CHANNEL);
    out.PutI32(count);
    // Fields are put one by one because PeerChannelRecord in memory need not have the size or
    // padding of the wire record. The channel takes 4 bytes and the mode 2, hence the 6 taken off
    // the zero fill, which makes the next record start at a full CHANNEL_RECORD_SIZE.
    for (int32_t i = 0; i < count; ++i) {
        out.PutU32(records[i].chan);
        out.PutU16(records[i].mode);
        out.PutZeros(CHANNEL_RECORD_SIZE - 6);
    }
    return Finish(out);
}

bool CPeerPacketWriter::BuildSetTrapPortAnswer(int32_t result, uint32_t extra) {
    if (result < 0) return BuildResultAnswer(MSG_SET_TRAP_PORT, result);
    if (!Begin(PACKET_ANSWER, MSG_SET_TRAP_PORT, ANSWER_PREFIX_SIZE + 4)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_SET_TRAP_PORT);
    out.PutI32(result);
    // Written even when it is 0, since the size above already counts its 4 bytes.
    out.PutU32(extra);
    return Finish(out);
}

bool CPeerPacketWriter::BuildGetTrapPortAnswer(const uint8_t* records, int32_t count) {
    // Zero records leave out the count field too, so the answer is 8 bytes and not 12.
    if (count == 0) return BuildResultAnswer(MSG_GET_TRAP_PORT, 0);
    // A negative count becomes a huge unsigned value here, which does no harm: the test below
    // refuses it before bytes is used.
    const uint64_t bytes = static_cast<uint64_t>(count) * TRAP_PORT_RECORD_SIZE;
    // The result states the records' total size, so it must fit an int32.
    if (count < 0 || records == nullptr || bytes > packet_bytes::kMaxBlockSize) {
        return Refuse(PACKET_ANSWER, MSG_GET_TRAP_PORT);
    }
    if (!Begin(PACKET_ANSWER, MSG_GET_TRAP_PORT, ANSWER_PREFIX_SIZE + 4 + bytes)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_GET_TRAP_PORT);
    // Here the result is a byte total, and the count follows in a field of its own. That field's 4
    // bytes are part of the packet size but not of the result.
    out.PutI32(static_cast<int32_t>(bytes));
    out.PutI32(count);
    out.PutBytes(records, static_cast<int32_t>(bytes));
    return Finish(out);
}

bool CPeerPacketWriter::BuildReceiveData(uint32_t channelHandle, int32_t n, const uint8_t* data) {
    if (n > 0 && data == nullptr) return Refuse(PACKET_NOTIFICATION, MSG_RECEIVE_DATA);
    // The 12 bytes are the type code, n and the channel handle. For n = 5 the packet has 17 bytes;
    // for n = -3 it has 12, with -3 in the length field.
    const uint64_t size = uint64_t{12} + (n > 0 ? static_cast<uint64_t>(n) : 0);
    if (!Begin(PACKET_NOTIFICATION, MSG_RECEIVE_DATA, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_RECEIVE_DATA);
    out.PutI32(n);
    out.PutU32(channelHandle);
    out.PutBytes(data, n);
    return Finish(out);
}

bool CPeerPacketWriter::BuildTrapData(const char* name, uint32_t channelHandle, uint32_t trapType,
                                      const char* text, int32_t textLength, const uint8_t* data,
                                      int32_t dataLength) {
    // The two lengths are treated differently: a negative textLength is refused, while a negative
    // dataLength passes and reserves no bytes.
    if (name == nullptr || !packet_bytes::FitsFixedName(name) || textLength < 0 ||
        (textLength > 0 && text == nullptr) || (dataLength > 0 && data == nullptr)) {
        return Refuse(PACKET_NOTIFICATION, MSG_TRAP_DATA);
    }
    // After the type code and the name, 16 bytes hold the handle, the trap type and the two
    // lengths. A text of 3 bytes with 5 data bytes gives 4 + 16 + 16 + 3 + 5 = 44.
    const uint64_t size = uint64_t{4} + FIXED_NAME_SIZE + 16 + static_cast<uint64_t>(textLength) +
                          (dataLength > 0 ? static_cast<uint64_t>(dataLength) : 0);
    if (!Begin(PACKET_NOTIFICATION, MSG_TRAP_DATA, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_TRAP_DATA);
    out.PutFixedName(name, std::strlen(name));
    out.PutU32(channelHandle);
    out.PutU32(trapType);
    out.PutI32(textLength);
    out.PutI32(dataLength);
    // Text and data stand back to back with no separator; only the two lengths written above tell
    // where one ends.
    out.PutBytes(text, textLength);
    out.PutBytes(data, dataLength);
    return Finish(out);
}

bool CPeerPacketWriter::BuildIgnoredNotification(int32_t first, int32_t second, int32_t third,
                                                 const char* text) {
    if (text == nullptr) return Refuse(PACKET_NOTIFICATION, MSG_IGNORED_NOTIFICATION);
    const size_t textLength = std::strlen(text);
    // The 16 bytes are the type code and three integers, and the 1 is the terminator: the text
    // "ab" gives 19 bytes.
    if (!Begin(PACKET_NOTIFICATION, MSG_IGNORED_NOTIFICATION, uint64_t{16} + textLength + 1)) {
        return false;
    }
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_IGNORED_NOTIFICATION);
    out.PutI32(first);
    out.PutI32(second);
    out.PutI32(third);
    out.PutText(text, textLength);
    return Finish(out);
}

bool CPeerPacketWriter::BuildReleaseNotification() {
    // There are no arguments to refuse; if the allocation fails, the previous packet is gone all
    // the same.
    if (!Begin(PACKET_NOTIFICATION, MSG_RELEASE, 4)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_RELEASE);
    return Finish(out);
}

}  // namespace zirovu
