/*
 * Wraps initialisation, channels and failure reports around the library's C calls. The calls made
 * here pass through Shown, which prints them when the process-wide verbose flag is set and hands
 * the result back unchanged. The destructors undo only what succeeded, so a command may return
 * early at any point.
 */
#include "Session.h"

#include <cstdio>

#include "ErrorNames.h"
#include "zIROVU.h"

namespace qxcli {

int ReportFailure(const char* call, int code) {
    const char* meaning = ErrorMeaning(code);
    // The separator is left out when the code has no meaning text.
    std::fprintf(stderr, "qxcli: %s: %s%s%s\n", call, DescribeCode(code).c_str(),
                 *meaning != '\0' ? ": " : "", meaning);
    return kExitFailed;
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
