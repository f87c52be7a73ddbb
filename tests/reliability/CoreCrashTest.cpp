// The core service dies under the library: killed while requests are in
// flight and while receives wait, or crashing in the middle of a request.
// Every call of zIROVU.dll returns within its time-out plus the second of
// the requester's watchdog, calls made while the core service is gone fail
// at once, and once it runs again, VQXRelease and VQXInitialize reconnect
// and everything works.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LibraryThroughDll.h"
#include "ReliabilityTestUtil.h"
#include "Win32Thread.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

constexpr uint32_t MSG_GET_DEVICE_ID = 0x10030001;
constexpr uint32_t MSG_GET_STATUS = 0x10030003;
constexpr uint32_t MSG_SEND = 0x10030004;
// The watchdog expires a request between its time-out and a second later;
// Wine's scheduling gets a little more.
constexpr DWORD kWatchdogSecond = 1000;
constexpr DWORD kSchedulingSlack = 500;

// One call on a thread of its own, with its result and how long it took.
class TimedCall {
  public:
    TimedCall(std::string what, std::function<int()> call)
        : m_what(std::move(what)), m_call(std::move(call)), m_thread([this] {
              DWORD start = ::GetTickCount();
              m_result = m_call();
              m_elapsed = ::GetTickCount() - start;
          }) {}

    const std::string& What() const { return m_what; }
    // Returns true iff the call ended within waitMs.
    bool Ended(DWORD waitMs) { return m_thread.Ended(waitMs); }
    int Result() const { return m_result; }
    DWORD Elapsed() const { return m_elapsed; }

  private:
    std::string m_what;
    std::function<int()> m_call;
    int m_result = 1;
    DWORD m_elapsed = 0;
    Win32Thread m_thread;  // last: started once the fields above exist
};

class CoreCrash : public LibraryThroughDll {
  protected:
    // Kills the simulator the hard way and waits for its end.
    void KillCore() {
        ASSERT_TRUE(::TerminateProcess(sim_.ProcessHandle(), 9));
        ASSERT_TRUE(sim_.WaitForExit(5000));
    }

    // Starts the core service again and reconnects the library.
    void Reconnect() {
        watchdog_.Step("reconnect");
        sim_.Stop();
        ASSERT_TRUE(StartSimulator());
        EXPECT_EQ(0, VQXRelease());
        EXPECT_EQ(0, VQXInitialize());
    }

    static int DeviceId() {
        unsigned char id[512];
        int length = sizeof(id);
        return VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, id, &length);
    }
    static int Status(int handle) {
        unsigned char status[64];
        int length = sizeof(status);
        return VQXGetStatus(handle, status, &length);
    }
    static int Send(int handle) {
        const unsigned char data[] = {1, 2, 3, 4};
        return VQXSend(handle, data, 4);
    }
    static int Receive(int handle, DWORD timeoutMs) {
        unsigned char buffer[64];
        int length = sizeof(buffer);
        return VQXReceive(handle, buffer, &length, timeoutMs);
    }
};

