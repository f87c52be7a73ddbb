// Where each value of a JSON text starts: the line of every member and
// element, by its path ("printers[0].backends[1].uri"), so that a fault found
// in the parsed document can be reported with the line of the file it came
// from. Runs over text that has already parsed as JSON.
//
// Platform-free. Thread safety: plain functions.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace zirovu::core {

// path -> 1-based line of the value's first character; "" is the root.
std::map<std::string, size_t> JsonValueLines(const std::string& text);

// The 1-based line of byte `offset` of `text`.
size_t LineOfOffset(const std::string& text, size_t offset);

// The line of `path`, or of the nearest enclosing value that has one
// ("printers[0].provider" -> "printers[0]" when the member is missing).
size_t LineOfPath(const std::map<std::string, size_t>& lines, std::string path);

}  // namespace zirovu::core
