// The frame of the fifteen exports, called through zIROVU.dll's import
// library like an application does: one BEGIN and one END line each (the END
// line with the result), the argument checks that come before the
// initialised check, the data dump of VQXSend, caller text shown literally,
// and one API object however many threads ask for it first.
//
// No core service is reachable: the "vQXSvc" key is removed for every case,
// so VQXInitialize fails at once. Holds the machine lock ("BasicApi", HKLM).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CComEndpoint.h"
#include "RegistryFixture.h"
#include "SvcCheck.h"
#include "TraceCapture.h"
#include "zIROVU.h"

namespace {

using zirovu::test::RegistrySettings;
using zirovu::test::TraceCapture;

// Calls the exports as an application would and checks their results together with the trace they
// write. A table of calls with their expected results and BEGIN lines drives the broad tests,
// while the later ones look at the data dump, literal names, the first build of the API object and
// many threads at once. The API object is built once per process, so the tests that count its
// construction need a process in which no export has yet built it. A small receiver takes the core
// service's place to show that an early release sends nothing.
class Frame : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no case runs while the key
    // is still there.
    void SetUp() override { ASSERT_TRUE(registry_.DeleteKey("SOFTWARE\\VARNO\\zIROVU\\vQXSvc")); }
    RegistrySettings registry_;
};

// The texts of the "exports" source written by one call.
std::vector<std::string> ExportLines(const std::function<int()>& call, int* result) {
    // The capture has to exist before the call, or the BEGIN line would be missed.
    TraceCapture trace;
    *result = call();
    // Keeping one source drops the lines that building the API object writes, so BEGIN stays first
    // and END last even on the very first call.
    return trace.TextsFrom("exports");
}

int CountPrefix(const std::vector<std::string>& texts, const std::string& prefix) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise; a text shorter than the prefix does not
    // match.
    for (const auto& t : texts) n += t.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// One call with the result and BEGIN line it must give before initialisation. The name also forms
// the END line, and several cases may share it.
struct ExportCase {
    const char* name;
    std::function<int()> call;
    int expected;
    std::string begin;  // the exact BEGIN line
};

// The table's calls capture nothing and run after the table is built, so their buffers need static
// storage. The buffer holds 256 bytes, the largest length any call here passes.
unsigned char g_buffer[256];
// Set inside each call that uses it, so no case depends on a length that an earlier call left
// behind.
int g_length;
// Two printable bytes, a zero and 0xFF: the dump must go by the length, not stop at the zero, and
// show the last two as dots.
const unsigned char kData[4] = {'a', 'b', 0x00, 0xFF};
// Its address appears in a BEGIN line, so it must be the same when the table is built and when the
// call runs.
const unsigned char kTrapSettings[QXTRAPPORT_SETTINGS_SIZE] = {0};
const unsigned long kOptionValue = 1024;

