/*
 * Tests an answer's size against the caller's buffer and copies it there, CopyOut going through
 * CheckRoom and CheckRoom through FitsLength.
 */
#include "SizeProtocol.h"

#include <cstring>

#include "include/zIROVU.h"

namespace zirovu {

bool FitsLength(int32_t needed, int32_t* length) {
    if (*length >= needed) return true;
    *length = needed;
    return false;
}

int32_t CheckRoom(int32_t needed, int32_t* length, const void* buffer, EmptyCopy empty) {
    // Size comes before the pointer: a null buffer with *length 0 and 12 bytes needed gets
    // QXER_BUFFER_SIZE and 12, not QXER_PARAMETER.
    if (!FitsLength(needed, length)) return QXER_BUFFER_SIZE;
    if (buffer == nullptr && (needed > 0 || empty == EmptyCopy::NeedsBuffer)) {
        return QXER_PARAMETER;
    }
    return 0;
}

int32_t CopyOut(const void* data, int32_t n, void* buffer, int32_t* length, EmptyCopy empty) {
    const int32_t room = CheckRoom(n, length, buffer, empty);
    if (room != 0) return room;
    if (n > 0) std::memcpy(buffer, data, static_cast<size_t>(n));
    return 0;
}

}  // namespace zirovu
