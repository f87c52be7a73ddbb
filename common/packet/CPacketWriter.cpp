/*
 * Turns call arguments into request blocks laid out field by field in little-endian order. A build
 * checks its arguments, computes the exact size, has Begin free the old block and allocate the new
 * one, writes through a CFieldCursor, and lets Finish decide whether the block is kept. Refuse and
 * Begin record kind and type even when the build fails, so the last attempt stays identifiable.
 * Because the old block is freed before the fields are copied, arguments must not point into this
 * writer's own Buffer().
 */
#include "CPacketWriter.h"

#include <cstring>

namespace zirovu {

using packet_bytes::CFieldCursor;

namespace {

// Returns true iff the library sends packets of `type` as `kind`. The
// library only ever builds requests.
bool IsBuiltRequest(PacketKind kind, uint32_t type) {
    // Type alone does not settle it: MSG_RELEASE is also the code of a notification, so the kind
    // has to match too.
    if (kind != PACKET_REQUEST) return false;
    // A new request type must be listed here, or Begin fails before it allocates.
    switch (type) {
        case MSG_INITIALIZE:
        case MSG_RELEASE:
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

// The reset comes first so that a rejected type or size cannot leave the previous packet visible
// through Buffer().
bool CPacketWriter::Begin(PacketKind kind, uint32_t type, uint64_t size) {
    block_.Reset();
    kind_ = kind;
    type_ = type;
    if (!IsBuiltRequest(kind, type)) return false;
    return block_.Allocate(size);
}

// Leaves the same state as a failed Begin, but needs no size, so builders can call it before they
// measure a text that may be null.
bool CPacketWriter::Refuse(uint32_t type) {
    block_.Reset();
    kind_ = PACKET_REQUEST;
    type_ = type;
    return false;
}

// The builders ignore the outcome of single Puts because a failure sticks in the cursor and
// surfaces here. An underfilled block is dropped as well, since Allocate does not initialise its
// bytes.
bool CPacketWriter::Finish(const CFieldCursor& cursor) {
    if (cursor.Complete()) return true;
    block_.Reset();
    return false;
}

bool CPacketWriter::BuildInitialize(uint32_t processId, const char* clientName,
                                    uint32_t firstStart) {
    if (clientName == nullptr) {
        return Refuse(MSG_INITIALIZE);
    }
    if (!Begin(PACKET_REQUEST, MSG_INITIALIZE, 4 + 4 + FIXED_NAME_SIZE + 4)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_INITIALIZE);
    out.PutU32(processId);
    // The service reads exactly 16 bytes here, so a long name is cut rather
    // than refused; it then simply has no terminator.
    out.PutFixedName(clientName, packet_bytes::BoundedLength(clientName, FIXED_NAME_SIZE));
    out.PutU32(firstStart);
    return Finish(out);
}

bool CPacketWriter::BuildRelease() {
    if (!Begin(PACKET_REQUEST, MSG_RELEASE, 4)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_RELEASE);
    return Finish(out);
}

bool CPacketWriter::BuildResolvePrinter(uint32_t processId, const char* printerName) {
    if (printerName == nullptr) {
        return Refuse(MSG_RESOLVE_PRINTER);
    }
    const size_t nameLength = std::strlen(printerName);
    // Starting the sum with uint64_t keeps it from wrapping where size_t has 32 bits, so Allocate
    // sees the true size and can refuse it. For "lp0" it is 4 + 4 + 3 + 1 = 12.
    if (!Begin(PACKET_REQUEST, MSG_RESOLVE_PRINTER, uint64_t{4} + 4 + nameLength + 1)) {
        return false;
    }
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_RESOLVE_PRINTER);
    out.PutU32(processId);
    out.PutText(printerName, nameLength);
    return Finish(out);
}

bool CPacketWriter::BuildPrinterOnly(uint32_t type, const char* providerPrinter) {
    if (providerPrinter == nullptr) {
        return Refuse(type);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    if (!Begin(PACKET_REQUEST, type, uint64_t{4} + printerLength + 1)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(type);
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

bool CPacketWriter::BuildGetDeviceID(const char* providerPrinter) {
    return BuildPrinterOnly(MSG_GET_DEVICE_ID, providerPrinter);
}

bool CPacketWriter::BuildGetAvailableChannel(const char* providerPrinter) {
    return BuildPrinterOnly(MSG_GET_AVAILABLE_CHANNEL, providerPrinter);
}

bool CPacketWriter::BuildGetStatus(const char* providerPrinter, uint32_t channel) {
    if (providerPrinter == nullptr) {
        return Refuse(MSG_GET_STATUS);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    if (!Begin(PACKET_REQUEST, MSG_GET_STATUS, uint64_t{4} + 4 + printerLength + 1)) {
        return false;
    }
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_GET_STATUS);
    // Fixed-size fields go before the text, which has no length field and runs to the end of the
    // block.
    out.PutU32(channel);
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

bool CPacketWriter::BuildSend(const char* providerPrinter, const uint8_t* data, int32_t length,
                              uint32_t channel, uint32_t channelHandle) {
    // A negative length must stop here, as the cast to uint64_t below would make it a huge size.
    if (providerPrinter == nullptr || data == nullptr || length <= 0) {
        return Refuse(MSG_SEND);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    // The 16 covers type, handle, channel and data length. With 100 data bytes and "lp0" the size
    // is 16 + 100 + 3 + 1 = 120.
    const uint64_t size = uint64_t{16} + static_cast<uint64_t>(length) + printerLength + 1;
    if (!Begin(PACKET_REQUEST, MSG_SEND, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_SEND);
    // The handle precedes the channel on the wire, the reverse of the parameter order. Swapping
    // them would still fill the block, so Finish would not notice.
    out.PutU32(channelHandle);
    out.PutU32(channel);
    out.PutI32(length);
    out.PutBytes(data, length);
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

bool CPacketWriter::BuildSetTrapPort(uint32_t channelHandle, const char* providerReceiver,
                                     const char* providerPrinter, uint32_t trapType,
                                     const uint8_t* settings, int32_t settingsLength,
                                     const char* secondName) {
    // Has to happen before the check below, where FitsFixedName reads the name.
    if (secondName == nullptr) secondName = "";
    // The null tests stand before the FitsFixedName calls so that short-circuiting keeps those
    // from reading a null name.
    if (providerReceiver == nullptr || providerPrinter == nullptr || settings == nullptr ||
        settingsLength <= 0 || !packet_bytes::FitsFixedName(providerReceiver) ||
        !packet_bytes::FitsFixedName(secondName)) {
        return Refuse(MSG_SET_TRAP_PORT);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    // The fixed part is 48 bytes; with 44 bytes of settings and "lp0" the size is 48 + 44 + 3 + 1
    // = 96.
    const uint64_t size = uint64_t{4} + 4 + FIXED_NAME_SIZE + FIXED_NAME_SIZE + 4 + 4 +
                          static_cast<uint64_t>(settingsLength) + printerLength + 1;
    if (!Begin(PACKET_REQUEST, MSG_SET_TRAP_PORT, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_SET_TRAP_PORT);
    out.PutU32(channelHandle);
    // The check above limits both names to 15 characters, so zero padding always leaves a
    // terminator in the field.
    out.PutFixedName(providerReceiver, std::strlen(providerReceiver));
    out.PutFixedName(secondName, std::strlen(secondName));
    out.PutU32(trapType);
    out.PutI32(settingsLength);
    out.PutBytes(settings, settingsLength);
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

bool CPacketWriter::BuildGetTrapPort(uint32_t channelHandle, const char* providerReceiver,
                                     const char* providerPrinter) {
    if (providerReceiver == nullptr || providerPrinter == nullptr ||
        !packet_bytes::FitsFixedName(providerReceiver)) {
        return Refuse(MSG_GET_TRAP_PORT);
    }
    const size_t printerLength = std::strlen(providerPrinter);
    const uint64_t size = uint64_t{4} + 4 + FIXED_NAME_SIZE + printerLength + 1;
    if (!Begin(PACKET_REQUEST, MSG_GET_TRAP_PORT, size)) return false;
    CFieldCursor out(block_.Data(), block_.Length());
    out.PutU32(MSG_GET_TRAP_PORT);
    out.PutU32(channelHandle);
    out.PutFixedName(providerReceiver, std::strlen(providerReceiver));
    out.PutText(providerPrinter, printerLength);
    return Finish(out);
}

}  // namespace zirovu
