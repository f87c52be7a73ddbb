// Channel options: the two stored numbers, the receive and status windows,
// the trap windows of the registered trap types, and the size protocol of
// VQXGetOption. Options never reach the core service.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LibrarySession.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

// Checks the option calls of the library on one open channel, h_, which SetUp opens before each
// test. Set and Get hide the difference between options that hold a 32-bit number and those that
// hold a window handle; SetTrapWindow covers the trap types, whose setter takes a structure while
// their getter gives a plain handle. A trap type has to be registered with APISetTrapPort before
// its window can be set or read. The simulator's request list serves to show that options stay
// inside the library.
class OptionsTest : public LibraryAgainstSimulator {
  protected:
    void SetUp() override {
        LibraryAgainstSimulator::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this test
        // the code would go on without a session.
        if (HasFatalFailure()) return;
        h_ = Open(Simulator::kLaserPort, 2);
        ASSERT_GT(h_, 0);
        // Opening the channel is not part of what is tested; clearing here lets a later count of
        // zero stand for the option calls alone.
        sim_.ClearRequests();
    }

    // The window commands take and give an HWND (pointer-sized), the others
    // a 32-bit number.
    static bool IsWindow(int32_t command) {
        // Trap types are in this group for reading. Setting them goes through SetTrapWindow,
        // because the setter expects a QXTRAPWINDOWSETTING and not a bare handle.
        return command == QXOPT_RECEIVE_WINDOW || command == QXOPT_STATUS_WINDOW ||
               (command >= QXTRAP_TYPE_FIRST && command <= QXTRAP_TYPE_LAST);
    }
    int32_t Set(int32_t command, uint32_t value) {
        if (!IsWindow(command)) return api_->APISetOption(h_, command, &value);
        // Going through uintptr_t widens the number with zeros, so a value with its top bit set
        // does not turn into a sign-extended handle.
        HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
        return api_->APISetOption(h_, command, &window);
    }
    int32_t SetTrapWindow(int32_t type, int enable, uint32_t window) {
        QXTRAPWINDOWSETTING setting;
        setting.enable = enable;
        setting.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
        return api_->APISetOption(h_, type, &setting);
    }
    // The option's value, or the error as the value when the call fails.
    int64_t Get(int32_t command) {
        if (IsWindow(command)) {
            HWND window = nullptr;
            // The length goes in as the room in the buffer, and must cover the whole handle or the
            // call fails with QXER_BUFFER_SIZE.
            int32_t length = sizeof(window);
            int32_t rc = api_->APIGetOption(h_, command, &window, &length);
            // Error shifts the code out of the way of real values: -3 becomes -12884901888, which
            // no number from 0 to 4294967295 can equal.
            return rc == 0 ? static_cast<int64_t>(reinterpret_cast<uintptr_t>(window)) : Error(rc);
        }
        uint32_t value = 0;
        int32_t length = 4;
        int32_t rc = api_->APIGetOption(h_, command, &value, &length);
        return rc == 0 ? static_cast<int64_t>(value) : Error(rc);
    }
    // An error as Get reports it: outside the range of any 32-bit value.
    static int64_t Error(int32_t rc) { return static_cast<int64_t>(rc) * 0x100000000LL; }

    int32_t h_ = 0;
};

TEST_F(OptionsTest, StoredValuesAndWindowsReadBackAsSet) {
    int32_t other = Open(Simulator::kLaserPort, 3);
    ASSERT_GT(other, 0);
    sim_.ClearRequests();

    // 1024 is the starting value of both numbers, before anything has been set.
    EXPECT_EQ(Get(QXOPT_VALUE1), 1024);
    EXPECT_EQ(Get(QXOPT_VALUE2), 1024);
    EXPECT_EQ(Get(QXOPT_RECEIVE_WINDOW), 0);
    EXPECT_EQ(Get(QXOPT_STATUS_WINDOW), 0);

    // Zero is stored like any other number and does not bring the default back.
    EXPECT_EQ(Set(QXOPT_VALUE2, 0), 0);
    EXPECT_EQ(Get(QXOPT_VALUE2), 0);
    EXPECT_EQ(Get(QXOPT_VALUE1), 1024) << "nothing else changes";
    EXPECT_EQ(Set(QXOPT_VALUE1, 0xFFFFFFFFu), 0);
    // The value must come back unsigned, as 4294967295; a signed conversion on the way would give
    // -1.
    EXPECT_EQ(Get(QXOPT_VALUE1), 0xFFFFFFFFLL);

    // Window handles are stored as given, without any test.
    EXPECT_EQ(Set(QXOPT_RECEIVE_WINDOW, 0x1234), 0);
    EXPECT_EQ(Set(QXOPT_STATUS_WINDOW, 0x5678), 0);
    EXPECT_EQ(Get(QXOPT_RECEIVE_WINDOW), 0x1234);
    EXPECT_EQ(Get(QXOPT_STATUS_WINDOW), 0x5678);
    // A zero handle is how a window is taken away again.
    EXPECT_EQ(Set(QXOPT_RECEIVE_WINDOW, 0), 0);
    EXPECT_EQ(Get(QXOPT_RECEIVE_WINDOW), 0);

    // Another channel has its own options.
    uint32_t value = 0;
    int32_t length = 4;
    // Called directly, since Get works on h_. VALUE2 of h_ is 0 by now, so 1024 shows that the
    // channels do not share it.
    ASSERT_EQ(api_->APIGetOption(other, QXOPT_VALUE2, &value, &length), 0);
    EXPECT_EQ(value, 1024u);
    EXPECT_EQ(sim_.Requests().size(), 0u) << "options are not sent anywhere";
}

