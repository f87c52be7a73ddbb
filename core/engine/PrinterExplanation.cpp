#include "core/engine/PrinterExplanation.h"

namespace zirovu::core {

namespace {

bool LooksLikeUri(const std::string& name) {
    return name.find("://") != std::string::npos;
}

PrinterPtr Named(const PrinterTable& printers, const std::string& name) {
    PrinterPtr p = printers.FindNamed(name);
    if (p) return p;
    for (const auto& each : printers.All()) {
        if (each->names.HasUri(name)) return each;
    }
    return nullptr;
}

}  // namespace

std::string ExplainPrinter(const PrinterTable& printers, const std::string& name) {
    PrinterPtr p = Named(printers, name);
    if (!p) {
        if (LooksLikeUri(name) && !printers.KnowsScheme(name))
            return "unknown-scheme\nno backend serves the scheme of \"" + name + "\"";
        return "unknown-printer\nno printer is named \"" + name + "\"";
    }
    const std::string detail = p->names.name + ": " + p->backend->Describe();
    switch (p->health->LastFailure()) {
        case BackendResult::kUnreachable:
            return "unreachable\n" + detail;
        case BackendResult::kTimedOut:
            return "timed-out\n" + detail;
        default:
            return "reached\n" + detail;
    }
}

}  // namespace zirovu::core
