// Names and one-line meanings of the library's result codes, for messages
// that a person reads ("QXER_TIMEOUT (-9)").
#pragma once

#include <string>

namespace qxcli {

// The code's name ("QXER_TIMEOUT"), or nullptr for a value that has none
// (a trap-module status passed through unchanged, or anything else).
const char* ErrorName(int code);

// What the code means, in a few words; "" when unknown.
const char* ErrorMeaning(int code);

// "QXER_TIMEOUT (-9)"; for unnamed codes "code -123 (0xFFFFFF85)".
std::string DescribeCode(int code);

}  // namespace qxcli
