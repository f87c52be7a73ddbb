/*
 * Stands in for malloc and free through the linker's wrap option, counting blocks of one exact
 * size and making allocations of a chosen size fail. Tests set both sizes through BlockCounter,
 * and the wrappers read them from shared atomics on every call.
 */
#include "BlockCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* block);

namespace {

std::atomic<size_t> g_size{0};
std::atomic<long> g_allocated{0};
std::atomic<long> g_freed{0};
std::atomic<size_t> g_failSize{0};
std::atomic<bool> g_failOnce{true};
std::atomic<long> g_failedAttempts{0};

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    size_t failing = g_failSize.load(std::memory_order_relaxed);
    if (failing != 0 && size == failing) {
        if (!g_failOnce) {
            ++g_failedAttempts;
            return nullptr;
        }
        // Of several threads asking for this size at once, only the one that swaps it to 0 gets
        // null; the others go on to the real malloc.
        if (g_failSize.compare_exchange_strong(failing, 0)) return nullptr;
    }
    void* block = __real_malloc(size);
    size_t counted = g_size.load(std::memory_order_relaxed);
    if (block != nullptr && counted != 0 && size == counted) ++g_allocated;
    return block;
}

extern "C" void __wrap_free(void* block) {
    size_t counted = g_size.load(std::memory_order_relaxed);
    // The size has to be read before the block is released.
    if (block != nullptr && counted != 0 && _msize(block) == counted) ++g_freed;
    __real_free(block);
}

namespace zirovu::test {

void BlockCounter::Arm(size_t size) {
    // Size 0 stops new calls from counting during the reset, so the new size is set last.
    g_size = 0;
    g_allocated = 0;
    g_freed = 0;
    g_size = size;
}

void BlockCounter::FailNext(size_t size) {
    g_failOnce = true;
    g_failSize = size;
}

void BlockCounter::FailEvery(size_t size) {
    g_failedAttempts = 0;
    g_failOnce = false;
    g_failSize = size;
}

void BlockCounter::StopFailing() {
    g_failSize = 0;
    g_failOnce = true;
}

long BlockCounter::FailedAttempts() {
    return g_failedAttempts;
}

void BlockCounter::Disarm() {
    // The counts stay readable until the next Arm.
    g_size = 0;
}
long BlockCounter::Allocated() {
    return g_allocated;
}
long BlockCounter::Freed() {
    return g_freed;
}

}  // namespace zirovu::test
