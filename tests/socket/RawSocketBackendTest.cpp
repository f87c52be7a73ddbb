// RawSocketBackend against the TCP peer of scripts/peers/pjl_printer.py:
// bytes both ways, one connection per stream, PJL status and unsolicited
// status, and the ways a connection fails.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BackendProbe.h"
#include "NetPeers.h"
#include "core/backends/socket/RawSocketBackend.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"

namespace zirovu::sock {
namespace {

using core::BackendResult;
using test::BackendProbe;

// Drives a raw TCP backend against small local peers, each of which plays one kind of printer.
// Make starts a backend on a peer's port and registers the shared probe as its listener; a test
// then sends on numbered streams and reads results, echoed bytes, stream ends and traps back from
// that probe. Arrived adds the peer's own view, through the files it writes. A stream that has
// failed stays failed until CloseStream, and several tests depend on that order.
class RawSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_peers.Load(&error)) << error;
    }
    void TearDown() override {
        // Backends hold a pointer to m_probe, so they are stopped here, before the fixture's
        // members are destroyed.
        for (auto& b : m_backends) b->Stop();
    }
    core::PrinterBackend& Make(const std::string& peer,
                               std::map<std::string, std::string> options = {}) {
        core::BackendSettings s;
        s.uri = "socket://127.0.0.1:" + std::to_string(m_peers.Port(peer));
        s.options = std::move(options);
        std::string error;
        auto b = RawSocketBackend::Create(s, &error);
        EXPECT_TRUE(b) << error;
        b->Start(&m_probe);
        // Each backend lives on the heap, so references returned earlier stay valid when this
        // vector grows and one test can start several.
        m_backends.push_back(std::move(b));
        return *m_backends.back();
    }
    // The echo peer's file for the connection whose bytes start with `tag`.
    std::string Arrived(const std::string& tag, size_t size) {
        // Polls for about five seconds (50 rounds of 100 ms), because the peer may still be
        // writing its file. Longer files are returned too, so surplus bytes fail the caller's
        // comparison; on time-out the empty string does.
        for (int i = 0; i < 50; ++i) {
            for (const std::string& name : m_peers.FilesStartingWith("echo-")) {
                std::string bytes;
                if (m_peers.ReadFile(name, &bytes) && bytes.compare(0, tag.size(), tag) == 0 &&
                    bytes.size() >= size)
                    return bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    test::NetPeers m_peers;
    BackendProbe m_probe;
    std::vector<std::unique_ptr<core::PrinterBackend>> m_backends;
};

std::string Binary(const std::string& tag, size_t n) {
    std::string s = tag;
    // 131 is odd, so any 256 consecutive values of i give 256 different bytes: 7, 138, 13 and so
    // on. Lost, repeated or swapped bytes therefore show up in a comparison.
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>((i * 131 + 7) & 0xFF);  // every byte value
    return s;
}

TEST_F(RawSocketTest, BytesArriveExactlyAndTheReplyComesBackOnItsStream) {
    core::PrinterBackend& b = Make("tcp_echo");
    // The tag is 11 bytes long, so the first stream carries 70011 bytes: 40000 in one send and
    // 30011 in the next.
    const std::string first = Binary("stream-one:", 70000), second = Binary("stream-two:", 3000);
    // Two streams, two connections; the first in two sends.
    BackendProbe::Outcome o = m_probe.Send(b, 11, first.substr(0, 40000), 5000);
    EXPECT_EQ(o.result, BackendResult::kOk);
    EXPECT_EQ(o.accepted, 40000);
    o = m_probe.Send(b, 11, first.substr(40000), 5000);
    EXPECT_EQ(o.result, BackendResult::kOk);
    EXPECT_EQ(o.accepted, static_cast<int32_t>(first.size() - 40000));
    EXPECT_EQ(m_probe.Send(b, 12, second, 5000).result, BackendResult::kOk);

    // The file must hold both sends. Had the second one opened its own connection, no file would
    // reach the full size and Arrived would return nothing.
    EXPECT_EQ(Arrived("stream-one:", first.size()), first);
    EXPECT_EQ(Arrived("stream-two:", second.size()), second);
    EXPECT_EQ(m_probe.WaitStream(11, first.size(), 5000), first);
    EXPECT_EQ(m_probe.WaitStream(12, second.size(), 5000), second);
    // kOk here means that no end has been reported: the stream is still open after its reply.
    EXPECT_EQ(m_probe.StreamEnd(11), BackendResult::kOk);
}

TEST_F(RawSocketTest, ARefusedConnectionIsUnreachableThenBrokenUntilReopened) {
    core::PrinterBackend& b = Make("tcp_refused");
    BackendProbe::Outcome o = m_probe.Send(b, 1, "data", 3000);
    EXPECT_EQ(o.result, BackendResult::kUnreachable);
    // A refusal must be reported at once, not when the caller's 3000 ms run out.
    EXPECT_LT(o.elapsedMs, 3000u);
    EXPECT_TRUE(m_probe.WaitStreamEnd(1, 2000));
    EXPECT_EQ(m_probe.StreamEnd(1), BackendResult::kUnreachable);
    EXPECT_EQ(m_probe.Send(b, 1, "more", 3000).result, BackendResult::kBroken);
    // Closing forgets the failure. The next send gives kUnreachable rather than kBroken, which
    // shows that it really tried to connect again.
    b.CloseStream(1);
    EXPECT_EQ(m_probe.Send(b, 1, "again", 3000).result, BackendResult::kUnreachable);
}

TEST_F(RawSocketTest, AConnectThatIsNeitherAcceptedNorRefusedTimesOut) {
    // The 700 ms connect limit is far below the 5000 ms given to Send, so the elapsed time shows
    // which of the two ended the call.
    core::PrinterBackend& b = Make("tcp_full", {{"connectTimeout", "700"}});
    const BackendProbe::Outcome o = m_probe.Send(b, 2, "data", 5000);
    EXPECT_EQ(o.result, BackendResult::kTimedOut);
    EXPECT_GE(o.elapsedMs, 650u);
    EXPECT_LE(o.elapsedMs, 1500u);
    EXPECT_EQ(m_probe.Send(b, 2, "more", 5000).result, BackendResult::kBroken);
}

TEST_F(RawSocketTest, AResetBreaksTheStreamAndEverySendAfterIt) {
    core::PrinterBackend& b = Make("tcp_reset");
    EXPECT_EQ(m_probe.Send(b, 5, "job bytes", 3000).result, BackendResult::kOk);
    // The peer resets 200 ms after the connection opened.
    ASSERT_TRUE(m_probe.WaitStreamEnd(5, 5000));
    EXPECT_EQ(m_probe.StreamEnd(5), BackendResult::kBroken);
    const BackendProbe::Outcome o = m_probe.Send(b, 5, "after the reset", 3000);
    EXPECT_EQ(o.result, BackendResult::kBroken);
    // A stream known to be broken fails without using up the send's own time-out.
    EXPECT_LT(o.elapsedMs, 1000u);
    b.CloseStream(5);
    EXPECT_EQ(m_probe.Send(b, 5, "reopened", 3000).result, BackendResult::kOk);
}

TEST_F(RawSocketTest, APrinterThatNeverReadsGivesAWriteTimeOutThenBroken) {
    // 64 MiB of queue for a 32 MiB send: with a smaller limit the send could be refused with
    // kLimit and never reach the write time-out.
    core::PrinterBackend& b = Make("tcp_silent", {{"maxQueued", "67108864"}});
    // Far more than the socket buffers of both sides hold: it cannot all go.
    const BackendProbe::Outcome o = m_probe.Send(b, 7, std::string(32u << 20, 'x'), 1500);
    EXPECT_EQ(o.result, BackendResult::kTimedOut);
    EXPECT_GE(o.elapsedMs, 1400u);
    EXPECT_LE(o.elapsedMs, 2500u);
    ASSERT_TRUE(m_probe.WaitStreamEnd(7, 1000));
    EXPECT_EQ(m_probe.StreamEnd(7), BackendResult::kTimedOut);
    EXPECT_EQ(m_probe.Send(b, 7, "next", 1500).result, BackendResult::kBroken);
}

TEST_F(RawSocketTest, SendsBeyondTheQueueLimitAreRefused) {
    core::PrinterBackend& b = Make("tcp_silent", {{"maxQueued", "1000"}});
    // A refused send does not break the stream. The next one, exactly at the limit of 1000 bytes,
    // is accepted on the same stream without a CloseStream.
    EXPECT_EQ(m_probe.Send(b, 4, std::string(2000, 'q'), 1500).result, BackendResult::kLimit);
    EXPECT_EQ(m_probe.Send(b, 4, std::string(1000, 'q'), 1500).result, BackendResult::kOk);
}

TEST_F(RawSocketTest, IdleStreamsAreClosedWithTimedOut) {
    core::PrinterBackend& b = Make("tcp_silent", {{"idleTimeout", "400"}});
    EXPECT_EQ(m_probe.Send(b, 9, "hello", 3000).result, BackendResult::kOk);
    ASSERT_TRUE(m_probe.WaitStreamEnd(9, 3000));
    EXPECT_EQ(m_probe.StreamEnd(9), BackendResult::kTimedOut);
    // After an idle close the stream number does not quietly reconnect; it reports kBroken like
    // any other ended stream.
    EXPECT_EQ(m_probe.Send(b, 9, "late", 3000).result, BackendResult::kBroken);
}

TEST_F(RawSocketTest, PjlStatusIsAskedAndDecoded) {
    core::PrinterBackend& b = Make("tcp_pjl", {{"pjl", "true"}});
    const BackendProbe::Outcome o = m_probe.Status(b, 3000);
    ASSERT_EQ(o.result, BackendResult::kOk);
    formats::PrinterStatus s;
    ASSERT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &s));
    EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_PJL));
    EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(s.message, "00 READY");
    EXPECT_EQ(s.reasons, 0u);

    // Without PJL there is no status; a printer that never answers or
    // refuses is an unreachable printer, with the reason as its message.
    EXPECT_EQ(m_probe.Status(Make("tcp_pjl"), 3000).result, BackendResult::kNotSupported);
    // The shorter of the caller's limit and the entry's statusTimeout decides: 800 against 5000
    // gives 800, 59000 against 1000 gives 1000, and 59000 against 5000 gives 5000. A refusal waits
    // for neither.
    struct Dead {
        const char* peer;
        const char* statusTimeout;  // the entry's, null for the default (5000)
        uint32_t callerMs;
        uint32_t expectedMs;
        const char* reason;
    } dead[] = {
        {"tcp_silent", nullptr, 800, 800, "timed out"},
        {"tcp_silent", "1000", 59000, 1000, "timed out"},  // the library's default bound
        {"tcp_silent", nullptr, 59000, 5000, "timed out"},
        {"tcp_refused", nullptr, 800, 0, "connection refused"},
    };
    for (const Dead& d : dead) {
        SCOPED_TRACE(std::string(d.peer) + " " + std::to_string(d.expectedMs));
        std::map<std::string, std::string> options = {{"pjl", "true"}};
        if (d.statusTimeout) options["statusTimeout"] = d.statusTimeout;
        const BackendProbe::Outcome o =
            m_probe.Status(Make(d.peer, options), d.callerMs, d.expectedMs + 3000);
        // The call itself succeeds even for a dead printer; the failure is carried inside the
        // decoded status.
        ASSERT_EQ(o.result, BackendResult::kOk);
        // Loosely: in time, not early.
        EXPECT_GE(o.elapsedMs + 50, d.expectedMs * 9 / 10);
        // For an expected 800 ms the two bounds admit 670 to 1800 ms; for the refused peer,
        // anything up to 1000 ms.
        EXPECT_LE(o.elapsedMs, d.expectedMs + 1000);
        formats::PrinterStatus u;
        ASSERT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &u));
        EXPECT_EQ(u.state, static_cast<uint32_t>(QXSTATE_UNREACHABLE));
        EXPECT_EQ(u.source, static_cast<uint32_t>(QXSOURCE_PJL));
        EXPECT_EQ(u.reasons, QXREASON_OFFLINE);
        EXPECT_NE(u.message.find(d.reason), std::string::npos) << u.message;
    }
}