// Every export with well-formed arguments before VQXInitialize, and the
// argument checks that come first.
std::vector<ExportCase> PreInitCases() {
    char trapSettingsPointer[16];
    // The trace shows the address in upper-case hexadecimal without leading zeros, so 0x004A10C0
    // would appear as 4A10C0. The text is formed at run time because the address is not known
    // earlier.
    snprintf(trapSettingsPointer, sizeof(trapSettingsPointer), "%X",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(kTrapSettings)));
    // Wrong arguments give QXER_PARAMETER or QXER_HANDLE although the library is not initialised,
    // which shows that those checks come first. VQXRelease succeeds with 0 even then.
    // VQXInitialize stands last, so within one pass the other rows run before any attempt to
    // initialise.
    return {
        {"VQXRelease", [] { return VQXRelease(); }, 0, "BEGIN VQXRelease"},
        {"VQXGetDeviceID",
         [] {
             g_length = 16;
             return VQXGetDeviceID(1, "Printer", g_buffer, &g_length);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXGetDeviceID( type=1, pname=Printer, ... , buflen=16 )"},
        {"VQXGetDeviceID",
         [] {
             // The null name is refused only after the BEGIN line is written, where it appears as
             // (null).
             g_length = 16;
             return VQXGetDeviceID(1, nullptr, g_buffer, &g_length);
         },
         QXER_PARAMETER, "BEGIN VQXGetDeviceID( type=1, pname=(null), ... , buflen=16 )"},
        {"VQXGetAvailableChannel",
         [] {
             g_length = 64;
             return VQXGetAvailableChannel(0, "LPT1:", reinterpret_cast<QXCHANNELINFO*>(g_buffer),
                                           &g_length);
         },
         QXER_NOT_INITIALIZED,
         "BEGIN VQXGetAvailableChannel( type=0, pname=LPT1:, ... , buflen=64 )"},
        {"VQXOpenChannel", [] { return VQXOpenChannel(2, "Printer", 0x10002); },
         QXER_NOT_INITIALIZED, "BEGIN VQXOpenChannel( type=2, pname=Printer, channel=00010002 )"},
        {"VQXCloseChannel", [] { return VQXCloseChannel(5); }, QXER_NOT_INITIALIZED,
         "BEGIN VQXCloseChannel( handle=5 )"},
        {"VQXSend", [] { return VQXSend(3, kData, sizeof(kData)); }, QXER_NOT_INITIALIZED,
         "BEGIN VQXSend( handle=3 )"},
        {"VQXSend", [] { return VQXSend(3, nullptr, 4); }, QXER_PARAMETER,
         "BEGIN VQXSend( handle=3 )"},
        {"VQXSend", [] { return VQXSend(3, kData, 0); }, QXER_PARAMETER,
         "BEGIN VQXSend( handle=3 )"},
        {"VQXReceive",
         [] {
             g_length = 256;
             return VQXReceive(4, g_buffer, &g_length, 10);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXReceive( handle=4, ... ,timeout=10 )"},
        {"VQXGetStatus",
         [] {
             g_length = 256;
             return VQXGetStatus(6, g_buffer, &g_length);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXGetStatus( handle=6, ... )"},
        {"VQXReceiveCancel", [] { return VQXReceiveCancel(7); }, QXER_NOT_INITIALIZED,
         "BEGIN VQXReceiveCancel( handle=7 )"},
        {"VQXSetOption", [] { return VQXSetOption(8, QXOPT_VALUE1, &kOptionValue); },
         QXER_NOT_INITIALIZED, "BEGIN VQXSetOption( handle=8, cmd=1, ... )"},
        {"VQXGetOption",
         [] {
             g_length = 4;
             return VQXGetOption(9, QXOPT_VALUE2, g_buffer, &g_length);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXGetOption( handle=9, cmd=2, ... )"},
        {"VQXSetTrapPort", [] { return VQXSetTrapPort(10, 101, kTrapSettings); },
         QXER_NOT_INITIALIZED,
         std::string("BEGIN VQXSetTrapPort( Handle=10, Trap Type=101, SetTrap data=") +
             trapSettingsPointer + " )"},
        {"VQXGetTrapPort",
         [] {
             g_length = 97;
             return VQXGetTrapPort(11, g_buffer, &g_length);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXGetTrapPort( Handle=11 Buffer length=97 )"},
        {"VQXGetTrapData",
         [] {
             // Handle 0 is refused before the initialised check; the next case passes handle 12
             // and gets as far as that check.
             g_length = 256;
             return VQXGetTrapData(0, 102, g_buffer, &g_length);
         },
         QXER_HANDLE, "BEGIN VQXGetTrapData( Handle=0, Trap Type=102 )"},
        {"VQXGetTrapData",
         [] {
             g_length = 256;
             return VQXGetTrapData(12, 103, g_buffer, &g_length);
         },
         QXER_NOT_INITIALIZED, "BEGIN VQXGetTrapData( Handle=12, Trap Type=103 )"},
        {"VQXInitialize", [] { return VQXInitialize(); }, QXER_NOT_INITIALIZED,
         "BEGIN VQXInitialize"},
    };
}

TEST_F(Frame, EveryExportWritesOneBeginAndOneEndLineWithItsResult) {
    std::set<std::string> covered;
    for (const auto& c : PreInitCases()) {
        SCOPED_TRACE(c.begin);
        int result = 0;
        auto lines = ExportLines(c.call, &result);
        EXPECT_EQ(result, c.expected);
        // Built from the actual result, so a wrong result fails its own comparison above without
        // also failing this one.
        const std::string end = std::string("END ") + c.name + " = " + std::to_string(result);
        EXPECT_EQ(CountPrefix(lines, "BEGIN "), 1);
        EXPECT_EQ(CountPrefix(lines, "END "), 1);
        // Guards front() and back() against an empty list. Only the first and last lines are
        // compared exactly, because VQXSend writes its dump between them.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), c.begin);
        EXPECT_EQ(lines.back(), end);
        covered.insert(c.name);
    }
    // The 19 rows cover 15 different names; the set drops the repeats, so an export removed from
    // the table is noticed.
    EXPECT_EQ(covered.size(), 15u);
}

TEST_F(Frame, WithoutAnApiObjectEveryExportFailsCleanlyWithItsFrame) {
    // An object of another type under the name makes the creation mutex
    // impossible, so the API object cannot be obtained.
    HANDLE blocker = ::CreateEventA(nullptr, TRUE, FALSE, "BasicApi");
    // Windows returns null here if the name already belongs to an object of another type, such as
    // a mutex left by an earlier API object.
    ASSERT_NE(blocker, nullptr);
    // An event that already existed would be opened successfully and show only in the last error,
    // which must be read before another call changes it.
    ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "BasicApi exists already";
    // Spans the whole loop, while ExportLines makes a capture of its own for each call.
    TraceCapture all;
    for (const auto& c : PreInitCases()) {
        SCOPED_TRACE(c.begin);
        int result = 0;
        auto lines = ExportLines(c.call, &result);
        // The table's own expected results do not apply here: without an object even the rows with
        // wrong arguments return QXER_NOT_INITIALIZED, so the object is fetched before the
        // arguments are checked.
        const int expected = std::string(c.name) == "VQXRelease" ? 0 : QXER_NOT_INITIALIZED;
        EXPECT_EQ(result, expected);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front(), c.begin);
        EXPECT_EQ(lines.back(), std::string("END ") + c.name + " = " + std::to_string(expected));
    }
    // Holds only if no earlier call in this process built the object, since an existing one is
    // used without the mutex.
    EXPECT_EQ(all.Count("in RUVazav(BasicApi)"), 0);
    ::CloseHandle(blocker);

    // Nothing was published: the next call builds the object after all.
    all.Mark();
    EXPECT_EQ(VQXCloseChannel(5), QXER_NOT_INITIALIZED);
    EXPECT_EQ(all.Count("in RUVazav(BasicApi)"), 1);
}

TEST_F(Frame, InitializeWithoutACoreServiceFailsAndLeavesTheLibraryUninitialised) {
    EXPECT_EQ(VQXInitialize(), QXER_NOT_INITIALIZED);
    // The second attempt shows that a failed one leaves nothing behind that would let the next
    // succeed.
    EXPECT_EQ(VQXInitialize(), QXER_NOT_INITIALIZED);
    EXPECT_EQ(VQXCloseChannel(5), QXER_NOT_INITIALIZED);
    // Started after the failed calls, so it holds only what VQXRelease writes. Release after a
    // failed initialisation must skip the freeing of resources.
    TraceCapture trace;
    EXPECT_EQ(VQXRelease(), 0);
    EXPECT_FALSE(trace.Contains("ReleaseAPIResources"));
}

// A stand-in receiver "CoreService" that counts what reaches it.
class CountingCoreReceiver {
  public:
    CountingCoreReceiver() {
        // Created before the endpoint, because OnPacket may signal it as soon as the endpoint
        // exists. It resets itself, so each successful wait uses up one signal.
        m_arrived = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The object's own pointer comes back to OnPacket as its last argument, so the receiver
        // must stay at the same address while the endpoint is open.
        m_rc = m_endpoint.CreateEndpoint("CoreService", 4096, zirovu::NAME_SHARED, &OnPacket, this);
    }
    ~CountingCoreReceiver() {
        // The endpoint goes first, because OnPacket signals the event, whose handle must stay open
        // while packets can arrive.
        m_endpoint.CloseEndpoint();
        ::CloseHandle(m_arrived);
    }
    bool Created() const { return m_rc == 0; }
    // Returns true iff a packet arrives within timeoutMs.
    bool WaitForPacket(DWORD timeoutMs) {
        // Two packets that arrive before a wait leave only one signal; Count gives the exact
        // number.
        return ::WaitForSingleObject(m_arrived, timeoutMs) == WAIT_OBJECT_0;
    }
    LONG Count() const { return m_count; }

  private:
    static int32_t OnPacket(int32_t kind, void*, void* self) {
        // The callback is static, so it gets its object through the pointer handed over in the
        // constructor.
        auto* me = static_cast<CountingCoreReceiver*>(self);
        // Other kinds of notification are neither counted nor signalled.
        if (kind == zirovu::HANDLER_RECEIVED) {
            ::InterlockedIncrement(&me->m_count);
            ::SetEvent(me->m_arrived);
        }
        return 0;  // the endpoint frees the packet
    }
    zirovu::CComEndpoint m_endpoint;
    HANDLE m_arrived = nullptr;
    // Raised by the callback and read by the test thread, hence the interlocked increment.
    volatile LONG m_count = 0;
    int32_t m_rc = -1;
};

TEST_F(Frame, ReleaseBeforeInitializeSendsNothingToTheCoreService) {
    // The receiver must be up before the first release, or a packet sent by it would find no one
    // and go unnoticed.
    CountingCoreReceiver core;
    ASSERT_TRUE(core.Created());
    TraceCapture trace;
    EXPECT_EQ(VQXRelease(), 0);
    EXPECT_EQ(VQXRelease(), 0);
    EXPECT_FALSE(trace.Contains("ReleaseAPIResources"));
    EXPECT_FALSE(trace.Contains("APIRelease"));
    // The library's send thread delivers within milliseconds; give it ample
    // time to show a packet that should not be there.
    EXPECT_FALSE(core.WaitForPacket(300));
    EXPECT_EQ(core.Count(), 0);

    // The receiver does take packets: one sent by another endpoint arrives.
    zirovu::CComEndpoint other;
    // Without this second sender, a receiver that never works would pass the checks above as well.
    ASSERT_EQ(other.CreateEndpoint(
                  "FrameTestSender", 1024, zirovu::NAME_SHARED,
                  [](int32_t, void*, void*) { return 0; }, nullptr),
              0);
    const uint8_t probe[4] = {1, 2, 3, 4};
    ASSERT_EQ(other.Send(1, 0, "CoreService", probe, sizeof(probe)), 0);
    // The wait ends as soon as the packet arrives; 5000 ms is only the limit for a slow machine.
    EXPECT_TRUE(core.WaitForPacket(5000));
    // Exactly 1 also shows that nothing from the two releases came in late.
    EXPECT_EQ(core.Count(), 1);
    other.CloseEndpoint();
}

TEST_F(Frame, SendDumpsItsDataBeforeTheCallAndNothingWithoutData) {
    int result = 0;
    auto lines = ExportLines([] { return VQXSend(3, kData, sizeof(kData)); }, &result);
    // A dump row has room for 16 bytes of 3 characters each. Four are used, so 12 * 3 = 36 spaces
    // fill the row and one more stands before the bar. The dump comes between BEGIN and END
    // although the call fails with -13, the value of QXER_NOT_INITIALIZED.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "BEGIN VQXSend( handle=3 )", "DUMP 4 bytes",
                         "  0000: 61 62 00 FF " + std::string(12 * 3 + 1, ' ') + "|ab..|",
                         "END VQXSend = -13"}));

    // The pointer is good here, so the length alone must prevent the dump; the call further down
    // does the reverse with a null pointer and length 16.
    for (int length : {0, -1}) {
        lines = ExportLines([length] { return VQXSend(3, kData, length); }, &result);
        EXPECT_EQ(result, QXER_PARAMETER);
        EXPECT_EQ(CountPrefix(lines, "DUMP"), 0) << length;
    }
    lines = ExportLines([] { return VQXSend(3, nullptr, 16); }, &result);
    EXPECT_EQ(result, QXER_PARAMETER);
    EXPECT_EQ(CountPrefix(lines, "DUMP"), 0);
}

TEST_F(Frame, PrinterNameWithFormatCharactersIsShownLiterally) {
    // Used as a format string, this name would make %s and %n fetch arguments that were never
    // passed, so it may only ever be printed as an argument.
    const char* name = "Pr%s%n%x%d";
    int result = 0;
    auto lines = ExportLines([name] { return VQXOpenChannel(1, name, 1); }, &result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "BEGIN VQXOpenChannel( type=1, pname=Pr%s%n%x%d, channel=00000001 )");

    lines = ExportLines(
        [name] {
            g_length = 8;
            return VQXGetDeviceID(1, name, g_buffer, &g_length);
        },
        &result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "BEGIN VQXGetDeviceID( type=1, pname=Pr%s%n%x%d, ... , buflen=8 )");
    lines = ExportLines(
        [name] {
            // Set inside the lambda, because the BEGIN line prints this length as buflen=8.
            g_length = 8;
            return VQXGetAvailableChannel(1, name, reinterpret_cast<QXCHANNELINFO*>(g_buffer),
                                          &g_length);
        },
        &result);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              "BEGIN VQXGetAvailableChannel( type=1, pname=Pr%s%n%x%d, ... , buflen=8 )");
}

TEST_F(Frame, FirstCallBuildsTheApiObjectWithItsConfigurationAfterTheBeginLine) {
    // Removes the main settings as well, so the lines below must show the built-in defaults.
    ASSERT_TRUE(registry_.DeleteKey("SOFTWARE\\VARNO\\zIROVU"));
    TraceCapture trace;
    EXPECT_EQ(VQXRelease(), 0);
    auto texts = trace.Texts();
    ASSERT_FALSE(texts.empty());
    // The BEGIN line precedes the constructor's lines, so a trace shows which call caused the
    // object to be built.
    EXPECT_EQ(texts.front(), "BEGIN VQXRelease");
    EXPECT_EQ(trace.TextsFrom("RUVazav"), std::vector<std::string>{"in RUVazav(BasicApi)"});
    EXPECT_EQ(
        trace.TextsFrom("CClientDll"),
        (std::vector<std::string>{
            "in CClientDll RequestTimeoutShort=10000", "in CClientDll RequestTimeoutLong=60000",
            "in CClientDll InitRetryTimeout=30", "in CClientDll CoreStartTimeout=20",
            "in CClientDll CoreBootableTimeout=20", "in CClientDll CoreAutoStartRange=300",
            "in ClientDll m_nMaxTrapCount=10000", "in ClientDll m_nMaxTrapTime=60000"}));
    EXPECT_EQ(texts.back(), "END VQXRelease = 0");

    // Built once: later calls go straight to the object.
    trace.Mark();
    // Only lines written after the mark count, so any constructor or configuration line here would
    // mean a second build.
    EXPECT_EQ(VQXRelease(), 0);
    EXPECT_TRUE(trace.TextsFrom("RUVazav").empty());
    EXPECT_TRUE(trace.TextsFrom("CClientDll").empty());
}

TEST_F(Frame, ManyThreadsCallingFirstShareOneApiObject) {
    constexpr int kThreads = 12;
    TraceCapture trace;
    // A manual-reset event stays signalled, so a single SetEvent releases all 12 threads at nearly
    // the same moment.
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    // The start value -1 is neither of the expected results, so a thread that stored nothing is
    // noticed.
    std::vector<int> results(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, go, &results] {
            ::WaitForSingleObject(go, INFINITE);
            // Each thread writes only its own element and the results are read after the joins, so
            // no lock is needed. Odd threads close handles 2, 4 and so on up to 12.
            results[i] = (i % 2 == 0) ? VQXRelease() : VQXCloseChannel(i + 1);
        });
    }
    ::SetEvent(go);
    for (auto& t : threads) t.join();
    ::CloseHandle(go);

    EXPECT_EQ(trace.Count("in RUVazav(BasicApi)"), 1);
    EXPECT_EQ(trace.CountPrefix("in CClientDll RequestTimeoutShort="), 1);
    // Lines of different threads may interleave, so only their numbers are checked: 12 BEGIN and
    // 12 END.
    EXPECT_EQ(trace.CountPrefix("BEGIN "), kThreads);
    EXPECT_EQ(trace.CountPrefix("END "), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], i % 2 == 0 ? 0 : QXER_NOT_INITIALIZED) << i;
    }
}

}  // namespace
