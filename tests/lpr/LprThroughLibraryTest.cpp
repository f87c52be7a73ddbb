// The LPR backend end to end: this process loads zIROVU.dll and calls it as
// an application does, with the library's default settings; zirovu-core
// serves printers whose backend is a queue of the real BSD lpd of the
// fixture "lpd_peers". A job sent on channel 2 arrives byte-exact in the
// queue's output file after its sends (the core hears no channel close:
// the job ends when no send has come for the backend's idle time, 5 s by
// default); the status that
// VQXGetStatus gives is what lpq shows; a queue the daemon refuses fails
// the first send. The same through spooler printers on Standard TCP/IP
// ports set to LPR, with no printer entry at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetPeers.h"
#include "RegistryFixture.h"
#include "RunningCore.h"
#include "SpoolerPrinter.h"
#include "StandardTcpIpPort.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::test {
namespace {

constexpr unsigned kJobChannel = 2;

// A job of every byte value, marked so that it is found once in an output
// file that earlier jobs have written to.
std::string MarkedJob(const std::string& mark, size_t size) {
    std::string job = mark + "-" + std::to_string(GetTickCount64()) + ":";
    for (int i = 0; job.size() < size; ++i)
        job.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return job;
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

struct Status {
    QXSTATUS header{};
    std::string message;
    std::string reasons;
};

// VQXGetStatus, read as an application reads the published block.
bool GetStatus(int handle, Status* out) {
    std::vector<unsigned char> buffer(4096);
    int len = static_cast<int>(buffer.size());
    const int n = VQXGetStatus(handle, buffer.data(), &len);
    if (n < static_cast<int>(sizeof(QXSTATUS))) return false;
    std::memcpy(&out->header, buffer.data(), sizeof(QXSTATUS));
    const QXSTATUS& h = out->header;
    if (h.version != QXSTATUS_VERSION || h.headerSize < sizeof(QXSTATUS) ||
        static_cast<size_t>(h.headerSize) + h.messageLength + h.reasonsLength >
            static_cast<size_t>(n))
        return false;
    const char* at = reinterpret_cast<const char*>(buffer.data()) + h.headerSize;
    out->message.assign(at, h.messageLength);
    out->reasons.assign(at + h.messageLength, h.reasonsLength);
    return true;
}

// The jobs that lpq lists (its lines that start with a rank).
int LpqJobs(const std::string& lpq) {
    int jobs = 0;
    size_t at = 0;
    while (at < lpq.size()) {
        size_t end = lpq.find('\n', at);
        if (end == std::string::npos) end = lpq.size();
        const std::string line = lpq.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 6, "active") == 0 ||
            (!line.empty() && line[0] >= '1' && line[0] <= '9'))
            ++jobs;
    }
    return jobs;
}

// What both fixtures ask of the lpd peer: its files, lpq, and a job that
// must come out of zq's printer once.
class LpdPeerTest : public ::testing::Test {
  protected:
    std::string File(const std::string& name) {
        std::string bytes;
        m_peers.ReadFile(name, &bytes);
        return bytes;
    }
    std::string Lpq(const std::string& queue) {
        std::string out;
        EXPECT_EQ(m_peers.RunTool({"lpq", "-P", queue}, &out), 0) << out;
        return out;
    }
    // Waits until `job` is in zq's output after its first `before` bytes,
    // exactly once. BSD lpd's printing child may end just as a job comes in
    // and leave it queued until the next one: it is started again meanwhile.
    void ExpectPrintedOnceOnZq(const std::string& job, size_t before) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (File("out/zq.out").size() >= before + job.size()) return true;
                std::string out;
                m_peers.RunTool({"lpc", "start", "zq"}, &out);
                Sleep(500);
                return File("out/zq.out").size() >= before + job.size();
            },
            20000))
            << File("out/zq.out").size() - before << " of " << job.size() << " bytes";
        const std::string out = File("out/zq.out");
        const size_t at = out.find(job, before);
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(std::string::npos, out.find(job, at + 1));
    }

    NetPeers m_peers;
};

