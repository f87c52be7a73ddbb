// Readable names of the message types, for log lines and control commands.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace zirovu::core {

// The message type code for a name such as "MSG_SEND", a number, or "*"
// (0). Returns true iff it is known.
bool ParseMessageType(const std::string& text, uint32_t* type);
// "MSG_SEND" for 0x10030004, else the code in hex.
std::string MessageTypeName(uint32_t type);

}  // namespace zirovu::core
