// The 44 trap-port settings of trapport set and trapdata, given by name
// instead of as hex digits:
//   --poll ms            poll interval (0: the core's default)
//   --label text         up to 24 characters, shown in the trap-port record
//   --reasons r1,r2      QXREASON_ names ("media-jam,toner-low") or 0x bits
//   --min-severity s     none, report, warning, error, or 0-3
//   --initial            QXTRAPPORT_F_INITIAL: send the current state at once
//
// Platform-free. Thread safety: reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"

namespace qxcli {

// The options that name settings, for a command's AcceptedOptions.
extern const std::vector<std::string> kTrapPortValuedOptions;  // --poll, --label, ...
extern const char kTrapPortInitialFlag[];                      // --initial

// Returns true iff any of the named options is given.
bool HasNamedTrapPortSettings(const CommandLine& args);

// The settings block of the named options (absent ones are 0); false with
// the reason in *error for a value that is not understood.
bool NamedTrapPortSettings(const CommandLine& args, std::vector<uint8_t>* settings,
                           std::string* error);

// QXREASON_ bits of "media-jam,toner-low" or "0x22"; false for an unknown name.
bool ParseReasons(const std::string& text, uint32_t* bits);

}  // namespace qxcli
