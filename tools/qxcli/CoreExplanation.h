// After a failed call: what the running core knows about the printer, asked
// through zirovu-core's control pipe ("explain <name>"; the simulator does
// not answer it). The class decides qxcli's exit status, so that a script can
// tell a mistyped name from a printer that is switched off. The pipe of a
// Windows service is its own account's only: another user learns nothing
// there, and the library's code is then all qxcli can say.
#pragma once

#include <string>

namespace qxcli {

struct CoreExplanation {
    bool answered = false;  // false: no core answered the question
    std::string kind;       // "unknown-printer", "unreachable", ... (see ExitForKind)
    std::string detail;     // the core's words: the backend and its last error
};

// Asks the core about `printer`.
CoreExplanation AskCoreAbout(const std::string& printer);

// Splits the core's reply ("<kind>\n<detail>"); answered is false for a
// reply that is not an explanation (a core that does not know the command).
CoreExplanation ParseExplanation(const std::string& reply);

// The exit status for a kind (kExitFailed for "reached" and unknown kinds).
int ExitForKind(const std::string& kind);

}  // namespace qxcli
