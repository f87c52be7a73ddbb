/*
 * Turns a Windows error code into its number, followed by the system's message when there is one.
 */
#include "core/service/SystemError.h"

namespace zirovu::service {

std::string SystemErrorText(DWORD code) {
    std::string text = "error " + std::to_string(code);
    char message[256];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, message, sizeof message, nullptr);
    // System messages usually end in CR LF; n is 0 when the lookup failed.
    while (n > 0 && (message[n - 1] == '\r' || message[n - 1] == '\n' || message[n - 1] == ' ')) {
        --n;
    }
    if (n > 0) text += " (" + std::string(message, n) + ")";
    return text;
}

}  // namespace zirovu::service
