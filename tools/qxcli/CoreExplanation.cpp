#include "CoreExplanation.h"

#include "Session.h"
#include "core/engine/ControlChannel.h"

namespace qxcli {

CoreExplanation ParseExplanation(const std::string& reply) {
    CoreExplanation e;
    const size_t nl = reply.find('\n');
    const std::string kind = reply.substr(0, nl);
    if (kind != "unknown-printer" && kind != "unknown-scheme" && kind != "unreachable" &&
        kind != "timed-out" && kind != "reached")
        return e;
    e.answered = true;
    e.kind = kind;
    if (nl != std::string::npos) e.detail = reply.substr(nl + 1);
    return e;
}

CoreExplanation AskCoreAbout(const std::string& printer) {
    std::string reply;
    if (!zirovu::core::ControlChannel::Send("explain " + printer, &reply,
                                            zirovu::core::kCorePipeName))
        return CoreExplanation();
    return ParseExplanation(reply);
}

int ExitForKind(const std::string& kind) {
    if (kind == "unknown-printer") return kExitUnknownPrinter;
    if (kind == "unreachable") return kExitUnreachable;
    if (kind == "timed-out") return kExitTimedOut;
    if (kind == "unknown-scheme") return kExitUnknownScheme;
    return kExitFailed;
}

}  // namespace qxcli
