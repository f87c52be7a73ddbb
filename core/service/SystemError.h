// Readable text of a Windows error code for the messages of the service
// commands: "error 5 (Access is denied.)".
//
// Thread safety: reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace zirovu::service {

std::string SystemErrorText(DWORD code);

}  // namespace zirovu::service
