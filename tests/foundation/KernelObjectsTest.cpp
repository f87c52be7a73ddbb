// The kernel-object wrappers: statuses of Create and Open, waits that time
// out or find an abandoned mutex, event pulses, and the scoped lock's
// idempotent Lock/Unlock.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <functional>
#include <utility>

#include "KernelObjects.h"
#include "Win32Thread.h"

namespace {

using namespace zirovu;
using zirovu::test::Win32Thread;

// A name no other test process uses.
std::string UniqueName(const char* what) {
    return std::string("Local\\zirovu-test-") + what + "-" +
           std::to_string(::GetCurrentProcessId());
}

// Runs fn on a thread of its own and waits for it to end.
void OnOtherThread(std::function<void()> fn) {
    Win32Thread t(std::move(fn));
}

TEST(KernelMutex, CreateOfAnExistingNameGivesStatusOneAndAUsableHandle) {
    const std::string name = UniqueName("mutex");
    CKernelMutex first;
    ASSERT_EQ(first.Create(nullptr, false, name.c_str()), OBJECT_OK);
    ASSERT_NE(first.Handle(), nullptr);

    CKernelMutex second;
    ASSERT_EQ(second.Create(nullptr, false, name.c_str()), OBJECT_EXISTED);
    ASSERT_NE(second.Handle(), nullptr);
    EXPECT_EQ(second.Status(), OBJECT_EXISTED);

    // Both handles name one object: held through one, it is busy through the other.
    MutexGuard held = first.Acquire(0);
    ASSERT_TRUE(held.IsHeld());
    OnOtherThread([&] {
        MutexGuard g = second.Acquire(0);
        EXPECT_FALSE(g.IsHeld());
        EXPECT_EQ(g.Outcome(), MutexWait::TimedOut);
    });
    held.Release();
    OnOtherThread([&] {
        MutexGuard g = second.Acquire(0);
        EXPECT_TRUE(g.IsHeld());
        EXPECT_EQ(g.Outcome(), MutexWait::Acquired);
        EXPECT_FALSE(g.WasAbandoned());
    });
}

TEST(KernelMutex, OpenGivesTwoForAMissingNameAndZeroForAnExistingOne) {
    const std::string name = UniqueName("open");
    CKernelMutex missing;
    EXPECT_EQ(missing.Open(name.c_str()), OBJECT_FAILED);
    EXPECT_EQ(missing.Handle(), nullptr);

    CKernelMutex owner;
    ASSERT_EQ(owner.Create(nullptr, false, name.c_str()), OBJECT_OK);
    CKernelMutex opened;
    EXPECT_EQ(opened.Open(name.c_str()), OBJECT_OK);
    ASSERT_NE(opened.Handle(), nullptr);
    // Held through the creator's handle: another thread cannot take it
    // through the opened one.
    MutexGuard held = owner.Acquire(0);
    ASSERT_TRUE(held.IsHeld());
    OnOtherThread([&] { EXPECT_FALSE(opened.Acquire(0).IsHeld()); });
    held.Release();
    OnOtherThread([&] {
        MutexGuard g = opened.Acquire(0);
        EXPECT_TRUE(g.IsHeld());
    });

    opened.Close();
    EXPECT_EQ(opened.Handle(), nullptr);
    EXPECT_EQ(opened.Status(), OBJECT_FAILED);
}

TEST(KernelMutex, OwnerThreadEndingWithoutReleaseLeavesItAbandoned) {
    CKernelMutex mutex;
    ASSERT_EQ(mutex.Create(nullptr, false, UniqueName("abandoned").c_str()), OBJECT_OK);
    // The thread takes the mutex and ends holding it.
    OnOtherThread(
        [&] { ASSERT_EQ(::WaitForSingleObject(mutex.Handle(), INFINITE), WAIT_OBJECT_0); });

    {
        MutexGuard g = mutex.Acquire(1000);
        EXPECT_TRUE(g.IsHeld());
        EXPECT_TRUE(g.WasAbandoned());
        EXPECT_EQ(g.Outcome(), MutexWait::Abandoned);
    }
    // Released by the guard: the next owner finds it in order.
    OnOtherThread([&] {
        MutexGuard g = mutex.Acquire(0);
        EXPECT_TRUE(g.IsHeld());
        EXPECT_FALSE(g.WasAbandoned());
    });
}

TEST(KernelMutex, WithoutHandleAcquireFails) {
    CKernelMutex none;
    EXPECT_EQ(none.Status(), OBJECT_FAILED);
    MutexGuard g = none.Acquire(0);
    EXPECT_FALSE(g.IsHeld());
    EXPECT_EQ(g.Outcome(), MutexWait::Failed);
}

TEST(KernelMutex, GuardMovesOwnershipAndReleasesOnce) {
    CKernelMutex mutex;
    ASSERT_EQ(mutex.Create(nullptr, false, nullptr), OBJECT_OK);
    MutexGuard outer;
    {
        MutexGuard inner = mutex.Acquire(0);
        ASSERT_TRUE(inner.IsHeld());
        outer = std::move(inner);
        EXPECT_FALSE(inner.IsHeld());
    }
    // Still held after the moved-from guard went.
    EXPECT_TRUE(outer.IsHeld());
    OnOtherThread([&] { EXPECT_FALSE(mutex.Acquire(0).IsHeld()); });
    outer.Release();
    OnOtherThread([&] {
        MutexGuard g = mutex.Acquire(0);
        EXPECT_TRUE(g.IsHeld());
    });
}

TEST(KernelEvent, ManualAndAutomaticResetSetResetAndWait) {
    CKernelEvent manual;
    ASSERT_EQ(manual.Create(nullptr, true, false, nullptr), OBJECT_OK);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // stays signalled
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    CKernelEvent automatic;
    ASSERT_EQ(automatic.Create(nullptr, false, true, nullptr), OBJECT_OK);
    EXPECT_TRUE(automatic.Wait(0));   // initially signalled
    EXPECT_FALSE(automatic.Wait(0));  // one wait took it
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(KernelEvent, PulseReleasesAWaiterAndLeavesTheEventUnsignalled) {
    CKernelEvent event;
    ASSERT_EQ(event.Create(nullptr, true, false, nullptr), OBJECT_OK);
    event.Pulse();  // nobody waits: nothing stays signalled
    EXPECT_FALSE(event.Wait(0));

    std::atomic<bool> woke{false};
    {
        Win32Thread waiter([&] {
            EXPECT_TRUE(event.Wait(INFINITE));
            woke = true;
        });
        // A pulse only releases a thread that already waits; pulse until the
        // waiter has been reached.
        for (int i = 0; i < 2000 && !woke; ++i) {
            event.Pulse();
            waiter.Ended(5);
        }
        if (!woke) event.Set();  // let a waiter that was never released end
    }
    EXPECT_TRUE(woke);
    EXPECT_FALSE(event.Wait(0));
}

TEST(KernelEvent, CreateAndOpenStatusesNameOneEvent) {
    const std::string name = UniqueName("event");
    CKernelEvent missing;
    EXPECT_EQ(missing.Open(false, name.c_str()), OBJECT_FAILED);
    EXPECT_EQ(missing.Handle(), nullptr);

    CKernelEvent first;
    ASSERT_EQ(first.Create(nullptr, true, false, name.c_str()), OBJECT_OK);
    CKernelEvent again;
    EXPECT_EQ(again.Create(nullptr, true, false, name.c_str()), OBJECT_EXISTED);
    CKernelEvent opened;
    ASSERT_EQ(opened.Open(false, name.c_str()), OBJECT_OK);

    first.Set();
    EXPECT_TRUE(opened.Wait(0));
    EXPECT_TRUE(again.Wait(0));
    opened.Reset();
    EXPECT_FALSE(first.Wait(0));
}

// Returns true iff another thread can enter cs within a short time; if it
// cannot, it is left waiting until `release` lets the section go.
class OtherThreadProbe {
  public:
    explicit OtherThreadProbe(CCriticalSection& cs)
        : m_thread([&cs] {
              cs.Enter();
              cs.Leave();
          }) {}
    // Returns true iff the thread got through within waitMs.
    bool GotThrough(DWORD waitMs) { return m_thread.Ended(waitMs); }

  private:
    Win32Thread m_thread;
};

TEST(ScopedLock, LockTwiceEntersOnceAndUnlockLeavesFully) {
    CCriticalSection cs;
    CScopedLock lock(cs);
    EXPECT_TRUE(lock.IsLocked());
    lock.Lock();
    EXPECT_TRUE(lock.IsLocked());
    {
        OtherThreadProbe probe(cs);
        EXPECT_FALSE(probe.GotThrough(50));
        lock.Unlock();  // one Unlock after two Locks frees the section
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_TRUE(probe.GotThrough(10000));
    }
}

TEST(ScopedLock, UnlockTwiceLeavesOnceAndTheSectionStillWorks) {
    CCriticalSection cs;
    {
        CScopedLock lock(cs);
        lock.Unlock();
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
    }  // destruction after Unlock leaves nothing either
    CScopedLock again(cs);
    OtherThreadProbe probe(cs);
    EXPECT_FALSE(probe.GotThrough(50));  // an extra Leave would have let it in
    again.Unlock();
    EXPECT_TRUE(probe.GotThrough(10000));
}

TEST(ScopedLock, DeferredLockAndDestructionUnlock) {
    CCriticalSection cs;
    {
        CScopedLock deferred(&cs, false);
        EXPECT_FALSE(deferred.IsLocked());
        {
            OtherThreadProbe probe(cs);
            EXPECT_TRUE(probe.GotThrough(10000));
        }
        deferred.Lock();
        EXPECT_TRUE(deferred.IsLocked());
        OtherThreadProbe probe(cs);
        EXPECT_FALSE(probe.GotThrough(50));
        deferred.Unlock();
        EXPECT_TRUE(probe.GotThrough(10000));
        deferred.Lock();
    }  // still locked here: the destructor leaves
    OtherThreadProbe probe(cs);
    EXPECT_TRUE(probe.GotThrough(10000));
}

}  // namespace
