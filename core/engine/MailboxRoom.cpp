#include "core/engine/MailboxRoom.h"

#include <windows.h>

#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"
#include "common/packet/peer/CPeerPacketWriter.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"

namespace zirovu::core {

namespace {

constexpr uint32_t kHeaderBytes = 12;

}  // namespace

uint32_t SegmentTotalFor(uint32_t payloadRoom) {
    return payloadRoom + kTransportHeaderSize + kSegmentOverhead;
}

uint32_t PayloadRoomOf(uint32_t total) {
    return total > kSegmentOverhead + kTransportHeaderSize
               ? total - kSegmentOverhead - kTransportHeaderSize
               : 0;
}

uint32_t ReadSegmentTotal(const std::string& name) {
    const std::string segment =
        AddNamePrefix(MakeReceiverName(name.c_str()).c_str(), NAME_SHARED, KIND_MEMORY);
    ScopedHandle mapping(::OpenFileMappingA(FILE_MAP_READ, FALSE, segment.c_str()));
    if (!mapping.IsValid()) return 0;
    ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, kHeaderBytes));
    if (!view.IsValid()) return 0;
    // The total is written once, before anyone else may open the segment,
    // and never changes: no lock is needed to read it.
    const auto* p = static_cast<const uint8_t*>(view.Get());
    const uint32_t total = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return PayloadRoomOf(total) != 0 ? total : 0;
}

size_t ReceivePieceBytes(uint32_t payloadRoom) {
    const uint8_t probe = 0;
    CPeerPacketWriter w;
    const size_t overhead = w.BuildReceiveData(0, 1, &probe) ? w.Length() - 1 : 64;
    return payloadRoom > overhead + 1 ? payloadRoom - overhead : 1;
}

}  // namespace zirovu::core
