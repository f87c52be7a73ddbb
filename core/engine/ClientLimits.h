// How much one client may hold in the core, and how many clients it serves.
//
// Platform-free. Thread safety: a plain value.
#pragma once

#include <cstdint>

namespace zirovu::core {

struct ClientLimits {
    uint32_t clients = 256;
    uint32_t channelsPerClient = 64;
    uint32_t trapRegistrationsPerClient = 64;
};

}  // namespace zirovu::core
