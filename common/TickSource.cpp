#include "TickSource.h"

#include <windows.h>

namespace zirovu {

namespace {
volatile LONG g_offset = 0;
volatile LONG g_frozen = 0;      // 1 while the clock stands still
volatile LONG g_frozenTick = 0;  // the system tick count it stands at
}  // namespace

uint32_t CurrentTick() {
    uint32_t base = g_frozen != 0 ? static_cast<uint32_t>(g_frozenTick)
                                  : static_cast<uint32_t>(::GetTickCount());
    return base + static_cast<uint32_t>(g_offset);
}

void FreezeTickForTesting() {
    ::InterlockedExchange(&g_frozenTick, static_cast<LONG>(::GetTickCount()));
    ::InterlockedExchange(&g_frozen, 1);
}

void UnfreezeTickForTesting() { ::InterlockedExchange(&g_frozen, 0); }

void AdvanceTickForTesting(uint32_t delta) {
    ::InterlockedExchangeAdd(&g_offset, static_cast<LONG>(delta));
}

void SetTickOffsetForTesting(uint32_t offset) {
    ::InterlockedExchange(&g_offset, static_cast<LONG>(offset));
}

}  // namespace zirovu
