#include "TickSource.h"

#include <windows.h>

namespace zirovu {

namespace {
// One 64-bit offset for both views of the clock, so that CurrentTick stays
// the low half of CurrentTick64 whatever a test sets.
volatile LONG64 g_offset = 0;
volatile LONG g_frozen = 0;        // 1 while the clock stands still
volatile LONG64 g_frozenTick = 0;  // the system tick count it stands at

uint64_t SystemTick() {
    return g_frozen != 0
               ? static_cast<uint64_t>(::InterlockedCompareExchange64(&g_frozenTick, 0, 0))
               : static_cast<uint64_t>(::GetTickCount64());
}
}  // namespace

uint64_t CurrentTick64() {
    return SystemTick() + static_cast<uint64_t>(::InterlockedCompareExchange64(&g_offset, 0, 0));
}

uint32_t CurrentTick() {
    return static_cast<uint32_t>(CurrentTick64());
}

void FreezeTickForTesting() {
    ::InterlockedExchange64(&g_frozenTick, static_cast<LONG64>(::GetTickCount64()));
    ::InterlockedExchange(&g_frozen, 1);
}

void UnfreezeTickForTesting() {
    ::InterlockedExchange(&g_frozen, 0);
}

void AdvanceTickForTesting(uint32_t delta) {
    ::InterlockedExchangeAdd64(&g_offset, static_cast<LONG64>(delta));
}

void SetTickOffsetForTesting(uint32_t offset) {
    ::InterlockedExchange64(&g_offset, static_cast<LONG64>(offset));
}

void SetUptimeForTesting(uint64_t milliseconds) {
    ::InterlockedExchange64(&g_offset, static_cast<LONG64>(milliseconds - SystemTick()));
}

}  // namespace zirovu
