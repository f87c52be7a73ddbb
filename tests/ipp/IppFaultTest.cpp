// The IPP backend against printers that fail: refused connections, servers
// that accept and never answer, answer slowly or trickle, and malformed
// HTTP and IPP answers. Each gives its result within the time-out, exactly
// once; Stop ends pending calls at once with kStopped; a dead printer does
// not hold up a healthy one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FaultPeer.h"
#include "IppBackendFixture.h"
#include "core/backends/ipp/HttpTransport.h"
#include "core/formats/StatusBlock.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp::test {
namespace {

using core::BackendResult;
using Clock = std::chrono::steady_clock;
using B = FaultPeer::Behaviour;

// Whole milliseconds on the steady clock, so a change of the system time cannot disturb the limits
// checked below.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs one device-ID request per fault, with a new peer and a new backend each time, so that no
// error text or connection carries over from one case to the next. A failed request must leave no
// bytes and must show up in Describe() as the last error.
TEST(IppFaults, EachFaultGivesItsResultWithinTheTimeOut) {
    struct Case {
        const char* what;
        B behaviour;
        unsigned delayMs;
        BackendResult expected;
    } cases[] = {
        {"accepts, never answers", B::kSilent, 0, BackendResult::kTimedOut},
        {"answers after 3 s", B::kSlow, 3000, BackendResult::kTimedOut},
        {"answers after 100 ms", B::kSlow, 100, BackendResult::kOk},
        {"one byte every 50 ms", B::kTrickle, 50, BackendResult::kTimedOut},
        {"no HTTP", B::kGarbageHttp, 0, BackendResult::kProtocolError},
        {"HTTP 500", B::kHttpError, 0, BackendResult::kProtocolError},
        {"not IPP", B::kBadIpp, 0, BackendResult::kProtocolError},
        {"IPP cut short", B::kTruncatedIpp, 0, BackendResult::kProtocolError},
        {"body over the limit", B::kHugeBody, 0, BackendResult::kProtocolError},
        {"closes at once", B::kCloseAtOnce, 0, BackendResult::kProtocolError},
        {"answers another request-id", B::kOtherRequestId, 0, BackendResult::kProtocolError},
    };
    // Lies between the two kSlow delays, so 100 ms succeeds and 3000 ms times out. The trickle
    // fails too: its HTTP head alone is about 90 bytes, over 4 s at 50 ms a byte, so bytes that
    // keep arriving must not extend the time-out.
    const unsigned timeoutMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultPeer peer(c.behaviour, c.delayMs);
        auto backend = MakeBackend(peer.Uri());
        RecordingEvents events;
        backend->Start(&events);
        Completion done;
        const auto start = Clock::now();
        backend->GetDeviceId(timeoutMs, done.Callback());
        // Waits up to 3 s, longer than the 2 s allowed below, so that a somewhat late result is
        // reported with its measured time instead of ending the test here.
        ASSERT_TRUE(done.Wait(timeoutMs + 2000));
        // The contract: no later than the time-out plus a small margin.
        EXPECT_LE(MsSince(start), timeoutMs + 1000);
        EXPECT_EQ(c.expected, done.Result()) << core::BackendResultName(done.Result());
        if (c.expected == BackendResult::kOk) {
            EXPECT_EQ("MFG:Fault;MDL:Peer;", done.Text());
        } else {
            EXPECT_TRUE(done.Bytes().empty());
            EXPECT_NE(std::string::npos, backend->Describe().find("last error"))
                << backend->Describe();
        }
        // Stop comes before the count, so that a second callback caused by stopping would be seen
        // as well.
        backend->Stop();
        EXPECT_EQ(1, done.Calls());
    }
}

