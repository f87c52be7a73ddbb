// The millisecond tick count and sleeping, behind a seam so that tests can
// drive the time rules (answer lifetimes, saved status age, retry windows)
// without waiting for them.
//
// Thread safety: CurrentTick may be called from any thread. The setters are
// for tests and must be called while no other thread uses the library.
#pragma once

#include <cstdint>

namespace zirovu {

// The system's millisecond tick count (GetTickCount) plus the test offset.
// Wraps every 49.7 days: for differences of ticks only.
uint32_t CurrentTick();

// The time since system start in milliseconds (GetTickCount64) plus the
// test offset; it never wraps. CurrentTick is its low 32 bits.
uint64_t CurrentTick64();

// Tests: move the library's clock by delta milliseconds (may wrap).
void AdvanceTickForTesting(uint32_t delta);
// Tests: set the offset added to the system tick count.
void SetTickOffsetForTesting(uint32_t offset);
// Tests: put the library's clock at `milliseconds` since system start, also
// beyond the 32-bit range.
void SetUptimeForTesting(uint64_t milliseconds);
// Tests: stop the clock where it is now (it moves only by AdvanceTick...),
// so that a rule at an exact millisecond boundary can be tested without the
// real clock moving under the test. Unfreeze restores the running clock,
// with the offset it had.
void FreezeTickForTesting();
void UnfreezeTickForTesting();

}  // namespace zirovu
