// Data given on the command line: hex strings and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// Parses "0a1b2c", "0a 1b 2c", "0a:1b:2c" or "0x0a1b2c" (spaces, colons and
// dashes between bytes are ignored). Returns true iff every digit pair is
// valid and the count of digits is even; otherwise *error says why.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);

// Returns true iff the whole file was read into *bytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace qxcli
