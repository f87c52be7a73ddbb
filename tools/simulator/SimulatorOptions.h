// The simulator's command line. It is started either by hand or by a test
// with options, or by the library as "<path> /NonService /PID <n>" (the path
// unquoted, so a path with blanks arrives split into several words before
// the first option). Options (also read from ZIROVU_SIM_ARGS, and the
// configuration file from ZIROVU_SIM_CONFIG, so that a simulator the library
// starts can be set up by its starter's environment):
//   /NonService              started as a plain executable (no effect)
//   /PID <n>                 end when process n ends
//   --config <file>          the virtual printers (JSON); else sample-printers.json
//                            next to the program, else no printers
//   --service-mode           behave as the Windows service (Global\ segments)
//   --boot-delay <ms>        hold the bootable mutex and answer MSG_INITIALIZE
//                            0xF0010004 for this long after the start
//   --late-receivers         create the receivers only when the boot ends
//   --no-local-session       do not create the local-session event
//   --local-session-unsignalled   create it, not signalled
//   --receiver-size <n>      capacity of the simulator's own mailboxes (65536)
//   --client-segment-size <n>  size of the segments made for clients in
//                            service mode (8256)
//   --ready-event <name>     set this event once the simulator serves
//   --log <file>             append the log lines to a file (also ZIROVU_SIM_LOG)
//   --quiet                  no log lines on the console
//   --control <command>      send one command to the running simulator, print
//                            the reply and end
//   --help
//
// Thread safety: plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/ServiceObjects.h"

namespace zirovu::sim {

using namespace zirovu::core;

struct SimulatorOptions {
    std::string configPath;
    bool serviceMode = false;
    uint32_t bootDelayMs = 0;
    bool lateReceivers = false;
    LocalSession localSession = LocalSession::Signalled;
    int32_t receiverSize = 65536;
    uint32_t clientSegmentSize = 8192 + 44 + 20;
    bool haveParent = false;
    uint32_t parentPid = 0;
    std::string readyEvent;
    std::string logPath;
    bool quiet = false;
    bool help = false;
    bool haveControlCommand = false;
    std::string controlCommand;

    // Returns true iff every argument is understood; *error names the first
    // that is not. Arguments before the first option ("/..." or "--...")
    // are the rest of an unquoted program path and are skipped.
    static bool Parse(const std::vector<std::string>& args, SimulatorOptions* out,
                      std::string* error);
    static std::string Usage();
};

// Splits an option string (ZIROVU_SIM_ARGS) at blanks; double quotes group.
std::vector<std::string> SplitArguments(const std::string& text);

}  // namespace zirovu::sim
