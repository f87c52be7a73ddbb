// Compile-time checks of every layout the library shares with someone else:
// the public records an application fills or reads (whose sizes differ only
// where a window handle is pointer-sized) and the packed transport header in
// front of every packet, which both architectures exchange with the same
// core service byte for byte. Nothing here generates code.
#include <cstddef>

#include "common/transport/TransportTypes.h"
#include "include/zIROVU.h"

namespace zirovu {
namespace {

// QXCHANNELINFO: the 8-byte entry of the channel list, the same in a 32-bit
// and a 64-bit program (long is 32 bits on 64-bit Windows).
static_assert(sizeof(QXCHANNELINFO) == 8, "channel entry");
static_assert(offsetof(QXCHANNELINFO, chan) == 0, "channel entry: chan");
static_assert(sizeof(static_cast<QXCHANNELINFO*>(nullptr)->chan) == 4, "channel entry: chan");
static_assert(offsetof(QXCHANNELINFO, mode) == 4, "channel entry: mode");
static_assert(offsetof(QXCHANNELINFO, reserved) == 6, "channel entry: reserved");

// QXTRAPWINDOWSETTING: the enable flag and a pointer-sized window handle.
#ifdef _WIN64
static_assert(sizeof(HWND) == 8, "64-bit window handle");
static_assert(sizeof(QXTRAPWINDOWSETTING) == 16, "trap window setting, 64-bit");
static_assert(offsetof(QXTRAPWINDOWSETTING, hwnd) == 8, "trap window setting, 64-bit");
#else
static_assert(sizeof(HWND) == 4, "32-bit window handle");
static_assert(sizeof(QXTRAPWINDOWSETTING) == 8, "trap window setting, 32-bit");
static_assert(offsetof(QXTRAPWINDOWSETTING, hwnd) == 4, "trap window setting, 32-bit");
#endif
static_assert(offsetof(QXTRAPWINDOWSETTING, enable) == 0, "trap window setting");
static_assert(sizeof(static_cast<QXTRAPWINDOWSETTING*>(nullptr)->enable) == 4,
              "trap window setting: enable");

// The 44-byte transport header, packed, with no pointer-sized field.
static_assert(sizeof(TransportHeader) == kTransportHeaderSize, "transport header");
static_assert(offsetof(TransportHeader, kind) == 0, "transport header: kind");
static_assert(offsetof(TransportHeader, from) == 4, "transport header: from");
static_assert(offsetof(TransportHeader, id) == 36, "transport header: id");
static_assert(offsetof(TransportHeader, length) == 40, "transport header: length");
static_assert(alignof(TransportHeader) == 1, "transport header is packed");

// The fixed sizes of the blocks an application hands over or takes.
static_assert(QXTRAPPORT_SETTINGS_SIZE == 44 && QXTRAPPORT_RECORD_SIZE == 97, "trap-port blocks");

}  // namespace
}  // namespace zirovu
