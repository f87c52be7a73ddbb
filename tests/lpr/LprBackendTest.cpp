// LprBackend against a real BSD lpd (Debian's lpr, in a namespace of its own)
// and an LPD that misbehaves on purpose (scripts/peers/lpd_fake.py), all on
// 127.0.0.1: jobs arrive byte-exact, the control file is what RFC 1179
// asks, the status agrees with lpq, and a refused queue, an unreachable or
// silent daemon and one that closes mid-job give clear results and lose no
// job.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BackendProbe.h"
#include "NetPeers.h"
#include "core/backends/lpr/LprBackend.h"
#include "core/formats/StatusBlock.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::lpr {
namespace {

using core::BackendResult;
using test::BackendProbe;

std::string Binary(const std::string& tag, size_t n) {
    std::string s = tag;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

class LprBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_peers.Load(&error, "ZIROVU_LPD_PEERS")) << error;
    }
    void TearDown() override {
        for (auto& b : m_backends) b->Stop();
    }
    core::PrinterBackend& Make(const std::string& peer, const std::string& queue,
                               std::map<std::string, std::string> options = {}) {
        core::BackendSettings s;
        s.uri = "lpd://127.0.0.1:" + std::to_string(m_peers.Port(peer)) + "/" + queue;
        s.options = std::move(options);
        std::string error;
        auto b = LprBackend::Create(s, &error);
        EXPECT_TRUE(b) << error;
        b->Start(&m_probe);
        m_backends.push_back(std::move(b));
        return *m_backends.back();
    }
    std::string File(const std::string& name) {
        std::string bytes;
        m_peers.ReadFile(name, &bytes);
        return bytes;
    }
    // Waits until `condition` holds (up to waitMs).
    template <typename F>
    bool WaitFor(F condition, DWORD waitMs = 20000) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < waitMs) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }
    // Where `job` is in the queue's output after `from`; npos unless it is
    // there exactly once.
    size_t PrintedOnceAt(const std::string& queue, const std::string& job, size_t from) {
        const std::string out = File("out/" + queue + ".out");
        const size_t at = out.find(job, from);
        if (at == std::string::npos || out.find(job, at + 1) != std::string::npos)
            return std::string::npos;
        return at;
    }
    // Sends `job` on `stream` in pieces of `piece` bytes; each must be taken.
    void SendJob(core::PrinterBackend& b, core::StreamId stream, const std::string& job,
                 size_t piece) {
        for (size_t at = 0; at < job.size(); at += piece) {
            const std::string part = job.substr(at, piece);
            const BackendProbe::Outcome o = m_probe.Send(b, stream, part, 5000);
            ASSERT_EQ(o.result, BackendResult::kOk) << "at " << at;
            ASSERT_EQ(o.accepted, static_cast<int32_t>(part.size()));
        }
    }
    // Waits until the queue's output file has `size` bytes. BSD lpd's
    // printing child may end just as a job comes in and leave that job
    // queued (lpq lists it) until the next one arrives: it is started
    // again (lpc start) while the test waits.
    bool WaitPrinted(const std::string& queue, size_t size) {
        return WaitFor([&] {
            if (File("out/" + queue + ".out").size() >= size) return true;
            std::string out;
            m_peers.RunTool({"lpc", "start", queue}, &out);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return File("out/" + queue + ".out").size() >= size;
        });
    }
    formats::PrinterStatus Status(core::PrinterBackend& b) {
        const BackendProbe::Outcome o = m_probe.Status(b, 5000);
        EXPECT_EQ(o.result, BackendResult::kOk);
        formats::PrinterStatus s;
        EXPECT_TRUE(formats::DecodeStatus(o.bytes.data(), o.bytes.size(), &s));
        return s;
    }
    std::string Lpq(const std::string& queue) {
        std::string out;
        EXPECT_EQ(m_peers.RunTool({"lpq", "-P", queue}, &out), 0) << out;
        return out;
    }

    test::NetPeers m_peers;
    BackendProbe m_probe;
    std::vector<std::unique_ptr<core::PrinterBackend>> m_backends;
};