TEST_F(OptionsTest, GetOptionSizeProtocol) {
    Set(QXOPT_VALUE1, 0x0A0B0C0D);
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof(buffer));
    // One byte too few: the call reports the 4 bytes it needs through length and leaves the buffer
    // untouched, so a caller can ask for the size first.
    int32_t length = 3;
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, buffer, &length), QXER_BUFFER_SIZE);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(buffer[0], 0xEE);

    length = 8;
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, buffer, &length), 0);
    EXPECT_EQ(length, 8) << "the length is left as given";
    // The number 0x0A0B0C0D lies lowest byte first, and the four bytes after it keep their
    // filling: 8 bytes of room do not make the call write more than 4.
    const uint8_t expected[8] = {0x0D, 0x0C, 0x0B, 0x0A, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);

    length = 4;
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, nullptr, &length), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, buffer, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APISetOption(h_, QXOPT_VALUE1, nullptr), QXER_PARAMETER);
}

// A window handle is pointer-sized: VQXSetOption reads, and VQXGetOption
// writes, exactly sizeof(HWND) bytes, so that a 64-bit caller's window is
// kept whole (in a 32-bit build these are the 4 bytes of the number form).
TEST_F(OptionsTest, WindowsAreKeptWholeInTheSizeOfAnHwnd) {
    // Type 101 must be registered first, or setting its window in the loop would give
    // QXER_TRAP_NOT_REGISTERED.
    const uint8_t settings[QXTRAPPORT_SETTINGS_SIZE] = {1};
    ASSERT_EQ(api_->APISetTrapPort(h_, 101, settings), 0);
    // Every byte differs; in a 64-bit build the upper half is not zero.
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1122334455667788ULL));
    for (int32_t command : {QXOPT_RECEIVE_WINDOW, QXOPT_STATUS_WINDOW, 101}) {
        SCOPED_TRACE(command);
        if (command == 101) {
            QXTRAPWINDOWSETTING setting{1, window};
            ASSERT_EQ(api_->APISetOption(h_, command, &setting), 0);
        } else {
            ASSERT_EQ(api_->APISetOption(h_, command, &window), 0);
        }
        // The 4 spare bytes keep their 0xEE unless the call writes past the handle.
        uint8_t buffer[sizeof(HWND) + 4];
        std::memset(buffer, 0xEE, sizeof(buffer));
        // One byte short, 7 in a 64-bit build. A library that still took windows for 4-byte
        // numbers would accept this length there.
        int32_t length = sizeof(HWND) - 1;
        EXPECT_EQ(api_->APIGetOption(h_, command, buffer, &length), QXER_BUFFER_SIZE);
        EXPECT_EQ(length, static_cast<int32_t>(sizeof(HWND)));
        EXPECT_EQ(buffer[0], 0xEE);

        length = sizeof(buffer);
        ASSERT_EQ(api_->APIGetOption(h_, command, buffer, &length), 0);
        EXPECT_EQ(length, static_cast<int32_t>(sizeof(buffer))) << "the length is left as given";
        HWND read = nullptr;
        // Copied, not cast, because a byte array need not be aligned for an HWND.
        std::memcpy(&read, buffer, sizeof(read));
        EXPECT_EQ(read, window);
        for (size_t i = sizeof(HWND); i < sizeof(buffer); ++i)
            EXPECT_EQ(buffer[i], 0xEE) << "written beyond the handle at " << i;
    }
}

