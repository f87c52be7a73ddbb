// Readable forms of what the library hands back: hex dumps, device IDs split
// into their fields, channel modes as words. Everything is returned as text
// so that the printing stays in one place (and the forms can be checked).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qxcli {

// Classic dump: offset, 16 bytes in hex, the printable ones as text.
// Every line starts with indent and ends with '\n'; "" for no bytes.
std::string FormatHexDump(const uint8_t* data, size_t count, const std::string& indent = "  ");

// Bytes as text, with everything that is not printable ASCII as \xNN (so a
// printer's bytes can never drive the terminal).
std::string Printable(const uint8_t* data, size_t count);

// The key:value fields of an IEEE 1284 device ID ("MFG:ACME;MDL:X;"), in
// order, keys and values trimmed. A field without a colon has an empty key.
using DeviceIdField = std::pair<std::string, std::string>;
std::vector<DeviceIdField> SplitDeviceId(const uint8_t* data, size_t count);

// "receive, send, status"; "none" for 0; unknown bits as "0x0010".
std::string ModeWords(unsigned int mode);

// Bytes for --json: {"length": n, "hex": "1b45...", "text": Printable}.
nlohmann::json BytesJson(const uint8_t* data, size_t count);

// A device ID for --json: the bytes as BytesJson, and "fields" with the
// key:value fields in order ([{"key": "MFG", "value": "ACME"}, ...]).
nlohmann::json DeviceIdJson(const uint8_t* data, size_t count);

// One channel entry for --json: {"chan", "mode", "offers": [...], "spool"}.
nlohmann::json ChannelJson(unsigned long chan, unsigned int mode);

}  // namespace qxcli
