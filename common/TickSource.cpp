#include "TickSource.h"

#include <windows.h>

namespace zirovu {

namespace {
volatile LONG g_offset = 0;
}

uint32_t CurrentTick() {
    return static_cast<uint32_t>(::GetTickCount()) + static_cast<uint32_t>(g_offset);
}

void AdvanceTickForTesting(uint32_t delta) {
    ::InterlockedExchangeAdd(&g_offset, static_cast<LONG>(delta));
}

void SetTickOffsetForTesting(uint32_t offset) {
    ::InterlockedExchange(&g_offset, static_cast<LONG>(offset));
}

}  // namespace zirovu
