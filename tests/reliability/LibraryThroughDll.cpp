/*
 * Brings zIROVU.dll up against a simulator and takes it down again around each test. SetUp
 * shortens the time-outs first, then starts the simulator and then initializes the library, which
 * needs both in place. It learns the library's receiver name from the simulator's request log, and
 * tests use that name to reach the library's mailbox. TearDown releases the library while the
 * simulator is still running.
 */
#include "LibraryThroughDll.h"

#include "include/zIROVU.h"

namespace zirovu::test {

namespace {

constexpr uint32_t kMsgInitialize = 0x10010001;

std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return "test";
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace

LibraryThroughDll::LibraryThroughDll(std::string config)
    : watchdog_(CurrentTestName(), 75), sim_(std::move(config)) {}

void LibraryThroughDll::SetUp() {
    watchdog_.Step("SetUp");
    registry_.UseShortTimeouts(RequestTimeout(), 1, 5);
    ASSERT_TRUE(StartSimulator());
    ASSERT_EQ(0, VQXInitialize());
    initialized_ = true;
    // The sender of the initialize request is the library itself. If there were several such
    // requests, the last would count.
    for (const auto& r : sim_.Requests()) {
        if (r.type == kMsgInitialize) own_ = r.from;
    }
    // A result of 0 means that the name starts with "Requester". An empty name fails here too.
    ASSERT_EQ(0u, own_.find("Requester")) << own_;
    watchdog_.Step("test body");
}

void LibraryThroughDll::TearDown() {
    watchdog_.Step("TearDown");
    // Skipped when SetUp failed before the library was initialized, since TearDown runs even then.
    if (initialized_) VQXRelease();
    sim_.Stop();
}

bool LibraryThroughDll::StartSimulator() {
    return sim_.Start(SimulatorArgs());
}

int LibraryThroughDll::OpenLaser() {
    return VQXOpenChannel(QXNAME_PORT, Simulator::kLaserPort, 2);
}

std::vector<uint8_t> LibraryThroughDll::ReceiveOne(int handle, DWORD timeoutMs) {
    std::vector<uint8_t> buffer(70000);
    int length = static_cast<int>(buffer.size());
    int n = VQXReceive(handle, buffer.data(), &length, timeoutMs);
    EXPECT_GE(n, 0) << "VQXReceive(" << handle << ")";
    // The empty vector also stands for an item of zero bytes; only the recorded failure tells the
    // two apart.
    if (n < 0) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

void LibraryThroughDll::ExpectLibraryWorks(const std::string& when) {
    SCOPED_TRACE("the library still works " + when);
    unsigned char id[512];
    int length = sizeof(id);
    ASSERT_EQ(0, VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length));
    EXPECT_EQ(std::string(Simulator::kLaserDeviceId),
              std::string(reinterpret_cast<char*>(id), static_cast<size_t>(length)));
    int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    const std::vector<uint8_t> data = {'s', 't', 'i', 'l', 'l', ' ', 'o', 'k'};
    EXPECT_EQ(8, VQXSend(handle, data.data(), 8));
    EXPECT_EQ(data, ReceiveOne(handle));
    unsigned char status[64];
    // Set again because VQXGetDeviceID has stored the ID's length in it.
    length = sizeof(status);
    EXPECT_EQ(4, VQXGetStatus(handle, status, &length));
    EXPECT_EQ(0, VQXCloseChannel(handle));
}

}  // namespace zirovu::test
