#include "CPeerPacketReader.h"

#include "PacketBytes.h"

namespace zirovu {

using packet_bytes::FindNul;
using packet_bytes::LoadU32;

namespace {

// Reads request fields front to back. Every Take checks the bytes left
// first and leaves its output untouched when they do not suffice.
class CRequestCursor {
  public:
    CRequestCursor(const uint8_t* block, int32_t length) : block_(block), length_(length) {}

    int64_t Remaining() const { return length_ - offset_; }

    bool TakeU32(uint32_t* value) {
        if (Remaining() < 4) return false;
        *value = LoadU32(block_ + offset_);
        offset_ += 4;
        return true;
    }

    // A fixed name that must hold its NUL within the field.
    bool TakeName(const char** name) {
        if (Remaining() < FIXED_NAME_SIZE) return false;
        if (FindNul(block_, offset_, offset_ + FIXED_NAME_SIZE) < 0) return false;
        *name = reinterpret_cast<const char*>(block_ + offset_);
        offset_ += FIXED_NAME_SIZE;
        return true;
    }

    // A fixed name field whose name may fill all of it; *length is the
    // number of bytes before the first NUL, at most FIXED_NAME_SIZE.
    bool TakeNameBytes(const char** name, int32_t* length) {
        if (Remaining() < FIXED_NAME_SIZE) return false;
        const int64_t nul = FindNul(block_, offset_, offset_ + FIXED_NAME_SIZE);
        *name = reinterpret_cast<const char*>(block_ + offset_);
        *length = static_cast<int32_t>(nul < 0 ? FIXED_NAME_SIZE : nul - offset_);
        offset_ += FIXED_NAME_SIZE;
        return true;
    }

    // A length field n >= 1 followed by n bytes, with at least one byte
    // after them for the tail text that ends every such request.
    bool TakeSizedBytes(const uint8_t** bytes, int32_t* length) {
        uint32_t raw = 0;
        if (!TakeU32(&raw)) return false;
        const int32_t n = static_cast<int32_t>(raw);
        if (n < 1 || Remaining() - 1 < n) return false;
        *bytes = block_ + offset_;
        *length = n;
        offset_ += n;
        return true;
    }

    // The tail text: its first NUL must be the block's last byte.
    bool TakeTailText(const char** text) {
        if (Remaining() < 1 || FindNul(block_, offset_, length_) != length_ - 1) return false;
        *text = reinterpret_cast<const char*>(block_ + offset_);
        offset_ = length_;
        return true;
    }

    bool AtEnd() const { return offset_ == length_; }

  private:
    const uint8_t* block_;
    int64_t length_;
    int64_t offset_ = 4;  // after the type code
};

}  // namespace

bool CPeerPacketReader::Parse(uint32_t kind, const uint8_t* data, int32_t length) {
    request_ = PeerRequest();
    if (kind != PACKET_REQUEST || data == nullptr || length < 4) return false;
    PeerRequest& r = request_;
    r.type = LoadU32(data);
    CRequestCursor in(data, length);

    switch (r.type) {
        case MSG_INITIALIZE:
            return in.TakeU32(&r.processId) &&
                   in.TakeNameBytes(&r.clientName, &r.clientNameLength) &&
                   in.TakeU32(&r.firstStart) && in.AtEnd();

        case MSG_RELEASE:
            return in.AtEnd();

        case MSG_RESOLVE_PRINTER:
            return in.TakeU32(&r.processId) && in.TakeTailText(&r.printer);

        case MSG_GET_DEVICE_ID:
        case MSG_GET_AVAILABLE_CHANNEL:
            return in.TakeTailText(&r.printer);

        case MSG_GET_STATUS:
            return in.TakeU32(&r.channel) && in.TakeTailText(&r.printer);

        case MSG_SEND:
            return in.TakeU32(&r.channelHandle) && in.TakeU32(&r.channel) &&
                   in.TakeSizedBytes(&r.data, &r.dataLength) && in.TakeTailText(&r.printer);

        case MSG_SET_TRAP_PORT:
            return in.TakeU32(&r.channelHandle) && in.TakeName(&r.providerReceiver) &&
                   in.TakeName(&r.secondName) && in.TakeU32(&r.trapType) &&
                   in.TakeSizedBytes(&r.data, &r.dataLength) && in.TakeTailText(&r.printer);

        case MSG_GET_TRAP_PORT:
            return in.TakeU32(&r.channelHandle) && in.TakeName(&r.providerReceiver) &&
                   in.TakeTailText(&r.printer);

        default:
            return false;
    }
}

}  // namespace zirovu
