// The subcommands of qxcli. Each runs one short conversation with the
// library (initialise, the calls, close, release) and prints what came back.
#pragma once

#include <cstddef>
#include <string>

#include "CommandLine.h"

namespace qxcli {

struct Context {
    const CommandLine& args;
    unsigned long nameType;  // QXNAME_PORT, QXNAME_PRINTER or QXNAME_IPX
};

using Handler = int (*)(const Context&);

struct CommandInfo {
    const char* name;
    const char* synopsis;  // arguments and options; '\n' between alternative forms
    const char* help;      // what it does and its options
    AcceptedOptions options;
    size_t minArgs;
    size_t maxArgs;
    Handler run;
};

// All subcommands, in the order the usage text lists them; nullptr-named
// entry ends the table.
const CommandInfo* CommandTable();
const CommandInfo* FindCommand(const std::string& name);

int RunDeviceId(const Context& ctx);
int RunChannels(const Context& ctx);
int RunSend(const Context& ctx);
int RunReceive(const Context& ctx);
int RunStatus(const Context& ctx);
int RunTrapPort(const Context& ctx);
int RunTrapData(const Context& ctx);
int RunPrint(const Context& ctx);
int RunWatch(const Context& ctx);
int RunPrinters(const Context& ctx);

// Shared by the handlers: writes "qxcli: <message>" to stderr and returns
// kExitUsage.
int UsageError(const std::string& message);

}  // namespace qxcli
