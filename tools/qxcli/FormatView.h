// Readable forms of the blocks that zirovu-core puts into the library's
// buffers (zIROVUFormats.h): the status, the trap data of the types 101, 102
// and 103, and the trap-port records. Each function decodes first and
// returns false, leaving *text alone, when the bytes are not of the format
// (another core service's bytes, or damaged ones); the caller then shows
// them as a hex dump.
//
// Every line starts with indent and ends with '\n'. Texts from the printer
// go through Printable, so they can never drive the terminal.
//
// Platform-free. Thread safety: reentrant.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxcli {

bool FormatStatusBlock(const uint8_t* data, size_t count, const std::string& indent,
                       std::string* text);

// trapType 101, 102 or 103; any other type is never of the format.
bool FormatTrapData(int trapType, const uint8_t* data, size_t count, const std::string& indent,
                    std::string* text);

// One record of exactly 97 bytes.
bool FormatTrapPortRecord(const uint8_t* data, size_t count, const std::string& indent,
                          std::string* text);

// The same blocks as JSON objects for --json, with stable keys: numbers as
// they are, their names beside them ("state": 3, "stateName": "idle"),
// texts through Printable. Each returns false, leaving *out alone, when the
// bytes are not of the format.
bool StatusBlockJson(const uint8_t* data, size_t count, nlohmann::json* out);
bool TrapDataJson(int trapType, const uint8_t* data, size_t count, nlohmann::json* out);
bool TrapPortRecordJson(const uint8_t* data, size_t count, nlohmann::json* out);

}  // namespace qxcli
