// zirovu-sim.exe as a program: its command line, its control client mode
// and its readable log.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "ScopedHandle.h"
#include "SimClient.h"
#include "Simulator.h"
#include "SimulatorTestUtil.h"

namespace zirovu::test {
namespace {

// The program's output without the carriage returns of text mode.
std::string WithoutCr(std::string text) {
    // std::remove only shifts the kept characters forward and returns the new end, so erase has to
    // cut off the leftover tail. Without this step "ok\r\n" from a text-mode child would not equal
    // "ok\n".
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(SimulatorProgram, ControlModeSendsOneCommandAndPrintsTheReply) {
    const std::string exe = Simulator::ExePath();
    std::string out;
    {
        // The block bounds the simulator's lifetime: the ping after the closing brace must find no
        // pipe server and exit with 5, where a refused command exits with 1.
        Simulator sim;
        ASSERT_TRUE(sim.Start());
        EXPECT_EQ(0, CapturedProcess::Run(exe, {"--control", "fault MSG_SEND drop"}, &out));
        EXPECT_EQ("ok\n", WithoutCr(out));
        EXPECT_EQ(0, CapturedProcess::Run(exe, {"--control", "faults"}, &out));
        EXPECT_EQ("MSG_SEND drop\n", WithoutCr(out));
        EXPECT_EQ(1, CapturedProcess::Run(exe, {"--control", "bogus"}, &out));
        EXPECT_NE(std::string::npos, out.find("error: unknown command bogus")) << out;
    }
    // Nobody serves the pipe any more.
    EXPECT_EQ(5, CapturedProcess::Run(exe, {"--control", "ping"}, &out));
    EXPECT_NE(std::string::npos, out.find("no simulator answers")) << out;
}

TEST(SimulatorProgram, RefusesBadOptionsAndConfigurations) {
    const std::string exe = Simulator::ExePath();
    std::string out;
    // The exit codes tell the causes apart: 1 for a mistake on the command line, 2 for a
    // configuration that is missing or invalid.
    EXPECT_EQ(1, CapturedProcess::Run(exe, {"--frobnicate"}, &out));
    EXPECT_NE(std::string::npos, out.find("unknown option --frobnicate")) << out;
    EXPECT_EQ(1, CapturedProcess::Run(exe, {"--boot-delay"}, &out));
    EXPECT_NE(std::string::npos, out.find("--boot-delay needs a value")) << out;

    TempDirectory dir;
    const std::string config = dir.File("bad.json");
    // The file must be closed before the child starts, because stdio may hold the text in its
    // buffer until then. The printer has a name but no provider, and the message names the path to
    // that gap.
    FILE* f = std::fopen(config.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs(R"({"printers": [{"name": "A"}]})", f);
    std::fclose(f);
    EXPECT_EQ(2, CapturedProcess::Run(exe, {"--config", config, "--quiet"}, &out));
    EXPECT_NE(std::string::npos, out.find("config.printers[0].provider is missing")) << out;
    EXPECT_EQ(2, CapturedProcess::Run(exe, {"--config", dir.File("missing.json")}, &out));
}

TEST(SimulatorProgram, LogsEveryRequestReadably) {
    // The process id keeps test runs that overlap in one session from sharing the event.
    const std::string ready =
        "Local\\zirovu-sim-log-test-" + std::to_string(::GetCurrentProcessId());
    // Manual reset and initially unsignalled. It is created before the child starts, so the name
    // already exists when the child receives it.
    ScopedHandle readyEvent(::CreateEventA(nullptr, TRUE, FALSE, ready.c_str()));
    ASSERT_TRUE(readyEvent.IsValid());
    CapturedProcess process;
    // The starter given with /PID is this test process, which outlives the child, so the child's
    // end comes from Stop() below and not from a vanished starter.
    ASSERT_TRUE(process.Start(
        Simulator::ExePath(),
        {"/NonService", "/PID", std::to_string(::GetCurrentProcessId()), "--ready-event", ready}));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(readyEvent.Get(), 10000));
    {
        SimClient client;
        ASSERT_FALSE(client.Ask("CoreService", request::Initialize(44)).empty());
        ASSERT_FALSE(client.Ask("Resolver", request::Resolve("LPT9:")).empty());
    }
    // A second Simulator object attaches to the process started above, and stopping it must end
    // that process with exit code 0.
    Simulator attached;
    ASSERT_TRUE(attached.Attach(5000));
    attached.Stop();
    EXPECT_EQ(0, process.Wait(5000));
    // Read after the exit, so the log is complete.
    const std::string out = process.Output();
    // Without --config it serves the sample printers next to it.
    EXPECT_NE(std::string::npos, out.find("sample-printers.json: 3 printers")) << out;
    // The id counts this client's requests, hence 1 here and 2 for the resolve. The number after
    // the arrow is the result sent back.
    EXPECT_NE(std::string::npos,
              out.find("[sim] CoreService: MSG_INITIALIZE from SimTestClient id=1 pid=44 "
                       "client=BasicApi first-start=0 -> 0"))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("[sim] Resolver: MSG_RESOLVE_PRINTER from SimTestClient id=2 \"LPT9:\" "
                       "unknown -> -1"))
        << out;
}

}  // namespace
}  // namespace zirovu::test
