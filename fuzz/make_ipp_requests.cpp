// Writes the requests the IPP backend sends, one file each, into a folder:
// seeds for fuzz_ipp and the requests that scripts/capture-ipp-corpus.sh
// posts to real servers to record their answers.
//   make_ipp_requests <folder> <printer-uri> [subscription-id]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/backends/ipp/IppRequests.h"

using namespace zirovu::ipp;

// Binary mode matters on Windows, where text mode would turn each 0x0A byte into two. fclose
// stands before ok in the condition, so the file is closed after a short write too, and a failure
// to flush the last bytes also counts as a failed write.
static bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_ipp_requests <folder> <printer-uri> [subscription-id]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string uri = argv[2];
    // Used by the last three requests only. atoi gives 0 for an argument that is not a number,
    // while a missing argument gives 1.
    const int32_t sub = argc > 3 ? std::atoi(argv[3]) : 1;
    const struct {
        const char* name;
        Message request;
    } requests[] = {
        {"get-printer-attributes", GetPrinterAttributes(uri, 1, StatusAttributeNames())},
        {"get-printer-attributes-all", GetPrinterAttributes(uri, 2, {"all"})},
        {"create-printer-subscription",
         CreatePrinterSubscription(uri, 3,
                                   {"printer-state-changed", "printer-config-changed",
                                    "job-created", "job-state-changed", "job-completed"},
                                   300, "zirovu")},
        {"get-notifications", GetNotifications(uri, 4, sub, 1, "zirovu")},
        {"renew-subscription", RenewSubscription(uri, 5, sub, 300, "zirovu")},
        {"cancel-subscription", CancelSubscription(uri, 6, sub, "zirovu")},
    };
    for (const auto& r : requests) {
        // For folder "out" the fourth entry becomes "out/request-get-notifications.ipp". The
        // folder must exist, as fopen creates none. The first failure ends the run, and files
        // written before it stay.
        if (!Write(dir + "/request-" + r.name + ".ipp", Encode(r.request))) {
            std::perror(r.name);
            return 1;
        }
    }
    return 0;
}
