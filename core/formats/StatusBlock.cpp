#include "core/formats/StatusBlock.h"

#include <cstring>

#include "core/formats/LittleEndian.h"
#include "include/zIROVUFormats.h"

namespace zirovu::formats {
namespace {

constexpr size_t kHeaderSize = 24;
// A supply is kind (1), color (1), level (2) and the name (28), which makes 32. DecodeStatus steps
// by this size, so it must stay the sum of what EncodeStatus writes per supply.
constexpr size_t kSupplySize = 32;
constexpr size_t kSupplyNameSize = 28;

// Empty keywords are skipped, so "a", "", "b" gives "a,b". The limit counts bytes of the joined
// text, so the cut need not fall at a comma.
std::string JoinKeywords(const std::vector<std::string>& keywords) {
    std::string joined;
    for (const std::string& k : keywords) {
        if (k.empty()) continue;
        if (!joined.empty()) joined += ',';
        joined += k;
    }
    return joined.size() > kMaxStatusText ? joined.substr(0, kMaxStatusText) : joined;
}

// Drops empty pieces: "a,,b," gives "a" and "b". The n bytes need no terminator.
std::vector<std::string> SplitKeywords(const uint8_t* p, size_t n) {
    std::vector<std::string> keywords;
    std::string current;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == ',') {
            if (!current.empty()) keywords.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(p[i]);
        }
    }
    // No comma follows the last keyword, so it is still waiting here.
    if (!current.empty()) keywords.push_back(current);
    return keywords;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The length test must come first: for a shorter s the unsigned s.size() - n would wrap and
    // compare would throw.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The keyword without its severity suffix.
std::string BaseKeyword(const std::string& keyword) {
    for (const char* suffix : {"-report", "-warning", "-error"}) {
        if (EndsWith(keyword, suffix))
            return keyword.substr(0, keyword.size() - std::strlen(suffix));
    }
    return keyword;
}

struct KeywordBits {
    const char* keyword;
    uint32_t bits;
};

// Matched against the keyword after BaseKeyword has cut its suffix, so an entry ending in "-error"
// or the like would never match. Several keywords may share a bit.
constexpr KeywordBits kKeywordBits[] = {
    {"media-needed", QXREASON_MEDIA_NEEDED},
    {"media-empty", QXREASON_MEDIA_NEEDED},
    {"media-low", QXREASON_MEDIA_LOW},
    {"media-jam", QXREASON_MEDIA_JAM},
    {"door-open", QXREASON_DOOR_OPEN},
    {"cover-open", QXREASON_DOOR_OPEN},
    {"toner-low", QXREASON_TONER_LOW},
    {"marker-supply-low", QXREASON_TONER_LOW},
    {"toner-empty", QXREASON_TONER_EMPTY},
    {"marker-supply-empty", QXREASON_TONER_EMPTY},
    {"output-area-full", QXREASON_OUTPUT_FULL},
    {"output-area-almost-full", QXREASON_OUTPUT_FULL},
    {"offline", QXREASON_OFFLINE},
    {"paused", QXREASON_PAUSED},
    {"moving-to-paused", QXREASON_PAUSED},
    {"service-needed", QXREASON_SERVICE_NEEDED},
    {"input-tray-missing", QXREASON_INPUT_TRAY_MISSING},
    {"output-tray-missing", QXREASON_OUTPUT_TRAY_MISSING},
    {"marker-waste-full", QXREASON_WASTE_FULL},
    {"marker-waste-almost-full", QXREASON_WASTE_FULL},
    {"shutdown", QXREASON_SHUTDOWN},
    {"connecting-to-device", QXREASON_CONNECTING},
    {"overdue-prevent-maint", QXREASON_OVERDUE},
};

struct BitName {
    uint32_t bit;
    const char* name;
};

// The order here is the order of the names in ReasonNames. These are not all keywords:
// "output-full" passed to ReasonBitsForKeyword would give QXREASON_OTHER.
constexpr BitName kBitNames[] = {
    {QXREASON_OTHER, "other"},
    {QXREASON_MEDIA_NEEDED, "media-needed"},
    {QXREASON_MEDIA_LOW, "media-low"},
    {QXREASON_MEDIA_JAM, "media-jam"},
    {QXREASON_DOOR_OPEN, "door-open"},
    {QXREASON_TONER_LOW, "toner-low"},
    {QXREASON_TONER_EMPTY, "toner-empty"},
    {QXREASON_OUTPUT_FULL, "output-full"},
    {QXREASON_OFFLINE, "offline"},
    {QXREASON_PAUSED, "paused"},
    {QXREASON_SERVICE_NEEDED, "service-needed"},
    {QXREASON_INPUT_TRAY_MISSING, "input-tray-missing"},
    {QXREASON_OUTPUT_TRAY_MISSING, "output-tray-missing"},
    {QXREASON_WASTE_FULL, "waste-full"},
    {QXREASON_SHUTDOWN, "shutdown"},
    {QXREASON_CONNECTING, "connecting"},
    {QXREASON_OVERDUE, "overdue-maintenance"},
};

}  // namespace

PrinterStatus UnreachableStatus(uint32_t source, const std::string& why) {
    PrinterStatus s;
    s.state = QXSTATE_UNREACHABLE;
    s.reasonKeywords = {"offline-error"};
    s.reasons = ReasonBitsForKeyword(s.reasonKeywords[0]);
    s.severity = SeverityForKeyword(s.reasonKeywords[0]);
    s.source = source;
    s.message = "not reached: " + why;
    return s;
}

