// The buffer-size protocol of the API's out-parameters: the caller gives a
// buffer and its length in *length; an answer of n bytes that does not fit
// sets *length to n and gives QXER_BUFFER_SIZE (whatever was to be handed
// out stays for the next call); one that fits needs a buffer
// (QXER_PARAMETER without one) and is copied into it.
//
// Thread safety: plain functions on the caller's arguments.
#pragma once

#include <cstdint>

namespace zirovu {

// Whether an empty answer needs a buffer to be handed out.
enum class EmptyCopy {
    NeedsBuffer,    // a null buffer is refused even for 0 bytes
    NeedsNoBuffer,  // 0 bytes are handed out without a buffer
};

// The first step: returns true iff needed bytes fit *length; otherwise sets
// *length to needed and returns false (the caller answers QXER_BUFFER_SIZE).
bool FitsLength(int32_t needed, int32_t* length);

// Both steps: 0 when needed bytes may be copied to buffer; QXER_BUFFER_SIZE
// (with *length set to needed) or QXER_PARAMETER otherwise.
int32_t CheckRoom(int32_t needed, int32_t* length, const void* buffer,
                  EmptyCopy empty = EmptyCopy::NeedsBuffer);

// CheckRoom, then the copy of n bytes of data into buffer. Returns 0 when
// copied (*length unchanged), or CheckRoom's code.
int32_t CopyOut(const void* data, int32_t n, void* buffer, int32_t* length,
                EmptyCopy empty = EmptyCopy::NeedsBuffer);

}  // namespace zirovu
