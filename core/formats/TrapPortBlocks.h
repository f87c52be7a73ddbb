// The published trap-port blocks: the 44 bytes of settings a client gives
// with a trap registration (QXTRAPPORTSETTINGS) and the 97-byte record the
// core gives back for each registration (QXTRAPPORTRECORD), both of
// zIROVUFormats.h.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::formats {

constexpr size_t kTrapPortSettingsSize = 44;
constexpr size_t kTrapPortRecordSize = 97;
constexpr size_t kTrapPortLabelSize = 24;    // NUL-padded, all 24 may be text
constexpr size_t kTrapPortAddressSize = 49;  // NUL-terminated: at most 48 of text

// What a client asks for. Every field 0 (or empty) means the core's default.
struct TrapPortSettings {
    uint32_t pollInterval = 0;  // ms
    uint32_t reasonMask = 0;    // QXREASON_ bits; 0: every alert
    uint32_t minSeverity = 0;   // QXSEVERITY_; 0: all
    uint32_t flags = 0;         // QXTRAPPORT_F_
    std::string label;

    bool operator==(const TrapPortSettings& o) const {
        return pollInterval == o.pollInterval && reasonMask == o.reasonMask &&
               minSeverity == o.minSeverity && flags == o.flags && label == o.label;
    }
};

struct TrapPortRecord {
    uint32_t trapType = 0;      // 101, 102 or 103
    uint32_t state = 0;         // QXTRAPPORT_STATE_
    uint32_t pollInterval = 0;  // ms in force, 0 when not polling
    uint32_t trapsSent = 0;
    uint32_t source = 0;  // QXSOURCE_
    std::string label;    // cut to 24 bytes when encoded
    std::string address;  // cut to 48 bytes when encoded

    bool operator==(const TrapPortRecord& o) const {
        return trapType == o.trapType && state == o.state && pollInterval == o.pollInterval &&
               trapsSent == o.trapsSent && source == o.source && label == o.label &&
               address == o.address;
    }
};

// Returns true iff `bytes` are 44 bytes of trap-port settings: version 1
// with size 44 (the fields are read), or version 0 with size 0 (all zeros
// among them: the defaults, the other bytes are not looked at). Any other
// length, version or size is refused and *out left alone.
bool DecodeTrapPortSettings(const uint8_t* bytes, size_t length, TrapPortSettings* out);

// Version 1, size 44.
std::vector<uint8_t> EncodeTrapPortSettings(const TrapPortSettings& settings);

// Exactly kTrapPortRecordSize bytes, version 1, size 97.
std::vector<uint8_t> EncodeTrapPortRecord(const TrapPortRecord& record);

// Returns true iff `bytes` are one record: 97 bytes, version 1, size 97 and
// an address terminated inside its field.
bool DecodeTrapPortRecord(const uint8_t* bytes, size_t length, TrapPortRecord* out);

// "active", "polling", "listening", "unreachable"; "state?" otherwise.
const char* TrapPortStateName(uint32_t state);

}  // namespace zirovu::formats
