// The published status block (QXSTATUS in zIROVUFormats.h) as a value: what
// a backend fills in, what zirovu-core sends as the answer to a status
// request and what qxcli prints.
//
// Platform-free. Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::formats {

struct Supply {
    uint8_t kind = 0;    // QXSUPPLY_
    uint8_t color = 0;   // 0 none, 1 black, 2 cyan, 3 magenta, 4 yellow, 5 other
    int16_t level = -1;  // percent 0-100, or QXLEVEL_
    std::string name;    // cut to 27 bytes when encoded

    bool operator==(const Supply& o) const {
        return kind == o.kind && color == o.color && level == o.level && name == o.name;
    }
};

struct PrinterStatus {
    uint32_t state = 0;     // QXSTATE_
    uint32_t reasons = 0;   // QXREASON_ bits
    uint16_t severity = 0;  // QXSEVERITY_
    uint32_t source = 0;    // QXSOURCE_
    std::string message;
    std::vector<std::string> reasonKeywords;  // e.g. "media-empty-error"
    std::vector<Supply> supplies;

    bool operator==(const PrinterStatus& o) const {
        return state == o.state && reasons == o.reasons && severity == o.severity &&
               source == o.source && message == o.message && reasonKeywords == o.reasonKeywords &&
               supplies == o.supplies;
    }
};

// Limits that keep a block inside the 16-bit length fields; longer texts
// are cut and extra supplies dropped when encoding.
constexpr size_t kMaxStatusText = 4096;
constexpr size_t kMaxSupplies = 64;

// The block's bytes: header, message, comma-separated reason keywords,
// supplies.
std::vector<uint8_t> EncodeStatus(const PrinterStatus& status);

// Returns true iff `bytes` is a status block of this format (version 1,
// header size at least 24, every length inside the block); fills *out.
// Bytes after the last supply are ignored.
bool DecodeStatus(const uint8_t* bytes, size_t length, PrinterStatus* out);

// The keywords' bits and the highest severity, as IPP names them
// ("media-jam-error", "toner-low-warning", "none"); unknown keywords give
// QXREASON_OTHER, "none" gives nothing.
uint32_t ReasonBitsForKeyword(const std::string& keyword);
uint16_t SeverityForKeyword(const std::string& keyword);

// The status of a printer that was not reached (refused, no route, no
// answer in time, host name unknown): QXSTATE_UNREACHABLE, the reason
// "offline-error" (QXREASON_OFFLINE, severity error), and `why` as the
// message, so that an application tells a printer that is switched off from
// a printer that does not exist (which gets an error).
PrinterStatus UnreachableStatus(uint32_t source, const std::string& why);

// Human-readable names for printing ("idle", "media-jam").
const char* StateName(uint32_t state);
std::string ReasonNames(uint32_t reasons);  // "media-jam,door-open", "" for 0

}  // namespace zirovu::formats