class LprThroughLibrary : public LpdPeerTest {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_peers.Load(&why, "ZIROVU_LPD_PEERS")) << why;
        const std::string lpd = "lpd://127.0.0.1:" + std::to_string(m_peers.Port("lpd"));
        std::string printers;
        for (const char* queue : {"zq", "held", "down", "closed"}) {
            printers += std::string(printers.empty() ? "" : ",") + "{ \"name\": \"LPR " + queue +
                        "\", \"ports\": [\"IP_LPR_" + queue + "\"], \"provider\": \"ProvLpr\", " +
                        "\"backends\": [ { \"uri\": " + Quoted(lpd + "/" + queue) + " } ] }";
        }
        const std::string json = "{ \"graceSeconds\": 30, \"printers\": [" + printers + "] }";
        ASSERT_TRUE(m_core.Start(json, &why)) << why << "\n" << json;
        ASSERT_EQ(QXER_OK, VQXInitialize());
        m_initialised = true;
    }
    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
    }

    RegistrySettings m_registry;  // restored after the core has ended
    RunningCore m_core;
    bool m_initialised = false;
};

TEST_F(LprThroughLibrary, AJobArrivesByteExactAndTheStatusIsWhatLpqShows) {
    QXCHANNELINFO channels[4];
    int len = sizeof channels;
    ASSERT_EQ(1, VQXGetAvailableChannel(QXNAME_PORT, "IP_LPR_zq", channels, &len));
    EXPECT_EQ(kJobChannel, channels[0].chan);
    EXPECT_EQ(QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_STATUS, channels[0].mode);

    // A megabyte of every byte value in sends of 60000 bytes.
    std::string job = "through-the-library-" + std::to_string(GetTickCount64()) + ":";
    for (int i = 0; job.size() < (1u << 20); ++i)
        job.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    const size_t before = File("out/zq.out").size();
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_LPR_zq", kJobChannel);
    ASSERT_GT(handle, 0);
    for (size_t at = 0; at < job.size(); at += 60000) {
        const int n = static_cast<int>(std::min<size_t>(60000, job.size() - at));
        ASSERT_EQ(n, VQXSend(handle, reinterpret_cast<const unsigned char*>(job.data() + at), n))
            << "at " << at;
    }
    // Nothing is printed while the channel is open: the job goes when it
    // closes.
    Sleep(300);
    EXPECT_EQ(File("out/zq.out").size(), before);
    ASSERT_EQ(QXER_OK, VQXCloseChannel(handle));
    ASSERT_NO_FATAL_FAILURE(ExpectPrintedOnceOnZq(job, before));

    // Printed: lpq and the status say the queue is empty.
    ASSERT_TRUE(WaitUntil([&] { return Lpq("zq") == "no entries\n"; }, 10000)) << Lpq("zq");
    const int status = VQXOpenChannel(QXNAME_PORT, "IP_LPR_zq", kJobChannel);
    ASSERT_GT(status, 0);
    Status s;
    ASSERT_TRUE(GetStatus(status, &s));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), s.header.state);
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_LPD), s.header.source);
    EXPECT_EQ("no entries", s.message);
    EXPECT_EQ(QXER_OK, VQXCloseChannel(status));
}

