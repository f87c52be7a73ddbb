// libFuzzer target of the published formats' decoders: any block is read as
// a status, as each trap type and as trap-port settings and records; what
// decodes must encode and decode again to the same value. A violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "core/formats/TrapPortBlocks.h"

namespace {

void Require(bool condition) {
    if (!condition) abort();
}

// What encoding keeps of a decoded value: trap texts longer than the
// encoder writes are cut (a block may carry more than this encoder makes).
template <typename T>
T AsEncoded(T value) {
    return value;
}
template <typename Trap>
Trap CutTrapText(Trap trap) {
    if (trap.text.size() > zirovu::formats::kMaxTrapText) {
        trap.text.resize(zirovu::formats::kMaxTrapText);
    }
    return trap;
}
template <>
zirovu::formats::StateTrap AsEncoded(zirovu::formats::StateTrap t) {
    return CutTrapText(t);
}
template <>
zirovu::formats::AlertTrap AsEncoded(zirovu::formats::AlertTrap t) {
    return CutTrapText(t);
}
template <>
zirovu::formats::JobTrap AsEncoded(zirovu::formats::JobTrap t) {
    return CutTrapText(t);
}

template <typename T, typename Decode, typename Encode>
void CheckStable(const uint8_t* data, size_t size, Decode decode, Encode encode) {
    T value;
    if (!decode(data, size, &value)) return;
    const std::vector<uint8_t> again = encode(value);
    T second;
    Require(decode(again.data(), again.size(), &second));
    Require(second == AsEncoded(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zirovu::formats;
    PrinterStatus status;
    if (DecodeStatus(data, size, &status)) {
        // Keywords are re-joined, so compare the re-encoded block's decode
        // with itself rather than with the original bytes.
        const std::vector<uint8_t> again = EncodeStatus(status);
        PrinterStatus second;
        Require(DecodeStatus(again.data(), again.size(), &second));
        Require(EncodeStatus(second) == again);
    }
    CheckStable<StateTrap>(data, size, DecodeStateTrap, EncodeStateTrap);
    CheckStable<AlertTrap>(data, size, DecodeAlertTrap, EncodeAlertTrap);
    CheckStable<JobTrap>(data, size, DecodeJobTrap, EncodeJobTrap);
    CheckStable<TrapPortSettings>(data, size, DecodeTrapPortSettings, EncodeTrapPortSettings);
    CheckStable<TrapPortRecord>(data, size, DecodeTrapPortRecord, EncodeTrapPortRecord);
    // The fixed-size blocks also at their exact sizes, wherever the input
    // is long enough, so that the decoders see more than the length check.
    if (size >= kTrapPortRecordSize) {
        CheckStable<TrapPortRecord>(data, kTrapPortRecordSize, DecodeTrapPortRecord,
                                    EncodeTrapPortRecord);
    }
    if (size >= kTrapPortSettingsSize) {
        CheckStable<TrapPortSettings>(data, kTrapPortSettingsSize, DecodeTrapPortSettings,
                                      EncodeTrapPortSettings);
    }
    return 0;
}
