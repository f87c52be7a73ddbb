// The example of the README does what it says against the simulator, and
// reports a failing call with a non-zero exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "RegistryFixture.h"
#include "Simulator.h"
#include "SpoolerPrinter.h"
#include "common/packet/PacketTypes.h"

namespace zirovu::test {
namespace {

class MinimalExample : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_.UseShortTimeouts();
        ASSERT_TRUE(laser_.Add(Simulator::kLaserName, Simulator::kLaserPort));
        ASSERT_TRUE(sim_.Start());
    }

    long Run(const std::vector<std::string>& args, std::string* out) {
        long code = CapturedProcess::Run(ChildProcess::SiblingProgram("minimal.exe"), args, out);
        // Line ends as written in text mode ("\r\n") come back as "\n".
        out->erase(std::remove(out->begin(), out->end(), '\r'), out->end());
        return code;
    }

    RegistrySettings registry_;
    SpoolerPrinter laser_;
    Simulator sim_;
};

TEST_F(MinimalExample, ListsOpensSendsAndPrintsTheEcho) {
    std::string out;
    ASSERT_EQ(Run({Simulator::kLaserName}, &out), 0) << out;
    EXPECT_EQ(out,
              "channel 2, mode 0x0007\n"
              "channel 3, mode 0x0004\n"
              "channel 1, mode 0x0002\n"
              "reply (16 bytes): Hello, printer..\n");
    EXPECT_EQ(sim_.CountRequests(MSG_SEND), 1);
    EXPECT_TRUE(sim_.WaitForRequests(MSG_RELEASE, 1, 5000));
}

// Without arguments it talks to the printer on port LPT1:, which needs no
// spooler printer: the sample printers' laser. A port is named by --port.
TEST_F(MinimalExample, ByDefaultThePrinterOnLpt1AndAnyOtherByItsPort) {
    const struct {
        std::vector<std::string> args;
        long exitCode;
        std::string output;
    } cases[] = {
        {{},
         0,
         "channel 2, mode 0x0007\nchannel 3, mode 0x0004\nreply (16 bytes): Hello, printer..\n"},
        {{"--port", Simulator::kInkjetPort},
         0,
         "channel 2, mode 0x0003\nchannel 4, mode 0x0006\nreply (13 bytes): @BDC ST2 OK..\n"},
        {{"--port"}, 2, "usage: minimal [--port PORT | \"printer name\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        std::string out;
        EXPECT_EQ(Run(c.args, &out), c.exitCode) << out;
        EXPECT_EQ(out, c.output);
    }
}

TEST_F(MinimalExample, ExitsNonZeroWhenACallFails) {
    // Known to the spooler, unknown to the core service.
    SpoolerPrinter stranger;
    ASSERT_TRUE(stranger.Add("Nobody's Printer", "LPT3:"));
    std::string out;
    EXPECT_EQ(Run({"Nobody's Printer"}, &out), 1);
    EXPECT_EQ(out, "VQXGetAvailableChannel failed: -5\n");
    EXPECT_TRUE(sim_.WaitForRequests(MSG_RELEASE, 1, 5000));
}

}  // namespace
}  // namespace zirovu::test
