// One client process of the soak (soak_bench): it uses zIROVU.dll as an
// application that prints one job after another does, with the library's
// default settings, and ends.
//
//   soak_client <jobs> <seed> [--no-release]
//
// Each job: VQXOpenChannel of "LPT1:" channel 2, VQXSetTrapPort 101,
// VQXSend of up to 4000 bytes (the seed picks sizes and bytes), VQXReceive
// until every byte has come back (the printer echoes), a byte-exact
// comparison, VQXCloseChannel. Then VQXRelease, or (--no-release) the
// process just ends and the core must notice that itself.
//
// Exit status: 0 every job done; 10 VQXInitialize refused; 11 an open, 12 a
// trap registration, 13 a send refused; 20 data lost or changed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zIROVU.h"

namespace {

constexpr int kExitInitRefused = 10;
constexpr int kExitOpenRefused = 11;
constexpr int kExitTrapRefused = 12;
constexpr int kExitSendRefused = 13;
constexpr int kExitLost = 20;

// The echo of `sent`, in as many pieces as it comes; false when bytes are
// missing after the wait or differ.
bool EchoArrives(int handle, const std::vector<unsigned char>& sent) {
    std::vector<unsigned char> got;
    unsigned char piece[8192];
    while (got.size() < sent.size()) {
        int len = sizeof(piece);
        const int n = VQXReceive(handle, piece, &len, 10000);
        if (n <= 0) return false;
        got.insert(got.end(), piece, piece + n);
    }
    return got == sent;
}

int Job(unsigned* seed) {
    const int handle = VQXOpenChannel(QXNAME_PORT, "LPT1:", 2);
    if (handle <= 0) return kExitOpenRefused;
    unsigned char settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    int rc = VQXSetTrapPort(handle, 101, settings) == 0 ? 0 : kExitTrapRefused;
    if (rc == 0) {
        *seed = *seed * 1103515245u + 12345u;
        std::vector<unsigned char> data(1 + (*seed >> 8) % 4000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>((*seed >> 16) + i * 7);
        const int sent = VQXSend(handle, data.data(), static_cast<int>(data.size()));
        if (sent != static_cast<int>(data.size()))
            rc = kExitSendRefused;
        else if (!EchoArrives(handle, data))
            rc = kExitLost;
    }
    VQXCloseChannel(handle);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_client <jobs> <seed> [--no-release]\n");
        return 2;
    }
    const int jobs = std::atoi(argv[1]);
    unsigned seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const bool release = !(argc > 3 && std::strcmp(argv[3], "--no-release") == 0);
    if (VQXInitialize() != QXER_OK) return kExitInitRefused;
    int rc = 0;
    for (int i = 0; i < jobs && rc == 0; ++i) rc = Job(&seed);
    if (release) VQXRelease();
    return rc;
}
