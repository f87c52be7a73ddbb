/*
 * Writes and reads the data of three kinds of trap, each a fixed little-endian structure followed
 * directly by its text. The encoders cut the text, write version and structure size, then the
 * fields, with the text length last. The decoders share one check of the frame and read their
 * fields only after it has passed. The bytes do not say which kind of trap they hold, and the
 * state and job structures are both 24 bytes long, so the caller must pick the decoder by the trap
 * type.
 */
#include "core/formats/TrapData.h"

#include "core/formats/LittleEndian.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

constexpr size_t kStateSize = 24;
constexpr size_t kAlertSize = 28;
constexpr size_t kJobSize = 24;

std::string CutText(const std::string& text) {
    return text.size() > kMaxTrapText ? text.substr(0, kMaxTrapText) : text;
}

// size is that of the structure without its text, because ReadFrame looks for the text at this
// offset.
void PutHeader(std::vector<uint8_t>& out, size_t size) {
    PutU16(out, QXTRAPDATA_VERSION);
    PutU16(out, static_cast<uint16_t>(size));
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Checks the header of a structure of `minSize` bytes whose text length
// lies at `textLengthOffset`; on success *text gets the text that follows
// the structure (at its own size, which later versions may grow).
bool ReadFrame(const uint8_t* bytes, size_t length, size_t minSize, size_t textLengthOffset,
               std::string* text) {
    // This test also covers the reads below: the version, the size and the text length all lie
    // within the first minSize bytes.
    if (bytes == nullptr || length < minSize) return false;
    const size_t size = GetU16(bytes + 2);
    if (GetU16(bytes) != QXTRAPDATA_VERSION || size < minSize || size > length) return false;
    const uint32_t textLength = GetU32(bytes + textLengthOffset);
    // Subtracting cannot wrap, as size <= length was checked, whereas adding the 32-bit textLength
    // to size could wrap where size_t has 32 bits. With length 30 and size 24, a text of 6 bytes
    // passes and one of 7 is refused. Bytes after the text are ignored.
    if (textLength > length - size) return false;
    text->assign(reinterpret_cast<const char*>(bytes + size), textLength);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeStateTrap(const StateTrap& trap) {
    const std::string text = CutText(trap.text);
    std::vector<uint8_t> out;
    out.reserve(kStateSize + text.size());
    PutHeader(out, kStateSize);
    PutU32(out, trap.previousState);
    PutU32(out, trap.state);
    PutU32(out, trap.reasons);
    PutU32(out, trap.added);
    // Ends up at offset 20 (4 + 4 * 4), the offset DecodeStateTrap hands to ReadFrame.
    PutU32(out, static_cast<uint32_t>(text.size()));
    PutText(out, text);
    return out;
}

std::vector<uint8_t> EncodeAlertTrap(const AlertTrap& trap) {
    const std::string text = CutText(trap.text);
    std::vector<uint8_t> out;
    out.reserve(kAlertSize + text.size());
    PutHeader(out, kAlertSize);
    PutU32(out, trap.source);
    PutU32(out, trap.severity);
    PutU32(out, trap.reasons);
    // The signed code travels as its 32-bit pattern and is cast back in DecodeAlertTrap.
    PutU32(out, static_cast<uint32_t>(trap.code));
    PutU32(out, trap.index);
    PutU32(out, static_cast<uint32_t>(text.size()));
    PutText(out, text);
    return out;
}

std::vector<uint8_t> EncodeJobTrap(const JobTrap& trap) {
    const std::string text = CutText(trap.text);
    std::vector<uint8_t> out;
    out.reserve(kJobSize + text.size());
    PutHeader(out, kJobSize);
    PutU32(out, trap.jobId);
    PutU32(out, trap.jobState);
    PutU32(out, trap.event);
    PutU32(out, trap.impressions);
    PutU32(out, static_cast<uint32_t>(text.size()));
    PutText(out, text);
    return out;
}

bool DecodeStateTrap(const uint8_t* bytes, size_t length, StateTrap* out) {
    StateTrap t;
    // The text goes into the local t, so a refused block leaves *out untouched. The decoders below
    // work the same way.
    if (!ReadFrame(bytes, length, kStateSize, 20, &t.text)) return false;
    t.previousState = GetU32(bytes + 4);
    t.state = GetU32(bytes + 8);
    t.reasons = GetU32(bytes + 12);
    t.added = GetU32(bytes + 16);
    *out = std::move(t);
    return true;
}

bool DecodeAlertTrap(const uint8_t* bytes, size_t length, AlertTrap* out) {
    AlertTrap t;
    // An alert has one field more than the other two, which puts its text length at 24 instead of
    // 20.
    if (!ReadFrame(bytes, length, kAlertSize, 24, &t.text)) return false;
    t.source = GetU32(bytes + 4);
    t.severity = GetU32(bytes + 8);
    t.reasons = GetU32(bytes + 12);
    t.code = static_cast<int32_t>(GetU32(bytes + 16));
    t.index = GetU32(bytes + 20);
    *out = std::move(t);
    return true;
}

bool DecodeJobTrap(const uint8_t* bytes, size_t length, JobTrap* out) {
    JobTrap t;
    if (!ReadFrame(bytes, length, kJobSize, 20, &t.text)) return false;
    t.jobId = GetU32(bytes + 4);
    t.jobState = GetU32(bytes + 8);
    t.event = GetU32(bytes + 12);
    t.impressions = GetU32(bytes + 16);
    *out = std::move(t);
    return true;
}

}  // namespace zirovu::formats
