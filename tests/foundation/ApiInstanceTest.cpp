// The single API object: however many threads ask for it at the same time,
// one object is built (its constructor traces once), every thread gets that
// object, and the creation mutex "BasicApi" is free again afterwards.
//
// Holds the machine lock: "BasicApi" is a fixed name of the session.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "KernelObjects.h"
#include "RUVazav.h"
#include "TraceCapture.h"
#include "Win32Thread.h"

namespace {

using namespace zirovu;
using zirovu::test::TraceCapture;
using zirovu::test::Win32Thread;

TEST(ApiInstance, ManyThreadsAtOnceGetOneObjectBuiltOnce) {
    constexpr int kThreads = 16;
    TraceCapture trace;
    CKernelEvent go;
    ASSERT_EQ(go.Create(nullptr, true, false, nullptr), OBJECT_OK);
    std::vector<RUVazav*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &go, &seen] {
            go.Wait(INFINITE);
            seen[i] = RUVazav::GetApiInstance();
        });
    }
    go.Set();
    for (auto& t : threads) t.join();

    ASSERT_NE(seen[0], nullptr);
    for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
    EXPECT_EQ(RUVazav::GetApiInstance(), seen[0]);
    EXPECT_EQ(trace.Count("in RUVazav(BasicApi)"), 1);
    EXPECT_EQ(trace.CountPrefix("in CClientDll RequestTimeoutShort="), 1);
    // Published only after Create: the object every thread got is complete.
    EXPECT_TRUE(seen[0]->IsCreated());
    EXPECT_FALSE(seen[0]->IsInitialized());

    // The creation mutex was released and its handle closed by every caller.
    CKernelMutex basicApi;
    ASSERT_NE(basicApi.Create(nullptr, false, "BasicApi"), OBJECT_FAILED);
    std::thread([&] {
        MutexGuard g = basicApi.Acquire(0);
        EXPECT_TRUE(g.IsHeld());
        EXPECT_FALSE(g.WasAbandoned());
    }).join();
}

TEST(ApiInstance, CreationWaitsWhileAnotherHoldsTheCreationMutex) {
    // Another process of the session building its own object holds
    // "BasicApi"; this process's first call waits for it.
    CKernelMutex basicApi;
    ASSERT_NE(basicApi.Create(nullptr, false, "BasicApi"), OBJECT_FAILED);
    MutexGuard held = basicApi.Acquire(0);
    ASSERT_TRUE(held.IsHeld());

    RUVazav* volatile got = nullptr;
    Win32Thread first([&got] { got = RUVazav::GetApiInstance(); });
    EXPECT_FALSE(first.Ended(100));
    EXPECT_EQ(got, nullptr);
    held.Release();
    first.Join();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(RUVazav::GetApiInstance(), got);
}

}  // namespace
