// Readable forms of what the library hands back: hex dumps, device IDs split
// into their fields, channel modes as words. Everything is returned as text
// so that the printing stays in one place (and the forms can be checked).
#pragma once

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

}  // namespace qxcli
