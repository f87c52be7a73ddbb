/*
 * Translates between message type codes and their names by searching one table in both directions.
 * Text that is not a name is parsed as a number, and a nonzero code without a name is printed as
 * hex that ParseMessageType reads back.
 */
#include "core/engine/MessageNames.h"

#include <cstdio>

#include "common/packet/PacketTypes.h"
#include "core/engine/Hex.h"

namespace zirovu::core {

namespace {

struct NamedType {
    const char* name;
    uint32_t type;
};

constexpr NamedType kTypes[] = {
    {"MSG_INITIALIZE", MSG_INITIALIZE},
    {"MSG_RELEASE", MSG_RELEASE},
    {"MSG_RESOLVE_PRINTER", MSG_RESOLVE_PRINTER},
    {"MSG_GET_DEVICE_ID", MSG_GET_DEVICE_ID},
    {"MSG_GET_AVAILABLE_CHANNEL", MSG_GET_AVAILABLE_CHANNEL},
    {"MSG_GET_STATUS", MSG_GET_STATUS},
    {"MSG_SEND", MSG_SEND},
    {"MSG_SET_TRAP_PORT", MSG_SET_TRAP_PORT},
    {"MSG_GET_TRAP_PORT", MSG_GET_TRAP_PORT},
    {"MSG_RECEIVE_DATA", MSG_RECEIVE_DATA},
    {"MSG_TRAP_DATA", MSG_TRAP_DATA},
};

}  // namespace

bool ParseMessageType(const std::string& text, uint32_t* type) {
    if (text == "*") {
        *type = 0;
        return true;
    }
    for (const auto& t : kTypes) {
        if (EqualsIgnoreCase(text, t.name)) {
            *type = t.type;
            return true;
        }
    }
    // Zero is kept for "*", so "0" is refused, though *type has been written by then.
    return ParseUint32(text, type) && *type != 0;
}

std::string MessageTypeName(uint32_t type) {
    for (const auto& t : kTypes) {
        if (t.type == type) return t.name;
    }
    char hex[16];
    // "0x", eight digits and the terminator take 11 of the 16 characters.
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(type));
    return hex;
}

}  // namespace zirovu::core
