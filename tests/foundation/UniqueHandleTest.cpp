// The generic handle owner, on a handle kind whose closes the test counts,
// and its kernel-handle instance on a real event.
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>
#include <vector>

#include "ScopedHandle.h"
#include "UniqueHandle.h"

namespace zirovu {
namespace {

// Handles are small numbers; -1 means none; every close is recorded.
std::vector<int> g_closed;

struct CountedTraits {
    using Handle = int;
    static Handle Null() { return -1; }
    static bool IsValid(Handle h) { return h >= 0; }
    static void Close(Handle h) { g_closed.push_back(h); }
};
using Counted = UniqueHandle<CountedTraits>;

class UniqueHandleTest : public ::testing::Test {
  protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueHandleTest, EveryHandleIsClosedExactlyOnceWhateverPathItTakes) {
    {
        Counted a(1);
        Counted b(std::move(a));  // moved: only b closes 1
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(a.Get(), -1);
        Counted c(2);
        c = std::move(b);  // 2 closed now, 1 goes on with c
        EXPECT_EQ(g_closed, std::vector<int>{2});
        c = std::move(c);  // self-move keeps it
        EXPECT_EQ(c.Get(), 1);
        c.Set(3);  // closes 1
        c.Set(3);  // the same handle again: nothing closed
        EXPECT_EQ(g_closed, (std::vector<int>{2, 1}));
        const int taken = c.Take();  // given up, not closed
        EXPECT_EQ(taken, 3);
        EXPECT_FALSE(c);
        Counted d(4);
        *d.Receive() = 5;  // the out-parameter closes what was held first
        EXPECT_EQ(g_closed, (std::vector<int>{2, 1, 4}));
        EXPECT_EQ(d.Get(), 5);
        Counted none;
        none.Close();  // an empty owner closes nothing
    }
    EXPECT_EQ(g_closed, (std::vector<int>{2, 1, 4, 5}));
}

TEST(ScopedHandle, ClosesTheKernelHandleItOwnsAndTreatsBothNoneValuesAsEmpty) {
    HANDLE raw = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    HANDLE copy = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), raw, ::GetCurrentProcess(), &copy, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS));
    { ScopedHandle owner(copy); }
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(copy, &flags)) << "closed with its owner";
    EXPECT_TRUE(::GetHandleInformation(raw, &flags)) << "the other handle stays";
    ::CloseHandle(raw);

    EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).IsValid());
    EXPECT_FALSE(ScopedHandle(nullptr).IsValid());
}

}  // namespace
}  // namespace zirovu
