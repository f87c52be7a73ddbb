// Helper program of the trace-level tests: uses zIROVU.dll without a core
// service so that the library writes its own lines and dumps, with the trace
// settings its parent put into its environment.
//
//   trace_levels_client    VQXSend on handle 7 with the 4 bytes "LVLS" (not
//                          initialised: a BEGIN line, the dump of the data,
//                          an END line, and the lines of the API object's
//                          creation); then a request packet of 6 bytes
//                          written into the library's own mailbox, which the
//                          receive handler traces, dumps and drops. Waits
//                          until the handler's line or dump is in the trace
//                          file (at most 10 s).
// Exit code 0, or 2 when the library's mailbox cannot be found.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CMailbox.h"
#include "TransportTypes.h"
#include "zIROVU.h"

namespace {

std::string Variable(const char* name) {
    char value[1024];
    DWORD n = ::GetEnvironmentVariableA(name, value, sizeof(value));
    return (n > 0 && n < sizeof(value)) ? std::string(value, n) : std::string();
}

std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

// The handler has run once its line (level 128) or its dump (level 1) is there.
bool HandlerTraced(const std::string& file) {
    const std::string text = ReadFile(file);
    return text.find("request packet is ignored") != std::string::npos ||
           text.find("DUMP 6 bytes") != std::string::npos;
}

}  // namespace

int main() {
    const unsigned char data[4] = {'L', 'V', 'L', 'S'};
    VQXSend(7, data, 4);

    // The library's receiver is the first automatic name: "Requester" and
    // the process id plus one.
    char name[32];
    std::snprintf(name, sizeof(name), "Requester%08X",
                  static_cast<unsigned>(::GetCurrentProcessId() + 1));
    zirovu::CMailbox own;
    if (own.Open(zirovu::MakeReceiverName(name).c_str(), 1) != 0) return 2;
    zirovu::TransportHeader header{};
    header.kind = 2;  // a request: traced, dumped and dropped
    std::strcpy(header.from, "TraceLevels");
    header.id = 1;
    header.length = 6;
    std::vector<unsigned char> record(sizeof(header) + 6, 'r');
    std::memcpy(record.data(), &header, sizeof(header));
    if (own.Write(record.data(), static_cast<uint32_t>(record.size())) != 0) return 2;

    const std::string file = Variable("QXTRACE_FILE");
    for (int i = 0; i < 1000 && !HandlerTraced(file); ++i) ::Sleep(10);
    return 0;
}