TEST_F(OptionsTest, UnknownCommandsAndHandles) {
    // 100 and 104 are the direct neighbours of the trap types 101 to 103, so an error of one in
    // the range test would show here.
    for (int32_t command : {0, 5, 100, 104, -1}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(Set(command, 1), QXER_COMMAND);
        EXPECT_EQ(Get(command), Error(QXER_COMMAND));
    }
    uint32_t value = 1;
    int32_t length = 4;
    // The command is valid, so the handle alone causes the error.
    EXPECT_EQ(api_->APISetOption(4711, QXOPT_VALUE1, &value), QXER_HANDLE);
    EXPECT_EQ(api_->APIGetOption(4711, QXOPT_VALUE1, &value, &length), QXER_HANDLE);
}

TEST_F(OptionsTest, TrapWindowsNeedTheTrapTypeRegistered) {
    for (int32_t type : {101, 102, 103}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(SetTrapWindow(type, 1, 0x1111), QXER_TRAP_NOT_REGISTERED);
        EXPECT_EQ(Get(type), Error(QXER_TRAP_NOT_REGISTERED));
    }
    const uint8_t settings[QXTRAPPORT_SETTINGS_SIZE] = {1};
    ASSERT_EQ(api_->APISetTrapPort(h_, 101, settings), 0);
    // 103 is left out on purpose: the last check of the test shows that registering two types does
    // not open up the third.
    ASSERT_EQ(api_->APISetTrapPort(h_, 102, settings), 0);

    EXPECT_EQ(Get(101), 0) << "a registered type starts without a window";
    EXPECT_EQ(SetTrapWindow(101, 1, 0x1111), 0);
    EXPECT_EQ(Get(101), 0x1111);
    // Any enable value but 1 means no window.
    for (int enable : {0, 2, -1}) {
        SCOPED_TRACE(enable);
        // The call succeeds although the window is not taken: 0x2222 is ignored and the option
        // reads 0.
        EXPECT_EQ(SetTrapWindow(102, enable, 0x2222), 0);
        EXPECT_EQ(Get(102), 0);
    }
    EXPECT_EQ(SetTrapWindow(103, 1, 0x3333), QXER_TRAP_NOT_REGISTERED);
}

TEST_F(OptionsTest, NoOperationWithoutAConnectionButArgumentChecksFirst) {
    ASSERT_EQ(api_->APIRelease(), 0);
    // Keeps the fixture's flag in step with the release just made.
    initialized_ = false;
    uint32_t value = 1;
    int32_t length = 4;
    // h_ still holds the number of the channel opened in SetUp, yet the missing connection is
    // reported, not a bad handle.
    EXPECT_EQ(api_->APISetOption(h_, QXOPT_VALUE1, &value), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, &value, &length), QXER_NOT_INITIALIZED);
    uint8_t buffer[QXTRAPPORT_SETTINGS_SIZE] = {};
    EXPECT_EQ(api_->APIReceive(h_, buffer, &length, 0), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APIReceiveCancel(h_), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APIGetStatus(h_, buffer, &length), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APISetTrapPort(h_, 101, buffer), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APIGetTrapPort(h_, buffer, &length), QXER_NOT_INITIALIZED);
    EXPECT_EQ(api_->APIGetTrapData(h_, 101, buffer, &length), QXER_NOT_INITIALIZED);
    // The argument checks come first.
    EXPECT_EQ(api_->APISetOption(h_, QXOPT_VALUE1, nullptr), QXER_PARAMETER);
    // These calls would give QXER_NOT_INITIALIZED if the connection were looked at first. Callers
    // thus see the same argument errors in either state.
    EXPECT_EQ(api_->APIGetOption(h_, QXOPT_VALUE1, &value, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APIReceive(h_, buffer, nullptr, 0), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetStatus(h_, buffer, nullptr), QXER_PARAMETER);
    // Handle 0 and type 5 are both wrong, and the handle is reported. With a usable handle the
    // next line gets to the type check.
    EXPECT_EQ(api_->APISetTrapPort(0, 5, buffer), QXER_HANDLE);
    EXPECT_EQ(api_->APISetTrapPort(h_, 104, buffer), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapPort(h_, nullptr, &length), QXER_PARAMETER);
    // This pair fixes the order in APIGetTrapData: a missing length comes before the bad handle,
    // and the bad handle before type 0 and the missing buffer.
    EXPECT_EQ(api_->APIGetTrapData(0, 101, nullptr, nullptr), QXER_PARAMETER);
    EXPECT_EQ(api_->APIGetTrapData(0, 0, nullptr, &length), QXER_HANDLE);
}

}  // namespace
}  // namespace zirovu::test