TEST_F(RawSocketTest, UnsolicitedPjlStatusBecomesAlertsAndStateChanges) {
    core::PrinterBackend& b = Make("tcp_pjl", {{"pjl", "true"}});
    core::TrapInterest interest;
    interest.alerts = true;
    interest.stateChanges = true;
    b.SetTrapInterest(interest);
    // The peer sends: paper jam (online), offline, ready (online).
    const auto alerts = m_probe.WaitTraps(102, 3, 5000);
    ASSERT_EQ(alerts.size(), 3u);
    formats::AlertTrap a;
    ASSERT_TRUE(formats::DecodeAlertTrap(alerts[0].data.data(), alerts[0].data.size(), &a));
    EXPECT_EQ(a.source, static_cast<uint32_t>(QXSOURCE_PJL));
    EXPECT_EQ(a.code, 42202);
    EXPECT_EQ(a.reasons, QXREASON_MEDIA_JAM);
    EXPECT_EQ(a.severity, static_cast<uint32_t>(QXSEVERITY_ERROR));
    EXPECT_EQ(a.text, "13.2 PAPER JAM");

    // Three messages give three alerts but two state changes: the first change is already the
    // offline message, so the jam reported while online is an alert only.
    const auto states = m_probe.WaitTraps(101, 2, 5000);
    ASSERT_EQ(states.size(), 2u);
    formats::StateTrap t;
    ASSERT_TRUE(formats::DecodeStateTrap(states[0].data.data(), states[0].data.size(), &t));
    EXPECT_EQ(t.state, static_cast<uint32_t>(QXSTATE_STOPPED));
    // Only the offline bit is required here, whereas the jam alert above must carry exactly one
    // reason.
    EXPECT_NE(t.reasons & QXREASON_OFFLINE, 0u);
    EXPECT_EQ(t.text, "OFFLINE");
    ASSERT_TRUE(formats::DecodeStateTrap(states[1].data.data(), states[1].data.size(), &t));
    // The previous state must be the one the first trap announced, so consecutive traps form a
    // chain.
    EXPECT_EQ(t.previousState, static_cast<uint32_t>(QXSTATE_STOPPED));
    EXPECT_EQ(t.state, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(b.TrapPort(102).state, static_cast<uint32_t>(QXTRAPPORT_STATE_ACTIVE));
}

TEST_F(RawSocketTest, StopEndsQueuedSendsAndReportsNothingAfter) {
    core::PrinterBackend& b = Make("tcp_silent");
    // Shared with the callback, so the value outlives whichever of the two finishes last. It
    // starts at -1, which matches neither accepted result, so a callback that never ran fails the
    // check.
    auto result = std::make_shared<std::atomic<int>>(-1);
    // Called on the backend directly: the probe's Send returns only with the outcome, which would
    // leave nothing pending to stop.
    b.Send(3, 2, std::vector<uint8_t>(8u << 20, 'z'), 10000,
           [result](BackendResult r, int32_t) { *result = static_cast<int>(r); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b.Stop();
    // Read straight after Stop without waiting, so the callback must have run by the time Stop
    // returns. kLimit is accepted because maxQueued is left at its default, which 8 MiB may
    // exceed.
    EXPECT_TRUE(*result == static_cast<int>(BackendResult::kStopped) ||
                *result == static_cast<int>(BackendResult::kLimit));
    EXPECT_EQ(m_probe.StreamEnd(3), BackendResult::kOk);  // no end reported after Stop
}

}  // namespace
}  // namespace zirovu::sock