// The time-out in force is the smaller of the entry's and the caller's: 800 against 20000 gives
// 800, 3000 against 1000 gives 1000. A caller's 0 means no limit of its own, not an immediate
// time-out, so 1500 against 0 gives 1500.
TEST(IppFaults, EachRequestKeepsThePrintersTimeOutWithinTheCallers) {
    struct Case {
        const char* what;
        const char* option;  // the entry's "timeout", or null for its default
        uint32_t callerMs;   // 0: the caller gives none
        unsigned expectedMs;
    } cases[] = {
        {"the printer's 800 ms within the caller's 20 s", "800", 20000, 800},
        {"the caller's 1 s within the printer's 3 s", "3000", 1000, 1000},
        {"the default 5 s within the caller's 30 s", nullptr, 30000, 5000},
        {"the printer's 1.5 s when the caller gives none", "1500", 0, 1500},
    };
    // One silent peer serves all cases, because it parks each connection and goes on accepting.
    FaultPeer silent(B::kSilent);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> options;
        if (c.option) options["timeout"] = c.option;
        auto backend = MakeBackend(silent.Uri(), options);
        RecordingEvents events;
        backend->Start(&events);
        Completion id, status;
        const auto start = Clock::now();
        // Both requests run at the same time under the same time-out. That is why the status needs
        // at most one more second once the device ID has ended.
        backend->GetDeviceId(c.callerMs, id.Callback());
        backend->GetStatus(kStatusChannel, c.callerMs, status.Callback());
        ASSERT_TRUE(id.Wait(c.expectedMs + 2000));
        ASSERT_TRUE(status.Wait(1000));
        EXPECT_EQ(BackendResult::kTimedOut, id.Result());
        formats::PrinterStatus s;
        const std::vector<uint8_t> block = status.Bytes();
        // The two calls report the same failure differently: GetDeviceId ends with kTimedOut,
        // while GetStatus succeeds and delivers a status block that says the printer was not
        // reached.
        ASSERT_EQ(BackendResult::kOk, status.Result());
        ASSERT_TRUE(formats::DecodeStatus(block.data(), block.size(), &s));
        EXPECT_EQ(static_cast<uint32_t>(QXSTATE_UNREACHABLE), s.state);
        EXPECT_EQ(0u, s.message.find("not reached: timed out")) << s.message;
        // Loosely: the time is measured in bench/ and reported, not held here.
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(id.At() - start).count();
        std::printf("%s: %lld ms\n", c.what, ms);
        // The time is taken from id.At(), so the wait for the status does not count. For 800 ms
        // the window is 720 to 1800 ms. For the caller's 1 s it ends at 2000 ms, below the
        // printer's 3 s, so using the wrong one of the two limits fails.
        EXPECT_GE(ms, c.expectedMs * 9 / 10);
        EXPECT_LE(ms, c.expectedMs + 1000);
        EXPECT_NE(std::string::npos, backend->Describe().find("last error timed out"))
            << backend->Describe();
        backend->Stop();
    }
}