std::vector<uint8_t> EncodeStatus(const PrinterStatus& status) {
    // The texts are cut before the header is written, so its lengths describe the cut texts. The
    // largest block is 24 + 4096 + 4096 + 64 * 32 = 10264 bytes.
    const std::string message = status.message.substr(0, kMaxStatusText);
    const std::string reasons = JoinKeywords(status.reasonKeywords);
    const size_t supplies =
        status.supplies.size() < kMaxSupplies ? status.supplies.size() : kMaxSupplies;

    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + message.size() + reasons.size() + supplies * kSupplySize);
    // The order of these calls is the layout DecodeStatus reads: version at 0, header size at 2,
    // state at 4, reasons at 8, severity at 12, the three counts at 14, 16 and 18, source at 20.
    PutU16(out, QXSTATUS_VERSION);
    PutU16(out, static_cast<uint16_t>(kHeaderSize));
    PutU32(out, status.state);
    PutU32(out, status.reasons);
    PutU16(out, status.severity);
    PutU16(out, static_cast<uint16_t>(supplies));
    PutU16(out, static_cast<uint16_t>(message.size()));
    PutU16(out, static_cast<uint16_t>(reasons.size()));
    PutU32(out, status.source);
    out.insert(out.end(), message.begin(), message.end());
    out.insert(out.end(), reasons.begin(), reasons.end());
    for (size_t i = 0; i < supplies; ++i) {
        const Supply& s = status.supplies[i];
        out.push_back(s.kind);
        out.push_back(s.color);
        // A negative level keeps its bits: -1 is stored as 0xFFFF, and the cast to int16_t in
        // DecodeStatus gives -1 again.
        PutU16(out, static_cast<uint16_t>(s.level));
        PutFixedText(out, s.name, kSupplyNameSize);
    }
    return out;
}

bool DecodeStatus(const uint8_t* bytes, size_t length, PrinterStatus* out) {
    if (bytes == nullptr || length < kHeaderSize) return false;
    const uint16_t headerSize = GetU16(bytes + 2);
    // A header larger than 24 bytes is accepted; its extra bytes are skipped because the message
    // is looked for at headerSize.
    if (GetU16(bytes) != QXSTATUS_VERSION || headerSize < kHeaderSize || headerSize > length) {
        return false;
    }
    const size_t supplies = GetU16(bytes + 14);
    const size_t messageLength = GetU16(bytes + 16);
    const size_t reasonsLength = GetU16(bytes + 18);
    // All terms are at most 16 bits wide (times 32), so the sum cannot wrap.
    if (headerSize + messageLength + reasonsLength + supplies * kSupplySize > length) return false;

    PrinterStatus s;
    s.state = GetU32(bytes + 4);
    s.reasons = GetU32(bytes + 8);
    s.severity = GetU16(bytes + 12);
    s.source = GetU32(bytes + 20);
    // p passes over the parts in the order they were written. The sum check above is what keeps
    // each step inside the block.
    const uint8_t* p = bytes + headerSize;
    s.message.assign(reinterpret_cast<const char*>(p), messageLength);
    p += messageLength;
    s.reasonKeywords = SplitKeywords(p, reasonsLength);
    p += reasonsLength;
    // The announced count is taken as it is; kMaxSupplies limits encoding only.
    for (size_t i = 0; i < supplies; ++i, p += kSupplySize) {
        Supply supply;
        supply.kind = p[0];
        supply.color = p[1];
        supply.level = static_cast<int16_t>(GetU16(p + 2));
        supply.name = GetFixedText(p + 4, kSupplyNameSize);
        s.supplies.push_back(supply);
    }
    *out = std::move(s);
    return true;
}

// Handles one keyword: "media-empty-error" becomes "media-empty" and gives QXREASON_MEDIA_NEEDED.
// A caller with a list has to OR the results.
uint32_t ReasonBitsForKeyword(const std::string& keyword) {
    const std::string base = BaseKeyword(keyword);
    if (base.empty() || base == "none") return 0;
    for (const KeywordBits& k : kKeywordBits) {
        if (base == k.keyword) return k.bits;
    }
    return QXREASON_OTHER;
}

// Looks at the suffix, not at the keyword table. "-report" needs no test of its own because it
// falls through to the last line.
uint16_t SeverityForKeyword(const std::string& keyword) {
    if (EndsWith(keyword, "-error")) return QXSEVERITY_ERROR;
    if (EndsWith(keyword, "-warning")) return QXSEVERITY_WARNING;
    if (keyword.empty() || keyword == "none") return QXSEVERITY_NONE;
    return QXSEVERITY_REPORT;
}

const char* StateName(uint32_t state) {
    switch (state) {
        case QXSTATE_UNKNOWN:
            return "unknown";
        case QXSTATE_UNREACHABLE:
            return "unreachable";
        case QXSTATE_IDLE:
            return "idle";
        case QXSTATE_PROCESSING:
            return "processing";
        case QXSTATE_STOPPED:
            return "stopped";
        default:
            return "state?";
    }
}

std::string ReasonNames(uint32_t reasons) {
    std::string names;
    uint32_t named = 0;
    for (const BitName& b : kBitNames) {
        if ((reasons & b.bit) == 0) continue;
        if (!names.empty()) names += ',';
        names += b.name;
        named |= b.bit;
    }
    // Bits without a table entry are reported once, however many there are: a jam plus two
    // unlisted bits gives "media-jam,bits?".
    if ((reasons & ~named) != 0) {
        if (!names.empty()) names += ',';
        names += "bits?";
    }
    return names;
}

}  // namespace zirovu::formats