TEST_F(LprThroughLibrary, AHeldQueueShowsItsJobsAsLpqDoesAndARefusedQueueFailsTheSend) {
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_LPR_held", kJobChannel);
    ASSERT_GT(handle, 0);
    const char text[] = "held through the library";
    ASSERT_EQ(static_cast<int>(sizeof text - 1),
              VQXSend(handle, reinterpret_cast<const unsigned char*>(text), sizeof text - 1));
    const int jobsBefore = LpqJobs(Lpq("held"));
    ASSERT_EQ(QXER_OK, VQXCloseChannel(handle));
    ASSERT_TRUE(WaitUntil([&] { return LpqJobs(Lpq("held")) == jobsBefore + 1; }, 10000))
        << Lpq("held");
    const std::string lpq = Lpq("held");
    const int jobs = LpqJobs(lpq);
    const int status = VQXOpenChannel(QXNAME_PORT, "IP_LPR_held", kJobChannel);
    ASSERT_GT(status, 0);
    Status s;
    ASSERT_TRUE(GetStatus(status, &s));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_PROCESSING), s.header.state);
    EXPECT_EQ(0u, s.header.reasons);
    EXPECT_EQ(std::to_string(jobs) + (jobs == 1 ? " job" : " jobs"), s.message) << "lpq:\n" << lpq;
    EXPECT_EQ(QXER_OK, VQXCloseChannel(status));
    // Printing stopped (lpc stop): lpq and the status say so.
    EXPECT_NE(std::string::npos, Lpq("down").find("printing disabled")) << Lpq("down");
    const int down = VQXOpenChannel(QXNAME_PORT, "IP_LPR_down", kJobChannel);
    ASSERT_GT(down, 0);
    ASSERT_TRUE(GetStatus(down, &s));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_STOPPED), s.header.state);
    EXPECT_EQ(static_cast<unsigned>(QXREASON_PAUSED), s.header.reasons);
    EXPECT_EQ("paused", s.reasons);
    EXPECT_NE(std::string::npos, s.message.find("printing disabled")) << s.message;
    EXPECT_EQ(QXER_OK, VQXCloseChannel(down));

    // Queuing disabled: the daemon refuses the job at the first send, and
    // every later send of the channel fails too.
    const int refused = VQXOpenChannel(QXNAME_PORT, "IP_LPR_closed", kJobChannel);
    ASSERT_GT(refused, 0);
    EXPECT_EQ(QXER_NOT_AVAILABLE,
              VQXSend(refused, reinterpret_cast<const unsigned char*>(text), sizeof text - 1));
    EXPECT_EQ(QXER_NOT_AVAILABLE,
              VQXSend(refused, reinterpret_cast<const unsigned char*>(text), sizeof text - 1));
    EXPECT_EQ(QXER_OK, VQXCloseChannel(refused));
    EXPECT_TRUE(m_peers.FilesStartingWith("spool/closed/dfA").empty());
}

// Spooler printers on Standard TCP/IP ports set to LPR, their settings in
// the port monitor's keys and no printer entry: the core makes the LPR
// backend for the port's host, port number and queue.
class LprSpoolerPorts : public LpdPeerTest {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_peers.Load(&why, "ZIROVU_LPD_PEERS")) << why;
        m_lpdPort = m_peers.Port("lpd");
        for (auto* p : {&m_zq, &m_held}) ASSERT_TRUE(p->IsOpen());
        m_zq.Lpr("127.0.0.1", m_lpdPort, "zq", false);
        m_held.Lpr("127.0.0.1", m_lpdPort, "held", false);
        ASSERT_TRUE(m_zqPrinter.Add("LPR Spool zq", "IP_LPR_SPOOL_zq"));
        ASSERT_TRUE(m_heldPrinter.Add("LPR Spool held", "IP_LPR_SPOOL_held"));
        const std::string json = "{ \"graceSeconds\": 30, \"printers\": [] }";
        ASSERT_TRUE(m_core.Start(json, &why)) << why << "\n" << json;
        ASSERT_EQ(QXER_OK, VQXInitialize());
        m_initialised = true;
    }
    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
    }
    // Sends the job on the channel 2 of that name in sends of 60000 bytes
    // and closes it; true once it is in zq's output file, once.
    void PrintOnZq(unsigned long nameType, const char* name, const std::string& job) {
        const size_t before = File("out/zq.out").size();
        const int handle = VQXOpenChannel(nameType, name, kJobChannel);
        ASSERT_GT(handle, 0);
        for (size_t at = 0; at < job.size(); at += 60000) {
            const int n = static_cast<int>(std::min<size_t>(60000, job.size() - at));
            ASSERT_EQ(n,
                      VQXSend(handle, reinterpret_cast<const unsigned char*>(job.data() + at), n))
                << "at " << at;
        }
        ASSERT_EQ(QXER_OK, VQXCloseChannel(handle));
        ExpectPrintedOnceOnZq(job, before);
    }

    RegistrySettings m_registry;  // restored after the core has ended
    uint16_t m_lpdPort = 0;
    StandardTcpIpPort m_zq{"IP_LPR_SPOOL_zq"}, m_held{"IP_LPR_SPOOL_held"};
    SpoolerPrinter m_zqPrinter, m_heldPrinter;
    RunningCore m_core;
    bool m_initialised = false;
};

