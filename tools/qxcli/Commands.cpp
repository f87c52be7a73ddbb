#include "Commands.h"

#include <cstdio>

#include "Session.h"

namespace qxcli {
namespace {

const CommandInfo kCommands[] = {
    {"deviceid",
     "<printer>",
     "Shows the printer's device ID, split into its key:value fields (MFG, MDL, CMD, ...).\n",
     {},
     1,
     1,
     RunDeviceId},
    {"channels",
     "<printer>",
     "Lists the printer's channels with what each offers (receive, send, status).\n"
     "Channel 1 is the spool channel, offered for printers the Windows spooler knows.\n",
     {},
     1,
     1,
     RunChannels},
    {"send",
     "<printer> <chan> (--text s | --hex 0a1b.. | --file f) [--receive] [--timeout ms]",
     "Opens the channel, sends the data, optionally waits for the reply, closes.\n"
     "  --text s       send the characters of s\n"
     "  --hex h        send the bytes written as hex digits (\"1b 45\", \"1b:45\" or \"1b45\")\n"
     "  --file f       send the contents of file f\n"
     "  --receive      then receive one reply on the same channel\n"
     "  --timeout ms   how long to wait for the reply (default 5000; \"infinite\")\n",
     {{"--text", "--hex", "--file", "--timeout"}, {"--receive"}},
     2,
     2,
     RunSend},
    {"receive",
     "<printer> <chan> [--timeout ms]",
     "Opens the channel and waits for data from the printer, then closes.\n"
     "  --timeout ms   how long to wait (default 5000; \"infinite\")\n",
     {{"--timeout"}, {}},
     2,
     2,
     RunReceive},
    {"status",
     "<printer> <chan> [--async] [--timeout ms] [--raw]",
     "Reads the channel's status and shows it: state, reasons, severity, message and\n"
     "supplies when it is zirovu-core's status block, otherwise as a hex dump.\n"
     "  --async        set a hidden status window, send the request, wait for QXM_STATUS,\n"
     "                 then fetch the saved status\n"
     "  --timeout ms   how long --async waits for QXM_STATUS (default 5000)\n"
     "  --raw          always show the hex dump\n",
     {{"--timeout"}, {"--async", "--raw"}},
     2,
     2,
     RunStatus},
    {"trapport",
     "set <printer> <chan> <type> (--hex <44 bytes> | [--poll ms] [--label s] [--reasons r,..]\n"
     "    [--min-severity s] [--initial]) [--raw]\nget <printer> <chan> [--raw]",
     "set: registers trap type 101-103 on the channel with 44 bytes of trap-port settings,\n"
     "     then lists the trap-port records the core service holds for the channel.\n"
     "get: lists the channel's trap-port records (97 bytes each): decoded when they are\n"
     "     zirovu-core's records, otherwise as hex dumps. Registrations belong to the\n"
     "     process that made them: get in a new qxcli process lists only its own (none).\n"
     "  --hex h            the 44 settings bytes as hex digits, or by name:\n"
     "  --poll ms          poll interval (0: the core's default)\n"
     "  --label s          a label of up to 24 characters, shown in the record\n"
     "  --reasons r,..     102: only alerts touching these reasons (media-jam,toner-low,\n"
     "                     ... as status shows them, or 0x bits); default all\n"
     "  --min-severity s   102: lowest severity reported: none, report, warning, error\n"
     "  --initial          101: send the current state at once\n"
     "  --raw              always show hex dumps\n",
     {{"--hex", "--poll", "--label", "--reasons", "--min-severity"}, {"--raw", "--initial"}},
     3,
     4,
     RunTrapPort},
    {"trapdata",
     "<printer> <chan> <type> [--wait ms] [--settings <44 bytes hex> | trapport set's named\n"
     "    settings] [--raw]",
     "Registers the trap type (101-103) on the channel, sets a hidden trap window, waits\n"
     "for QXM_TRAP and shows the trap data: decoded when it is zirovu-core's data of\n"
     "that type (101 state change, 102 alert, 103 job event), otherwise as a hex dump.\n"
     "  --wait ms      how long to wait for QXM_TRAP (default 5000; 0: only look)\n"
     "  --settings h   trap-port settings to register with (default: 44 zero bytes);\n"
     "                 or --poll, --label, --reasons, --min-severity, --initial as for\n"
     "                 trapport set\n"
     "  --raw          always show the hex dump\n",
     {{"--wait", "--settings", "--poll", "--label", "--reasons", "--min-severity"},
      {"--raw", "--initial"}},
     3,
     3,
     RunTrapData},
    {"print",
     "<printer> <file>",
     "Prints the file as a RAW job through the Windows spooler (the spool channel, 1).\n",
     {},
     2,
     2,
     RunPrint},
    {"watch",
     "<printer> <chan> [--types 101,102,103] [--interval ms] [--count n] [--duration ms]\n"
     "    [--no-status] [trapport set's named settings]",
     "Shows status changes and traps of the channel as they come, one line each (with\n"
     "--json one object each, \"event\": \"status\" or \"trap\"), until --count events,\n"
     "the --duration is over, or Ctrl+C.\n"
     "  --types t,..   trap types to register and watch (default 101,102,103)\n"
     "  --interval ms  how often the status is read; a change is shown (default 1000)\n"
     "  --count n      end after n events (default: no limit)\n"
     "  --duration ms  end after this long (default: until Ctrl+C)\n"
     "  --no-status    traps only\n",
     {{"--types", "--interval", "--count", "--duration", "--poll", "--label", "--reasons",
       "--min-severity"},
      {"--no-status", "--initial"}},
     2,
     2,
     RunWatch},
    {"printers",
     "[--config file]",
     "Lists the Windows spooler's printers with what zirovu-core would serve for each:\n"
     "the configuration entry that takes it (same name or port), else the backends its\n"
     "port calls for (Standard TCP/IP: RAW, LPR, SNMP; Internet: IPP), else why not\n"
     "(USB, WSD, local ports, malformed port settings). Needs no running core.\n"
     "  --config file  the core's configuration (default: Config under vQXSvc)\n",
     {{"--config"}, {}},
     0,
     0,
     RunPrinters},
    {nullptr, nullptr, nullptr, {}, 0, 0, nullptr},
};

}  // namespace

// The vectors inside the entries are built during static initialisation, so the table should not
// be read from another file's static initialiser.
const CommandInfo* CommandTable() {
    return kCommands;
}

const CommandInfo* FindCommand(const std::string& name) {
    // The null name has to be tested before the comparison below, as comparing a std::string with
    // a null pointer is undefined.
    for (const CommandInfo* c = kCommands; c->name != nullptr; ++c) {
        if (name == c->name) return c;
    }
    return nullptr;
}

// Returning the exit code lets a handler report and leave in one statement, as
// ParseChannelArgument does.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "qxcli: %s\n", message.c_str());
    return kExitUsage;
}

}  // namespace qxcli