// The connection count of a second peer shows whether a redirect was followed. The refused cases
// cover another port, another host name, an explicit "false" and a path on the same server; only
// the entry with followRedirects "true" may reach the second peer.
TEST(IppFaults, RedirectsAreRefusedUnlessTheEntryAllowsThem) {
    FaultPeer elsewhere(B::kSlow, 0);  // what the redirect points at
    const std::string port = std::to_string(elsewhere.Port());
    struct Case {
        const char* what;
        unsigned httpStatus;
        std::string location;
        const char* followRedirects;  // the entry's option, or null
        BackendResult expected;
    } cases[] = {
        {"307 to another port", 307, "http://127.0.0.1:" + port + "/ipp/print", nullptr,
         BackendResult::kProtocolError},
        {"302 to another host name", 302, "http://localhost:" + port + "/ipp/print", nullptr,
         BackendResult::kProtocolError},
        {"308, redirects off by name", 308, "http://127.0.0.1:" + port + "/other", "false",
         BackendResult::kProtocolError},
        {"301 to the same server's other path", 301, "/ipp/other", nullptr,
         BackendResult::kProtocolError},
        {"307 to another port, allowed", 307, "http://127.0.0.1:" + port + "/ipp/print", "true",
         BackendResult::kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For kRedirect the delay argument carries the HTTP status, so 307 here is a status code
        // and not a pause.
        FaultPeer redirecting(B::kRedirect, c.httpStatus, c.location);
        std::map<std::string, std::string> options;
        if (c.followRedirects) options["followRedirects"] = c.followRedirects;
        // Read anew for each case, since the second peer and its count live through the whole
        // loop.
        const unsigned before = elsewhere.Connections();
        auto backend = MakeBackend(redirecting.Uri(), options);
        RecordingEvents events;
        backend->Start(&events);
        Completion done;
        backend->GetDeviceId(3000, done.Callback());
        ASSERT_TRUE(done.Wait(5000));
        EXPECT_EQ(c.expected, done.Result()) << core::BackendResultName(done.Result());
        if (c.expected == BackendResult::kOk) {
            EXPECT_EQ("MFG:Fault;MDL:Peer;", done.Text());
            EXPECT_EQ(before + 1, elsewhere.Connections());
        } else {
            // Nothing went to where the printer pointed, and the status
            // report says why.
            EXPECT_EQ(before, elsewhere.Connections());
            EXPECT_NE(std::string::npos, backend->Describe().find("redirect refused"))
                << backend->Describe();
        }
        backend->Stop();
    }
}

// A refused connection must give kUnreachable, not kTimedOut, and the status message must name
// that cause. The status block is also checked for its source, reason and keyword, and the trap
// port must come to the same state through polling.
TEST(IppFaults, RefusedConnectionIsUnreachable) {
    auto backend =
        MakeBackend("ipp://127.0.0.1:" + std::to_string(FaultPeer::ClosedPort()) + "/ipp/print");
    RecordingEvents events;
    backend->Start(&events);
    Completion id, status;
    backend->GetDeviceId(2000, id.Callback());
    backend->GetStatus(kStatusChannel, 2000, status.Callback());
    ASSERT_TRUE(id.Wait(2500));
    ASSERT_TRUE(status.Wait(2500));
    EXPECT_EQ(BackendResult::kUnreachable, id.Result());
    // The status of a printer not reached is its unreachable block.
    ASSERT_EQ(BackendResult::kOk, status.Result());
    formats::PrinterStatus s;
    const std::vector<uint8_t> block = status.Bytes();
    ASSERT_TRUE(formats::DecodeStatus(block.data(), block.size(), &s));
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_UNREACHABLE), s.state);
    EXPECT_EQ(static_cast<uint32_t>(QXSOURCE_IPP), s.source);
    EXPECT_EQ(QXREASON_OFFLINE, s.reasons);
    EXPECT_EQ(std::vector<std::string>{"offline-error"}, s.reasonKeywords);
    EXPECT_EQ(0u, s.message.find("not reached: unreachable")) << s.message;

    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.pollIntervalMs = 100;
    backend->SetTrapInterest(interest);
    // Polls for up to 100 x 20 ms = 2 s, about twenty poll intervals, and leaves as soon as the
    // state is reached. The check after the loop fails if it never was.
    for (int i = 0; i < 100 && backend->TrapPort(101).state != QXTRAPPORT_STATE_UNREACHABLE; ++i)
        Sleep(20);
    EXPECT_EQ(static_cast<uint32_t>(QXTRAPPORT_STATE_UNREACHABLE), backend->TrapPort(101).state);
    backend->Stop();
}

