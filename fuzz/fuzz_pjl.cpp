// libFuzzer target of the PJL reader: the input is fed in pieces whose sizes
// come from its first byte; every message read out is parsed as a status,
// and the status block made of it must decode. A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/backends/pjl/PjlReader.h"
#include "core/backends/pjl/PjlStatus.h"
#include "core/formats/StatusBlock.h"

namespace {

void Require(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zirovu::pjl;
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    PjlReader reader;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        reader.Feed(data + at, n);
        PjlMessage m;
        while (reader.Next(&m)) {
            Require(m.fields.size() <= PjlReader::kMaxFields);
            PjlStatus status;
            if (!ReadPjlStatus(m, &status)) continue;
            const std::vector<uint8_t> block = zirovu::formats::EncodeStatus(StatusFromPjl(status));
            zirovu::formats::PrinterStatus back;
            Require(zirovu::formats::DecodeStatus(block.data(), block.size(), &back));
        }
    }
    return 0;
}
