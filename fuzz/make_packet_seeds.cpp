// Writes the seed corpus of fuzz_packet: one file per well-formed request,
// answer and notification, built by both ends of the codec.
//
//   make_packet_seeds <directory>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CPacketWriter.h"
#include "CPeerPacketWriter.h"
#include "PacketTypes.h"

namespace zirovu {
namespace {

// The length must not be negative, because the cast to size_t would make it a huge count. A length
// of 0 leaves an empty file and counts as success.
bool WriteSeed(const std::string& dir, const char* name, const uint8_t* data, int32_t length) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok =
        std::fwrite(data, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int WriteSeeds(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The initialiser sets the first seven bytes, "MFG:QX;", and the rest are zero. Calls below
    // that pass 7 take exactly this text. The array is sized for two trap-port records, which
    // ans_get_trap asks for.
    const uint8_t bytes[2 * TRAP_PORT_RECORD_SIZE] = {'M', 'F', 'G', ':', 'Q', 'X', ';'};
    const PeerChannelRecord channels[] = {{2, 0x0007}, {3, 0x0001}};
    int failures = 0;

    CPacketWriter w;
    // The Build call is an argument, so it has finished before this body reads the writer's
    // buffer. The one writer is used again for each request, so a packet has to be saved before
    // the next is built. A failed build writes no file and raises the count, and the remaining
    // seeds are still tried.
    auto request = [&](const char* name, bool built) {
        if (!built || !WriteSeed(dir, name, w.Buffer(), w.Length())) ++failures;
    };
    request("req_initialize", w.BuildInitialize(0x1234, "BasicApi", 1));
    request("req_release", w.BuildRelease());
    request("req_resolve", w.BuildResolvePrinter(0x1234, "\\\\server\\printer"));
    request("req_device_id", w.BuildGetDeviceID("LPT1:"));
    request("req_channels", w.BuildGetAvailableChannel("LPT1:"));
    request("req_status", w.BuildGetStatus("LPT1:", 2));
    request("req_send", w.BuildSend("pp", bytes, 3, 2, 5));
    request("req_set_trap", w.BuildSetTrapPort(5, "VQXPROV01", "LPT1:", 102, bytes,
                                               TRAP_PORT_SETTINGS_SIZE, nullptr));
    request("req_get_trap", w.BuildGetTrapPort(5, "VQXPROV01", "LPT1:"));

    CPeerPacketWriter p;
    auto peer = [&](const char* name, bool built) {
        if (!built || !WriteSeed(dir, name, p.Buffer(), p.Length())) ++failures;
    };
    peer("ans_initialize", p.BuildInitializeAnswer(0));
    peer("ans_resolve", p.BuildResolvePrinterAnswer(0, "VQXPROV01", "LPT1:"));
    // The failure seeds pair a negative value with null pointers: here a status of -2 without
    // names, in ans_status_failed and ntf_receive_failed a -3 where the successful seed has its
    // byte count.
    peer("ans_resolve_failed", p.BuildResolvePrinterAnswer(-2, nullptr, nullptr));
    peer("ans_device_id", p.BuildDeviceIDAnswer(bytes, 7));
    peer("ans_channels", p.BuildAvailableChannelAnswer(channels, 2));
    peer("ans_status", p.BuildStatusAnswer(bytes, 4));
    peer("ans_status_failed", p.BuildStatusAnswer(nullptr, -3));
    peer("ans_send", p.BuildSendAnswer(3));
    peer("ans_set_trap", p.BuildSetTrapPortAnswer(0, 0));
    peer("ans_get_trap", p.BuildGetTrapPortAnswer(bytes, 2));
    peer("ntf_receive", p.BuildReceiveData(5, 7, bytes));
    peer("ntf_receive_failed", p.BuildReceiveData(5, -3, nullptr));
    peer("ntf_trap", p.BuildTrapData("trap", 5, 102, "text", 4, bytes, 7));
    // The counterpart of ntf_trap with nothing in it: an empty first string, and both text and
    // data null with length 0.
    peer("ntf_trap_empty", p.BuildTrapData("", 5, 101, nullptr, 0, nullptr, 0));
    peer("ntf_ignored", p.BuildIgnoredNotification(1, 2, 3, "notice"));
    peer("ntf_release", p.BuildReleaseNotification());

    // One missing seed is enough for exit code 1, though the others are on disk by then. Wrong
    // usage returns 2 before anything is written.
    if (failures != 0) std::fprintf(stderr, "%d seeds not written\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace zirovu

int main(int argc, char** argv) {
    return zirovu::WriteSeeds(argc, argv);
}