TEST(IppFaults, StopEndsPendingCallsAtOnceAndThenNothingRuns) {
    FaultPeer silent(B::kSilent);
    // With 20 s for both the entry and the callers, no time-out can fall within this test, so only
    // Stop can end the calls.
    auto backend = MakeBackend(silent.Uri(), {{"timeout", "20000"}});
    RecordingEvents events;
    backend->Start(&events);
    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.pollIntervalMs = 100;
    backend->SetTrapInterest(interest);  // a trap request hangs too
    Completion a, b;
    backend->GetDeviceId(20000, a.Callback());
    backend->GetStatus(kStatusChannel, 20000, b.Callback());
    // Leaves time for the requests to be under way and for the 100 ms trap poll to begin, so that
    // Stop meets open work.
    Sleep(300);
    EXPECT_FALSE(a.Done());
    const auto start = Clock::now();
    backend->Stop();
    EXPECT_LE(MsSince(start), 1000);
    // Checked without waiting: the callbacks must have run by the time Stop returns.
    ASSERT_TRUE(a.Done());
    ASSERT_TRUE(b.Done());
    EXPECT_EQ(BackendResult::kStopped, a.Result());
    EXPECT_EQ(BackendResult::kStopped, b.Result());
    // After Stop: refused at once, and nothing more.
    Completion late;
    backend->GetDeviceId(1000, late.Callback());
    EXPECT_TRUE(late.Done());
    EXPECT_EQ(BackendResult::kStopped, late.Result());
    // Gives a stray second callback time to arrive before the calls are counted.
    Sleep(300);
    EXPECT_EQ(1, a.Calls());
    EXPECT_EQ(1, b.Calls());
}

// maxRequests counts device-ID and status calls together: three device-ID calls use up the 3
// places, and the status call is refused with kLimit inside the call itself. The refusal must
// leave the three open calls as they are until Stop ends them.
TEST(IppFaults, CallsToAPrinterThatDoesNotAnswerAreLimited) {
    FaultPeer silent(B::kSilent);
    auto backend = MakeBackend(silent.Uri(), {{"maxRequests", "3"}});
    RecordingEvents events;
    backend->Start(&events);
    Completion open[3], refused;
    for (Completion& c : open) backend->GetDeviceId(10000, c.Callback());
    backend->GetStatus(kStatusChannel, 10000, refused.Callback());
    ASSERT_TRUE(refused.Done());  // at once, not at the time-out
    EXPECT_EQ(BackendResult::kLimit, refused.Result());
    for (Completion& c : open) EXPECT_FALSE(c.Done());
    backend->Stop();
    for (Completion& c : open) EXPECT_EQ(BackendResult::kStopped, c.Result());
}

TEST(IppFaults, CallsOfAllPrintersTogetherAreBoundedButAPrinterWithNoneOpenGetsOne) {
    HttpTransport& transport = HttpTransport::Instance();
    // The transport is one object for the whole process, so the test first makes sure that the
    // bound has its default value, and sets it back at the end for the tests that follow.
    ASSERT_EQ(HttpTransport::kDefaultMaxAdmitted, transport.MaxAdmitted());
    transport.SetMaxAdmitted(6);
    FaultPeer silent(B::kSilent);
    FaultPeer healthy(B::kSlow, 0);
    RecordingEvents events;
    // Three printers that never answer, each allowed four calls of its own:
    // A takes four places, B the last two, C one beyond the bound (it had
    // none open); the others are refused at once.
    struct Printer {
        const char* name;
        int calls;
        int admitted;
    } printers[] = {{"A", 4, 4}, {"B", 4, 2}, {"C", 2, 1}};
    std::vector<std::unique_ptr<core::PrinterBackend>> dead;
    std::vector<std::unique_ptr<Completion>> calls;
    for (const Printer& p : printers) {
        SCOPED_TRACE(p.name);
        dead.push_back(MakeBackend(silent.Uri(), {{"maxRequests", "4"}}));
        dead.back()->Start(&events);
        for (int i = 0; i < p.calls; ++i) {
            // Held by pointer so that a pending Completion keeps its address while the vector
            // grows.
            calls.push_back(std::make_unique<Completion>());
            dead.back()->GetDeviceId(10000, calls.back()->Callback());
            if (i < p.admitted) {
                EXPECT_FALSE(calls.back()->Done()) << "call " << i;
            } else {
                ASSERT_TRUE(calls.back()->Done()) << "call " << i;
                EXPECT_EQ(BackendResult::kLimit, calls.back()->Result());
            }
        }
    }
    // 4 + 2 + 1 = 7, one above the bound of 6, because C's first call is let in with none open.
    // C's second call is refused, as C then has one open. B, at index 1, had 4 - 2 = 2 refusals.
    EXPECT_EQ(7u, transport.Admitted());
    EXPECT_NE(std::string::npos, dead[1]->Describe().find("2 refused at the core's bound of 6"))
        << dead[1]->Describe();
    // A printer that answers, with nothing open, is served at the bound.
    auto good = MakeBackend(healthy.Uri());
    good->Start(&events);
    // Each call is waited for before the next, so the printer has none open whenever it asks.
    // Calls made at the same time would be held to the bound, which is already passed here.
    for (int i = 0; i < 3; ++i) {
        Completion c;
        good->GetDeviceId(4000, c.Callback());
        ASSERT_TRUE(c.Wait(3000));
        EXPECT_EQ(BackendResult::kOk, c.Result());
    }
    good->Stop();
    // Every place comes back when its call ends.
    for (auto& d : dead) d->Stop();
    // Checked directly after Stop, so the places must be free again by the time Stop returns.
    EXPECT_EQ(0u, transport.Admitted());
    transport.SetMaxAdmitted(HttpTransport::kDefaultMaxAdmitted);
}

