#include "Session.h"

#include <nlohmann/json.hpp>

#include <cstdarg>
#include <cstdio>

#include "CoreExplanation.h"
#include "ErrorNames.h"
#include "zIROVU.h"

namespace qxcli {

namespace {
bool g_json = false;
}  // namespace

void SetJson(bool on) {
    g_json = on;
}

bool JsonOutput() {
    return g_json;
}

void Say(const char* format, ...) {
    if (g_json) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

namespace {
std::string g_printer;
}  // namespace

void SetPrinterOfCommand(const std::string& printer) {
    g_printer = printer;
}

int ReportFailure(const char* call, int code) {
    const char* meaning = ErrorMeaning(code);
    const bool ask = !g_printer.empty() && code != QXER_NOT_INITIALIZED;
    const CoreExplanation core = ask ? AskCoreAbout(g_printer) : CoreExplanation();
    const int status = core.answered ? ExitForKind(core.kind) : kExitFailed;
    if (g_json) {
        const char* name = ErrorName(code);
        nlohmann::json failure = {{"call", call},
                                  {"result", code},
                                  {"error", name != nullptr ? name : ""},
                                  {"meaning", meaning},
                                  {"exit", status}};
        failure["core"] = core.answered
                              ? nlohmann::json{{"kind", core.kind}, {"detail", core.detail}}
                              : nlohmann::json(nullptr);
        std::printf("%s\n",
                    failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    std::fprintf(stderr, "qxcli: %s: %s%s%s\n", call, DescribeCode(code).c_str(),
                 *meaning != '\0' ? ": " : "", meaning);
    if (core.answered)
        std::fprintf(stderr, "qxcli: the core: %s: %s\n", core.kind.c_str(), core.detail.c_str());
    else if (ask)
        std::fprintf(stderr,
                     "qxcli: no core explained \"%s\" on its control pipe (a service's pipe "
                     "is its own account's only): the library's code is all that is known\n",
                     g_printer.c_str());
    return status;
}

namespace {
bool g_verbose = false;
}  // namespace

void SetVerbose(bool on) {
    g_verbose = on;
}

int Shown(const char* call, int result, const int* length) {
    if (!g_verbose) return result;
    std::string shown = result >= 0 ? std::to_string(result) : DescribeCode(result);
    if (length != nullptr) shown += ", length " + std::to_string(*length);
    std::printf("  > %s = %s\n", call, shown.c_str());
    return result;
}

Library::~Library() {
    if (m_initialized) Shown("VQXRelease", VQXRelease());
}

int Library::Initialize() {
    int result = Shown("VQXInitialize", VQXInitialize());
    m_initialized = result == 0;
    return result;
}

Channel::~Channel() {
    Close();
}

int Channel::Open(unsigned long nameType, const std::string& printer, unsigned long chan) {
    // One object holds one handle; opening over an open channel would lose the old one.
    Close();
    int result = Shown("VQXOpenChannel", VQXOpenChannel(nameType, printer.c_str(), chan));
    if (result > 0) m_handle = result;
    return result;
}

int Channel::Close() {
    if (m_handle <= 0) return QXER_HANDLE;
    int result = Shown("VQXCloseChannel", VQXCloseChannel(m_handle));
    // Cleared even if the call failed, so the destructor does not close the same handle again.
    m_handle = 0;
    return result;
}

}  // namespace qxcli
