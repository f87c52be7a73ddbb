// libFuzzer target of the LPD queue-state reader: any text as a daemon's
// answer; what is read stays inside its bounds (notes, their length and
// bytes), and the status block made of it must decode to the same status.
// A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/backends/lpr/LpdProtocol.h"
#include "core/formats/StatusBlock.h"

namespace {

void Require(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zirovu::lpr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const QueueState q = ReadQueueState(text);
    Require(q.notes.size() <= 8);
    for (const std::string& note : q.notes) {
        Require(!note.empty() && note.size() <= 200);
        for (char c : note) Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    Require(q.jobs <= text.size());
    const zirovu::formats::PrinterStatus s = StatusFromQueueState(q, "queue");
    const std::vector<uint8_t> block = zirovu::formats::EncodeStatus(s);
    zirovu::formats::PrinterStatus back;
    Require(zirovu::formats::DecodeStatus(block.data(), block.size(), &back));
    Require(back.state == s.state && back.reasons == s.reasons && back.severity == s.severity);
    return 0;
}
