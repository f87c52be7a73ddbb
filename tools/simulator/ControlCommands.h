// The commands of the control pipe (one line each; double quotes group
// words, a backslash inside quotes escapes the next character):
//
//   ping                                    ok
//   pid                                     the simulator's process id
//   quit                                    ok, then the simulator ends
//   data <handle> <hex> [to=<receiver>]     MSG_RECEIVE_DATA with the bytes
//   result <handle> <n> [to=<receiver>]     MSG_RECEIVE_DATA with failure n
//   trap <handle> <type> <hex> [text=<t>] [to=<receiver>]   MSG_TRAP_DATA
//     data, result and trap take count=<n>: the same packet n times in a row
//     (floods for benchmarks); the reply comes once all n are queued
//   raise <printer> [<type>]                the printer's configured traps, on
//                                           every handle registered for them
//   status <printer> <chan> <hex>           new status bytes of a channel
//   sendmode <printer> <echo|none|reply:<hex>|reply-text:<text>>
//   fault <fault>                           see FaultPlan.h; also
//   fault mailbox stop|resume [<receiver>]  stop reading a mailbox (all when
//                                           none is named) so that it fills
//   mailbox stop|resume [<receiver>]
//   faults                                  the faults in force
//   faults clear                            no faults, every mailbox read again
//   requests                                every packet received: index, receiver,
//                                           kind, type (hex), id, from, bytes (hex),
//                                           tab-separated, one line each
//   requests clear
//   count <type>                            packets of a type received (* all)
//   wait <type> <count> <ms>                ok once that many have arrived, else timeout
//   counters                                received per type, answers, notifications,
//                                           failed deliveries
//   send <to> <kind> <id> <hex> [from=<receiver>]   any packet, as is
//   handles                                 handle, client, printer, trap types
//   clients                                 the clients that initialised
//   local-session signalled|unsignalled
//   help
//
// Without to=, notifications go to the client that last used the handle in
// MSG_SEND, MSG_SET_TRAP_PORT or MSG_GET_TRAP_PORT, else to the client that
// sent the last packet. Replies are "ok", "error: <why>", or the listing.
//
// Thread safety: Execute runs on the control thread, one command at a time.
#pragma once

#include <string>
#include <vector>

namespace zirovu::sim {

class CoreServiceSimulator;

// Splits a command line into words; double quotes group, and inside them a
// backslash escapes the next character. `key="a b"` is the word `key=a b`.
std::vector<std::string> SplitCommand(const std::string& line);

class ControlCommands {
  public:
    explicit ControlCommands(CoreServiceSimulator& simulator) : m_sim(simulator) {}

    // Runs one command; returns its reply.
    std::string Execute(const std::string& line);

  private:
    std::string Push(const std::vector<std::string>& words, bool failure);
    std::string Trap(const std::vector<std::string>& words);
    std::string Raise(const std::vector<std::string>& words);
    std::string Status(const std::vector<std::string>& words);
    std::string SendMode(const std::vector<std::string>& words);
    std::string Fault(const std::vector<std::string>& words);
    std::string Mailbox(const std::vector<std::string>& words, size_t first);
    std::string Requests(const std::vector<std::string>& words);
    std::string Count(const std::vector<std::string>& words);
    std::string Wait(const std::vector<std::string>& words);
    std::string Send(const std::vector<std::string>& words);
    std::string Handles();
    std::string Clients();

    CoreServiceSimulator& m_sim;
};

}  // namespace zirovu::sim