TEST_F(LprBackendTest, JobsArriveByteExactAtTheRealLpdInTheOrderTheirStreamsClosed) {
    core::PrinterBackend& b = Make("lpd", "zq");
    const size_t before = File("out/zq.out").size();
    // Two jobs open at once, sent in pieces that interleave; the second
    // closes first. Every byte value, more than one piece of the transfer.
    const std::string first = Binary("job-one:", 300000), second = Binary("job-two:", 70000);
    SendJob(b, 21, first.substr(0, 100000), 40000);
    SendJob(b, 22, second, 30000);
    SendJob(b, 21, first.substr(100000), 64000);
    b.CloseStream(22);
    b.CloseStream(21);
    const std::string expected = second + first;
    ASSERT_TRUE(WaitPrinted("zq", before + expected.size()))
        << File("out/zq.out").size() - before << " bytes arrived";
    // Each whole and once, in the order their streams closed.
    const size_t atSecond = PrintedOnceAt("zq", second, before);
    const size_t atFirst = PrintedOnceAt("zq", first, before);
    ASSERT_NE(atSecond, std::string::npos);
    ASSERT_NE(atFirst, std::string::npos);
    EXPECT_LT(atSecond, atFirst);
    // Printed and gone: lpq and the status both say the queue is empty.
    ASSERT_TRUE(WaitFor([&] { return Lpq("zq") == "no entries\n"; })) << Lpq("zq");
    const formats::PrinterStatus s = Status(b);
    EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_IDLE));
    EXPECT_EQ(s.source, static_cast<uint32_t>(QXSOURCE_LPD));
    EXPECT_EQ(s.message, "no entries");
    EXPECT_NE(b.Describe().find("2 sent (" + std::to_string(expected.size()) + " bytes)"),
              std::string::npos)
        << b.Describe();
}