TEST_F(LprSpoolerPorts, JobsByPrinterNameAndPortNameArriveByteExactAndTheStatusIsWhatLpqShows) {
    struct Name {
        unsigned long type;
        const char* name;
    };
    const Name zqNames[] = {{QXNAME_PRINTER, "LPR Spool zq"}, {QXNAME_PORT, "IP_LPR_SPOOL_zq"}};
    for (const Name& n : zqNames) {
        SCOPED_TRACE(n.name);
        // The daemon's queue; by the printer name also the spooler's own
        // spool channel, last.
        QXCHANNELINFO channels[4];
        int len = sizeof channels;
        const int count = n.type == QXNAME_PRINTER ? 2 : 1;
        ASSERT_EQ(count, VQXGetAvailableChannel(n.type, n.name, channels, &len));
        EXPECT_EQ(kJobChannel, channels[0].chan);
        EXPECT_EQ(QXCHANNEL_MODE_SEND | QXCHANNEL_MODE_STATUS, channels[0].mode);
        if (count == 2) {
            EXPECT_EQ(static_cast<unsigned>(QXCHANNEL_SPOOL), channels[1].chan);
        }
        // A megabyte by each name.
        PrintOnZq(n.type, n.name, MarkedJob(std::string("spooler-lpr-") + n.name, 1u << 20));
    }
    // Printed: lpq and the status by either name say the queue is empty.
    ASSERT_TRUE(WaitUntil([&] { return Lpq("zq") == "no entries\n"; }, 10000)) << Lpq("zq");
    for (const Name& n : zqNames) {
        SCOPED_TRACE(n.name);
        const int status = VQXOpenChannel(n.type, n.name, kJobChannel);
        ASSERT_GT(status, 0);
        Status s;
        ASSERT_TRUE(GetStatus(status, &s));
        EXPECT_EQ(static_cast<unsigned>(QXSTATE_IDLE), s.header.state);
        EXPECT_EQ(static_cast<unsigned>(QXSOURCE_LPD), s.header.source);
        EXPECT_EQ("no entries", s.message);
        EXPECT_EQ(QXER_OK, VQXCloseChannel(status));
    }

    // A queue that keeps its jobs: one more by the port name, and the
    // status by the printer name counts what lpq lists.
    const int jobsBefore = LpqJobs(Lpq("held"));
    const int handle = VQXOpenChannel(QXNAME_PORT, "IP_LPR_SPOOL_held", kJobChannel);
    ASSERT_GT(handle, 0);
    const std::string text = MarkedJob("held through a spooler printer", 100);
    ASSERT_EQ(static_cast<int>(text.size()),
              VQXSend(handle, reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())));
    ASSERT_EQ(QXER_OK, VQXCloseChannel(handle));
    // At least this one more: a job an earlier case handed to lpr may be
    // listed only now (the daemon takes it in its own time).
    ASSERT_TRUE(WaitUntil([&] { return LpqJobs(Lpq("held")) >= jobsBefore + 1; }, 10000))
        << Lpq("held");
    const std::string lpq = Lpq("held");
    const int jobs = LpqJobs(lpq);
    const int status = VQXOpenChannel(QXNAME_PRINTER, "LPR Spool held", kJobChannel);
    ASSERT_GT(status, 0);
    Status s;
    ASSERT_TRUE(GetStatus(status, &s));
    EXPECT_EQ(static_cast<unsigned>(QXSTATE_PROCESSING), s.header.state);
    EXPECT_EQ(static_cast<unsigned>(QXSOURCE_LPD), s.header.source);
    EXPECT_EQ(std::to_string(jobs) + (jobs == 1 ? " job" : " jobs"), s.message) << "lpq:\n" << lpq;
    EXPECT_EQ(QXER_OK, VQXCloseChannel(status));

    // Both were found by their ports and are served by the daemon's queues.
    const std::string report = RunningCore::Control("status");
    for (const char* queue : {"zq", "held"}) {
        EXPECT_NE(std::string::npos,
                  report.find("found by spooler port: Standard TCP/IP: LPR lpd://127.0.0.1:" +
                              std::to_string(m_lpdPort) + "/" + queue + ", SNMP off"))
            << queue << "\n"
            << report;
    }
}

}  // namespace
}  // namespace zirovu::test
