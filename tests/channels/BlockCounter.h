// Counts the heap blocks of one size that are allocated and freed while it
// is armed, by wrapping malloc and free at link time. The program that uses
// it links with -Wl,--wrap=malloc,--wrap=free (see CMakeLists.txt); code of
// the static libraries then allocates through the counting wrappers.
//
// Thread safety: the counters are atomic; Arm and Disarm are called by the
// test thread while it knows what the other threads do.
#pragma once

#include <cstddef>

namespace zirovu::test {

class BlockCounter {
  public:
    // Starts counting blocks of exactly `size` bytes from zero.
    static void Arm(size_t size);
    static void Disarm();
    static long Allocated();
    static long Freed();
    static long Live() { return Allocated() - Freed(); }
    // Makes the next allocation of exactly `size` bytes fail (once), as if
    // memory had run out; counted or not, armed or not.
    static void FailNext(size_t size);
    // Makes every allocation of exactly `size` bytes fail until
    // StopFailing, counting the attempts.
    static void FailEvery(size_t size);
    static void StopFailing();
    static long FailedAttempts();
};

}  // namespace zirovu::test
