/*
 * Converts trap-port settings and records between values and blocks of one exact size, 44 and 97
 * bytes, with the numbers first and NUL-padded text fields at the end. Unlike formats that carry a
 * text length, these refuse a block that is even one byte longer or shorter. Decoding builds a
 * local value and assigns it only after the checks, so a refusal leaves the caller's value alone.
 */
#include "core/formats/TrapPortBlocks.h"

#include <cstring>

#include "core/formats/LittleEndian.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

constexpr size_t kSettingsLabelOffset = 20;
constexpr size_t kRecordLabelOffset = 24;
// 24 + 24 = 48; the 49 address bytes from there end at 97, the size of the record.
constexpr size_t kRecordAddressOffset = kRecordLabelOffset + kTrapPortLabelSize;

// Exactly `width` bytes: the text cut to width, NUL-padded. Unlike
// PutFixedText no terminator is kept: a label may fill its field.
void PutPaddedText(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    // A text of 24 or more bytes fills a label completely and adds no NUL, which GetFixedText
    // copes with by stopping at the field's width.
    const size_t n = text.size() < width ? text.size() : width;
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

}  // namespace

bool DecodeTrapPortSettings(const uint8_t* bytes, size_t length, TrapPortSettings* out) {
    if (bytes == nullptr || length != kTrapPortSettingsSize) return false;
    const uint16_t version = GetU16(bytes);
    const uint16_t size = GetU16(bytes + 2);
    // Both must be 0: version 0 with size 44, or version 1 with size 0, falls through to the
    // refusal below. What *out held before is replaced by the defaults.
    if (version == 0 && size == 0) {
        *out = TrapPortSettings{};
        return true;
    }
    if (version != QXTRAPPORT_VERSION || size != kTrapPortSettingsSize) return false;
    TrapPortSettings s;
    s.pollInterval = GetU32(bytes + 4);
    s.reasonMask = GetU32(bytes + 8);
    s.minSeverity = GetU32(bytes + 12);
    s.flags = GetU32(bytes + 16);
    s.label = GetFixedText(bytes + kSettingsLabelOffset, kTrapPortLabelSize);
    *out = std::move(s);
    return true;
}

std::vector<uint8_t> EncodeTrapPortSettings(const TrapPortSettings& settings) {
    std::vector<uint8_t> out;
    out.reserve(kTrapPortSettingsSize);
    PutU16(out, QXTRAPPORT_VERSION);
    PutU16(out, static_cast<uint16_t>(kTrapPortSettingsSize));
    // Four numbers after the 4-byte start put the label at 20, as kSettingsLabelOffset expects.
    PutU32(out, settings.pollInterval);
    PutU32(out, settings.reasonMask);
    PutU32(out, settings.minSeverity);
    PutU32(out, settings.flags);
    PutPaddedText(out, settings.label, kTrapPortLabelSize);
    return out;
}

std::vector<uint8_t> EncodeTrapPortRecord(const TrapPortRecord& record) {
    std::vector<uint8_t> out;
    out.reserve(kTrapPortRecordSize);
    PutU16(out, QXTRAPPORT_VERSION);
    PutU16(out, static_cast<uint16_t>(kTrapPortRecordSize));
    PutU32(out, record.trapType);
    PutU32(out, record.state);
    PutU32(out, record.pollInterval);
    PutU32(out, record.trapsSent);
    PutU32(out, record.source);
    PutPaddedText(out, record.label, kTrapPortLabelSize);
    // Keeps at least one NUL, which DecodeTrapPortRecord insists on: an address of 60 bytes is
    // stored as its first 48 and a NUL.
    PutFixedText(out, record.address, kTrapPortAddressSize);
    return out;
}

bool DecodeTrapPortRecord(const uint8_t* bytes, size_t length, TrapPortRecord* out) {
    if (bytes == nullptr || length != kTrapPortRecordSize) return false;
    if (GetU16(bytes) != QXTRAPPORT_VERSION || GetU16(bytes + 2) != kTrapPortRecordSize) {
        return false;
    }
    const uint8_t* address = bytes + kRecordAddressOffset;
    // GetFixedText would accept an address filling all 49 bytes, so the missing terminator has to
    // be detected here.
    if (std::memchr(address, 0, kTrapPortAddressSize) == nullptr) return false;
    TrapPortRecord r;
    r.trapType = GetU32(bytes + 4);
    r.state = GetU32(bytes + 8);
    r.pollInterval = GetU32(bytes + 12);
    r.trapsSent = GetU32(bytes + 16);
    r.source = GetU32(bytes + 20);
    r.label = GetFixedText(bytes + kRecordLabelOffset, kTrapPortLabelSize);
    r.address = GetFixedText(address, kTrapPortAddressSize);
    *out = std::move(r);
    return true;
}

const char* TrapPortStateName(uint32_t state) {
    switch (state) {
        case QXTRAPPORT_STATE_ACTIVE:
            return "active";
        case QXTRAPPORT_STATE_POLLING:
            return "polling";
        case QXTRAPPORT_STATE_LISTENING:
            return "listening";
        case QXTRAPPORT_STATE_UNREACHABLE:
            return "unreachable";
        default:
            return "state?";
    }
}

}  // namespace zirovu::formats