// Opens 24 x 2 = 48 calls that hang, then sends ten requests one after another to a printer that
// answers. The 48 must all be admitted under the default limits, because a refused call would be
// done at once and fail the check that they are still open.
TEST(IppFaults, DeadPrintersDoNotHoldUpAHealthyOne) {
    FaultPeer silent(B::kSilent);
    FaultPeer healthy(B::kSlow, 0);
    std::vector<std::unique_ptr<core::PrinterBackend>> dead;
    std::vector<std::unique_ptr<Completion>> pending;
    RecordingEvents events;
    for (int i = 0; i < 24; ++i) {
        dead.push_back(MakeBackend(silent.Uri()));
        dead.back()->Start(&events);
        for (int j = 0; j < 2; ++j) {
            pending.push_back(std::make_unique<Completion>());
            dead.back()->GetDeviceId(4000, pending.back()->Callback());
        }
    }
    auto good = MakeBackend(healthy.Uri());
    good->Start(&events);
    // All ten answers have to arrive within the 4 s time-out of the hanging calls, or the first of
    // those would end before the check below.
    for (int i = 0; i < 10; ++i) {
        Completion c;
        good->GetDeviceId(4000, c.Callback());
        ASSERT_TRUE(c.Wait(3000));
        EXPECT_EQ(BackendResult::kOk, c.Result());
    }
    // All answered while every call to the dead printers was still open.
    for (const auto& p : pending) EXPECT_FALSE(p->Done());
    good->Stop();
    for (auto& d : dead) d->Stop();
    for (const auto& p : pending) EXPECT_EQ(BackendResult::kStopped, p->Result());
}

TEST(IppFaults, BadUrisAreRefusedByTheFactory) {
    core::BackendFactory factory;
    RegisterIppBackend(factory);
    // In turn: no host, a port above 65535, and a port without a host. Create must return null and
    // also fill in the error text.
    for (const char* uri : {"ipp://", "ipp://h:99999/x", "ipp://:631/x"}) {
        core::BackendSettings s;
        s.uri = uri;
        std::string error;
        EXPECT_EQ(nullptr, factory.Create(s, &error)) << uri;
        EXPECT_FALSE(error.empty());
    }
    // Shows that the ipp scheme is registered, so the refusals above come from the URIs themselves
    // and not from an unknown scheme.
    EXPECT_TRUE(factory.HasScheme("ipp://10.0.0.5/ipp/print"));
}

}  // namespace
}  // namespace zirovu::ipp::test
