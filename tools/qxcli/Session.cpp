#include "Session.h"

#include <cstdio>

#include "ErrorNames.h"
#include "zIROVU.h"

namespace qxcli {

int ReportFailure(const char* call, int code) {
    const char* meaning = ErrorMeaning(code);
    std::fprintf(stderr, "qxcli: %s: %s%s%s\n", call, DescribeCode(code).c_str(),
                 *meaning != '\0' ? ": " : "", meaning);
    return kExitFailed;
}

Library::~Library() {
    if (m_initialized) VQXRelease();
}

int Library::Initialize() {
    int result = VQXInitialize();
    m_initialized = result == 0;
    return result;
}

Channel::~Channel() {
    Close();
}

int Channel::Open(unsigned long nameType, const std::string& printer, unsigned long chan) {
    Close();
    int result = VQXOpenChannel(nameType, printer.c_str(), chan);
    if (result > 0) m_handle = result;
    return result;
}

int Channel::Close() {
    if (m_handle <= 0) return QXER_HANDLE;
    int result = VQXCloseChannel(m_handle);
    m_handle = 0;
    return result;
}

}  // namespace qxcli