TEST_F(CoreCrash, KilledWithRequestsInFlightAndReceivesWaiting) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    // Answers that never come: the requests stay in flight until the kill.
    for (const char* f : {"MSG_SEND drop", "MSG_GET_STATUS drop", "MSG_GET_DEVICE_ID drop"})
        ASSERT_TRUE(sim_.SetFault(f));

    const DWORD timeout = RequestTimeout();
    const DWORD receiveTimeout = 2500;
    std::vector<std::unique_ptr<TimedCall>> calls;
    calls.emplace_back(new TimedCall("send 1", [handle] { return Send(handle); }));
    calls.emplace_back(new TimedCall("send 2", [handle] { return Send(handle); }));
    calls.emplace_back(new TimedCall("status", [handle] { return Status(handle); }));
    calls.emplace_back(new TimedCall("device ID", [] { return DeviceId(); }));
    calls.emplace_back(new TimedCall(
        "receive", [handle, receiveTimeout] { return Receive(handle, receiveTimeout); }));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_SEND, 2, 3000));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_GET_STATUS, 1, 3000));
    ASSERT_TRUE(sim_.WaitForRequests(MSG_GET_DEVICE_ID, 1, 3000));
    watchdog_.Step("kill with requests in flight");
    KillCore();

    for (auto& call : calls) {
        SCOPED_TRACE(call->What());
        ASSERT_TRUE(call->Ended(10000)) << "the call hangs";
        const bool isReceive = call->What() == "receive";
        EXPECT_EQ(isReceive ? QXER_TIMEOUT : QXER_COMMUNICATION, call->Result());
        const DWORD limit = isReceive ? receiveTimeout : timeout + kWatchdogSecond;
        EXPECT_LE(call->Elapsed(), limit + kSchedulingSlack);
        EXPECT_GE(call->Elapsed(), (isReceive ? receiveTimeout : timeout) - 50);
    }

    // With the core service gone, calls fail at once: its receivers are gone.
    watchdog_.Step("calls without a core service");
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"device ID", [] { return DeviceId(); }, QXER_COMMUNICATION},
        {"send", [handle] { return Send(handle); }, QXER_COMMUNICATION},
        {"status", [handle] { return Status(handle); }, QXER_COMMUNICATION},
        {"receive", [handle] { return Receive(handle, 0); }, QXER_TIMEOUT},
        {"cancel", [handle] { return VQXReceiveCancel(handle); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD start = ::GetTickCount();
        EXPECT_EQ(c.expected, c.call());
        EXPECT_LT(::GetTickCount() - start, kWatchdogSecond);
    }

    // A reconnect while it is away ends in time too. Its executable cannot
    // be started: the library must not find another core service to run.
    watchdog_.Step("reconnect without a core service");
    ASSERT_TRUE(
        registry_.SetString("SOFTWARE\\VARNO\\zIROVU\\vQXSvc", "Path", "C:\\nowhere\\no-core.exe"));
    ASSERT_TRUE(registry_.SetString("SOFTWARE\\VARNO\\zIROVU\\vQXSvc", "Service", ""));
    EXPECT_EQ(0, VQXRelease());
    DWORD start = ::GetTickCount();
    EXPECT_EQ(QXER_NOT_INITIALIZED, VQXInitialize());
    EXPECT_LT(::GetTickCount() - start, 10000u);
    EXPECT_EQ(QXER_NOT_INITIALIZED, DeviceId());

    Reconnect();
    EXPECT_EQ(QXER_HANDLE, VQXCloseChannel(handle)) << "the release closed every channel";
    ExpectLibraryWorks("after the core service came back");
}

TEST_F(CoreCrash, CrashInTheMiddleOfARequest) {
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    TimedCall receive("receive", [handle] { return Receive(handle, 0xFFFFFFFF); });
    ASSERT_TRUE(sim_.SetFault("MSG_GET_STATUS crash"));
    DWORD start = ::GetTickCount();
    EXPECT_EQ(QXER_COMMUNICATION, Status(handle));
    EXPECT_LE(::GetTickCount() - start, RequestTimeout() + kWatchdogSecond + kSchedulingSlack);
    DWORD exitCode = 0;
    ASSERT_TRUE(sim_.WaitForExit(5000, &exitCode)) << "the simulator crashed";

    // The receive that waits without limit still waits, and a cancel ends
    // it (repeated: a cancel reaches only a receive that waits already).
    EXPECT_FALSE(receive.Ended(0));
    for (int i = 0; i < 50 && !receive.Ended(0); ++i) {
        EXPECT_EQ(0, VQXReceiveCancel(handle));
        receive.Ended(100);
    }
    ASSERT_TRUE(receive.Ended(0));
    EXPECT_EQ(QXER_NO_DATA, receive.Result());

    Reconnect();
    ExpectLibraryWorks("after the crash");
    // Twice over: a second crash and a second recovery are no different.
    ASSERT_TRUE(sim_.SetFault("MSG_GET_DEVICE_ID crash"));
    EXPECT_EQ(QXER_COMMUNICATION, DeviceId());
    ASSERT_TRUE(sim_.WaitForExit(5000));
    Reconnect();
    ExpectLibraryWorks("after the second crash");
}

}  // namespace
}  // namespace zirovu::test