TEST_F(LprBackendTest, AJobEndsWhenNoSendCameForItsIdleTimeAndTheNextSendStartsAnother) {
    // The core hears no close of a channel: a pause in the sends ends the job.
    core::PrinterBackend& b = Make("lpd", "zq", {{"jobIdleTimeout", "800"}});
    const size_t before = File("out/zq.out").size();
    const std::string one = Binary("idle-one:", 3000), two = Binary("idle-two:", 2000);
    SendJob(b, 25, one.substr(0, 1000), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // less than the idle time
    SendJob(b, 25, one.substr(1000), 1000);
    ASSERT_TRUE(WaitPrinted("zq", before + one.size()));
    EXPECT_NE(PrintedOnceAt("zq", one, before), std::string::npos);
    EXPECT_NE(b.Describe().find("0 jobs open"), std::string::npos) << b.Describe();
    SendJob(b, 25, two, 2000);
    ASSERT_TRUE(WaitPrinted("zq", before + one.size() + two.size()));
    EXPECT_NE(PrintedOnceAt("zq", one + two, before), std::string::npos);
    EXPECT_NE(b.Describe().find("2 sent"), std::string::npos) << b.Describe();
}

TEST_F(LprBackendTest, AHeldJobHasTheRfcControlFileAndTheStatusAgreesWithLpq) {
    core::PrinterBackend& b = Make("lpd", "held", {{"user", "alice"}, {"jobName", "Report 7"}});
    const size_t jobsBefore = m_peers.FilesStartingWith("spool/held/cfA").size();
    const std::string job = Binary("held-job:" + std::to_string(GetTickCount()), 5000);
    SendJob(b, 31, job, 5000);
    b.CloseStream(31);
    ASSERT_TRUE(WaitFor(
        [&] { return m_peers.FilesStartingWith("spool/held/cfA").size() == jobsBefore + 1; }));
    // The data file: dfA, three digits, this host's name; byte-exact.
    std::string dataName;
    for (const std::string& name : m_peers.FilesStartingWith("spool/held/dfA"))
        if (File("spool/held/" + name) == job) dataName = name;
    ASSERT_FALSE(dataName.empty());
    const std::string host = HostName();
    ASSERT_EQ(dataName.size(), 6 + host.size()) << dataName;
    EXPECT_EQ(dataName.substr(6), host);
    for (int i = 3; i < 6; ++i) EXPECT_TRUE(isdigit(static_cast<unsigned char>(dataName[i])));
    // The control file (lpd renames it after the host it saw) names it.
    std::string control;
    for (const std::string& name :
         m_peers.FilesStartingWith("spool/held/cfA" + dataName.substr(3, 3)))
        control = File("spool/held/" + name);
    EXPECT_EQ(control, "H" + host + "\nPalice\nJReport_7\nl" + dataName + "\nU" + dataName +
                           "\nNReport_7\n");
    // lpq lists the jobs (the first one active: it prints into a pipe
    // that nobody reads); the status has as many.
    const std::string lpq = Lpq("held");
    EXPECT_NE(lpq.find("alice"), std::string::npos) << lpq;
    const size_t jobs = jobsBefore + 1;
    const formats::PrinterStatus s = Status(b);
    EXPECT_EQ(s.state, static_cast<uint32_t>(QXSTATE_PROCESSING));
    EXPECT_EQ(s.reasons, 0u);
    EXPECT_EQ(s.message, jobs == 1 ? "1 job" : std::to_string(jobs) + " jobs") << lpq;
    // The long queue state says the same.
    core::PrinterBackend& longForm = Make("lpd", "held", {{"queueState", "long"}});
    const formats::PrinterStatus l = Status(longForm);
    EXPECT_EQ(l.state, s.state);
    EXPECT_EQ(l.message, s.message);
    // A queue whose printing is stopped (lpc stop): lpq says so, the status
    // is stopped and paused, in both forms.
    EXPECT_NE(Lpq("down").find("printing disabled"), std::string::npos) << Lpq("down");
    for (const char* form : {"short", "long"}) {
        const formats::PrinterStatus d = Status(Make("lpd", "down", {{"queueState", form}}));
        EXPECT_EQ(d.state, static_cast<uint32_t>(QXSTATE_STOPPED)) << form;
        EXPECT_EQ(d.reasons, static_cast<uint32_t>(QXREASON_PAUSED)) << form;
        EXPECT_EQ(d.reasonKeywords, std::vector<std::string>{"paused"}) << form;
        EXPECT_EQ(d.message.find("no entries; "), 0u) << d.message;
        EXPECT_NE(d.message.find("printing disabled"), std::string::npos) << d.message;
    }
}

TEST_F(LprBackendTest, ConnectionsComeFromReservedPortsAndJobNumbersAdvance) {
    core::PrinterBackend& b = Make("lpd_fake", "record");
    for (core::StreamId stream : {41, 42}) {
        SendJob(b, stream, "job " + std::to_string(stream), 100);
        b.CloseStream(stream);
    }
    ASSERT_TRUE(WaitFor([&] { return !File("fake-record-2.port").empty(); }));
    std::vector<int> numbers;
    for (int n : {1, 2}) {
        const std::string base = "fake-record-" + std::to_string(n);
        const int port = std::atoi(File(base + ".port").c_str());
        EXPECT_GE(port, 721) << base;
        EXPECT_LE(port, 731) << base;
        const std::vector<std::string> data = m_peers.FilesStartingWith(base + ".dfA");
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(File(data[0]), "job " + std::to_string(40 + n));
        numbers.push_back(std::atoi(data[0].substr(base.size() + 4, 3).c_str()));
    }
    EXPECT_EQ(numbers[1], (numbers[0] + 1) % 1000);
}

TEST_F(LprBackendTest, ARefusedOrUnknownQueueGivesAClearResultAtTheFirstSend) {
    for (const char* queue : {"closed", "nosuch"}) {
        SCOPED_TRACE(queue);
        core::PrinterBackend& b = Make("lpd", queue);
        const size_t before = m_peers.FilesStartingWith("spool/closed/dfA").size();
        BackendProbe::Outcome o = m_probe.Send(b, 51, "refused job", 5000);
        EXPECT_EQ(o.result, BackendResult::kNotSupported);
        EXPECT_EQ(o.accepted, 0);
        o = m_probe.Send(b, 51, "and the rest of it", 5000);
        EXPECT_EQ(o.result, BackendResult::kNotSupported);
        b.CloseStream(51);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(m_peers.FilesStartingWith("spool/closed/dfA").size(), before);
        EXPECT_NE(b.Describe().find("0 waiting to be sent"), std::string::npos) << b.Describe();
    }
    // The queue state: a queue that takes no jobs says so; one the daemon
    // does not know is an error.
    const formats::PrinterStatus s = Status(Make("lpd", "closed"));
    EXPECT_EQ(s.reasons, static_cast<uint32_t>(QXREASON_OTHER));
    EXPECT_NE(s.message.find("queue is turned off"), std::string::npos) << s.message;
    EXPECT_EQ(m_probe.Status(Make("lpd", "nosuch"), 5000).result, BackendResult::kNotSupported);
}

TEST_F(LprBackendTest, AnUnreachableOrSilentDaemonFailsTheFirstSendWithinItsTimeOut) {
    core::PrinterBackend& refused = Make("tcp_refused", "zq");
    EXPECT_EQ(m_probe.Send(refused, 61, "x", 5000).result, BackendResult::kUnreachable);
    EXPECT_EQ(m_probe.Status(refused, 2000).result, BackendResult::kUnreachable);
    core::PrinterBackend& silent = Make("lpd_fake", "silent", {{"timeout", "700"}});
    const BackendProbe::Outcome o = m_probe.Send(silent, 62, "x", 5000);
    EXPECT_EQ(o.result, BackendResult::kTimedOut);
    EXPECT_GE(o.elapsedMs, 600u);
    EXPECT_LT(o.elapsedMs, 4000u);
}

TEST_F(LprBackendTest, AJobCutOffMidTransferIsSentAgainWholeAndOnlyOnce) {
    core::PrinterBackend& b = Make("lpd_fake", "cutonce", {{"retryInterval", "1500"}});
    const std::string job = Binary("cut-job:", 50000);
    SendJob(b, 71, job, 20000);
    b.CloseStream(71);
    // The first attempt breaks after 1000 bytes: the status says the job
    // waits, and why.
    ASSERT_TRUE(WaitFor([&] {
        return b.Describe().find("1 waiting to be sent") != std::string::npos &&
               b.Describe().find("last error: broken") != std::string::npos;
    })) << b.Describe();
    const formats::PrinterStatus s = Status(b);
    EXPECT_NE(s.message.find("1 job waiting to be sent (broken while sending the data file"),
              std::string::npos)
        << s.message;
    EXPECT_EQ(s.reasons, static_cast<uint32_t>(QXREASON_OTHER));
    EXPECT_EQ(s.severity, QXSEVERITY_WARNING);
    // The retry delivers it whole.
    ASSERT_TRUE(WaitFor([&] { return !File("fake-cutonce-1.port").empty(); }));
    const std::vector<std::string> data = m_peers.FilesStartingWith("fake-cutonce-1.dfA");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(File(data[0]) == job);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_peers.FilesStartingWith("fake-cutonce-2").empty());
    EXPECT_NE(b.Describe().find("0 waiting to be sent, 1 sent"), std::string::npos) << b.Describe();
    EXPECT_EQ(Status(b).message, "no entries");
}

