// The published trap data of the trap types 101 (state change), 102 (alert)
// and 103 (job event): QXTRAPSTATE, QXTRAPALERT and QXTRAPJOB of
// zIROVUFormats.h, each followed by its text.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::formats {

constexpr uint32_t kTrapStateChange = 101;
constexpr uint32_t kTrapAlert = 102;
constexpr uint32_t kTrapJob = 103;

struct StateTrap {
    uint32_t previousState = 0;
    uint32_t state = 0;
    uint32_t reasons = 0;
    uint32_t added = 0;
    std::string text;
    bool operator==(const StateTrap& o) const {
        return previousState == o.previousState && state == o.state && reasons == o.reasons &&
               added == o.added && text == o.text;
    }
};

struct AlertTrap {
    uint32_t source = 0;
    uint32_t severity = 0;
    uint32_t reasons = 0;
    int32_t code = 0;
    uint32_t index = 0;
    std::string text;
    bool operator==(const AlertTrap& o) const {
        return source == o.source && severity == o.severity && reasons == o.reasons &&
               code == o.code && index == o.index && text == o.text;
    }
};

struct JobTrap {
    uint32_t jobId = 0;
    uint32_t jobState = 0;
    uint32_t event = 0;
    uint32_t impressions = 0;
    std::string text;
    bool operator==(const JobTrap& o) const {
        return jobId == o.jobId && jobState == o.jobState && event == o.event &&
               impressions == o.impressions && text == o.text;
    }
};

// Texts longer than this are cut when encoding.
constexpr size_t kMaxTrapText = 1024;

std::vector<uint8_t> EncodeStateTrap(const StateTrap& trap);
std::vector<uint8_t> EncodeAlertTrap(const AlertTrap& trap);
std::vector<uint8_t> EncodeJobTrap(const JobTrap& trap);

// Each returns true iff `bytes` holds that trap's structure (version 1, its
// size field at least the structure's size and inside the block) and the
// text it announces lies inside the block.
bool DecodeStateTrap(const uint8_t* bytes, size_t length, StateTrap* out);
bool DecodeAlertTrap(const uint8_t* bytes, size_t length, AlertTrap* out);
bool DecodeJobTrap(const uint8_t* bytes, size_t length, JobTrap* out);

}  // namespace zirovu::formats