TEST_F(LprBackendTest, StopAnswersASendThatWaitsForTheDaemon) {
    core::PrinterBackend& b = Make("lpd_fake", "silent");  // 30 s for each answer
    std::atomic<int> calls{0};
    std::atomic<BackendResult> result{BackendResult::kOk};
    b.Send(81, 2, {'x'}, 0, [&](BackendResult r, int32_t) {
        result = r;
        ++calls;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const DWORD start = GetTickCount();
    b.Stop();
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(result.load(), BackendResult::kStopped);
}

TEST(LprBackendSettings, BadSettingsAreRefusedWithTheReason) {
    const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
        {"lpd://10.0.0.5", {}},                          // no queue
        {"lpd://10.0.0.5/two words", {}},                // not a queue name
        {"socket://10.0.0.5/q", {}},                     // another scheme
        {"lpd://10.0.0.5:0/q", {}},                      // port 0
        {"lpd://10.0.0.5/q", {{"queueState", "full"}}},  // unknown option value
        {"lpd://10.0.0.5/q", {{"format", "z"}}},
    };
    for (const auto& [uri, options] : cases) {
        core::BackendSettings s;
        s.uri = uri;
        s.options = options;
        std::string error;
        EXPECT_EQ(LprBackend::Create(s, &error), nullptr) << uri;
        EXPECT_FALSE(error.empty()) << uri;
    }
    core::BackendSettings s;
    s.uri = "lpd://10.0.0.5/raw";
    std::string error;
    auto b = LprBackend::Create(s, &error);
    ASSERT_TRUE(b) << error;
    EXPECT_STREQ(b->Kind(), "lpr");
    ASSERT_EQ(b->Channels().size(), 1u);
    EXPECT_EQ(b->Channels()[0].chan, 2u);
    EXPECT_EQ(b->Channels()[0].mode, QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_STATUS);
    EXPECT_NE(b->Describe().find("10.0.0.5:515 queue raw"), std::string::npos) << b->Describe();
}

}  // namespace
}  // namespace zirovu::lpr
