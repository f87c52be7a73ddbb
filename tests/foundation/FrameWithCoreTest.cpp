// The return side of the export frame, against the core-service simulator:
// after the END line, VQXGetDeviceID dumps the buffer with the length it
// returned, VQXGetAvailableChannel traces one line per entry, VQXGetStatus
// and VQXReceive dump the bytes they returned; failures dump nothing.
//
// Holds the machine lock: the simulator owns the fixed names of the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RegistryFixture.h"
#include "Simulator.h"
#include "TraceCapture.h"
#include "zIROVU.h"

namespace {

using zirovu::test::RegistrySettings;
using zirovu::test::Simulator;
using zirovu::test::TraceCapture;

// Both values written in SetUp go under this one key, through the registry fixture.
const char kServiceKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";

// The rows of a dump of these bytes, as the trace facility lays them out.
std::vector<std::string> DumpOf(const unsigned char* bytes, int count) {
    // A count of 0 leaves this heading as the whole result, because the row loop never runs.
    std::vector<std::string> lines{"DUMP " + std::to_string(count) + " bytes"};
    for (int row = 0; row < count; row += 16) {
        char text[128];
        // The offset is that of the row's first byte, so 17 bytes give rows 0000 and 0010. The
        // prefix is 8 characters long, which n carries into the string constructor.
        int n = snprintf(text, sizeof(text), "  %04X: ", row);
        std::string hex(text, n), ascii;
        // The loop runs over all 16 columns even in a short last row, so the text column starts at
        // the same place. With 7 bytes, the 9 missing ones add 27 spaces, while the text part
        // stays 7 characters long.
        for (int i = 0; i < 16; ++i) {
            if (row + i < count) {
                snprintf(text, sizeof(text), "%02X ", bytes[row + i]);
                hex += text;
                unsigned char c = bytes[row + i];
                ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
            } else {
                hex += "   ";
            }
        }
        lines.push_back(hex + " |" + ascii + "|");
    }
    return lines;
}

// The "exports" lines of one call, and its result.
std::vector<std::string> ExportLines(const std::function<int()>& call, int* result) {
    // The capture has to exist before the call runs, and its lines are read before it is destroyed
    // on return.
    TraceCapture trace;
    *result = call();
    return trace.TextsFrom("exports");
}

// What follows the END line.
std::vector<std::string> AfterEnd(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 4, "END ") == 0) {
            return std::vector<std::string>(lines.begin() + i + 1, lines.end());
        }
    }
    // The empty list returned here would satisfy the checks that expect nothing after END, so the
    // failure is recorded separately.
    ADD_FAILURE() << "no END line";
    return {};
}

// SetUp goes in order: registry values, simulator, then VQXInitialize. TearDown runs before the
// members are destroyed, so VQXRelease is called while the simulator and the registry settings
// still exist.
class FrameWithCore : public ::testing::Test {
  protected:
    void SetUp() override {
        registry_.UseShortTimeouts(3000, 1, 5);
        ASSERT_TRUE(registry_.SetString(kServiceKey, "Path", Simulator::ExePath()));
        ASSERT_TRUE(registry_.SetString(kServiceKey, "Service", ""));
        ASSERT_TRUE(sim_.Start());
        ASSERT_EQ(VQXInitialize(), 0);
        // GoogleTest calls TearDown even when an ASSERT in SetUp has failed; the flag keeps
        // VQXRelease from running without a successful VQXInitialize.
        initialized_ = true;
    }
    void TearDown() override {
        if (initialized_) VQXRelease();
    }

    RegistrySettings registry_;
    Simulator sim_;
    bool initialized_ = false;
    unsigned char buffer_[512] = {0};
    // Carries the capacity into a call and the length out of it, so each lambda sets it again
    // before calling.
    int length_ = 0;
};

TEST_F(FrameWithCore, DeviceIdIsDumpedWithTheReturnedLength) {
    int result = 0;
    auto lines = ExportLines(
        [this] {
            length_ = sizeof(buffer_);
            return VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, buffer_, &length_);
        },
        &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(length_, static_cast<int>(std::strlen(Simulator::kLaserDeviceId)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_), length_), Simulator::kLaserDeviceId);
    EXPECT_EQ(AfterEnd(lines), DumpOf(buffer_, length_));

    // Too small a buffer: the needed length comes back, nothing is dumped.
    lines = ExportLines(
        [this] {
            length_ = 4;
            return VQXGetDeviceID(QXNAME_PORT, Simulator::kLaserPort, buffer_, &length_);
        },
        &result);
    EXPECT_EQ(result, QXER_BUFFER_SIZE);
    EXPECT_TRUE(AfterEnd(lines).empty());
}

TEST_F(FrameWithCore, ChannelListTracesOneLinePerEntry) {
    int result = 0;
    auto lines = ExportLines(
        [this] {
            length_ = sizeof(buffer_);
            return VQXGetAvailableChannel(QXNAME_PORT, Simulator::kLaserPort,
                                          reinterpret_cast<QXCHANNELINFO*>(buffer_), &length_);
        },
        &result);
    // The result is the number of entries. At least one is required, since front() below is
    // undefined on an empty vector.
    ASSERT_GE(result, 1);
    std::vector<std::string> expected;
    const auto* entries = reinterpret_cast<const QXCHANNELINFO*>(buffer_);
    for (int i = 0; i < result; ++i) {
        char line[96];
        snprintf(line, sizeof(line), "AvailableChannel[%d]= chan=%08X mode=%04X", i,
                 static_cast<unsigned>(entries[i].chan), static_cast<unsigned>(entries[i].mode));
        expected.push_back(line);
    }
    EXPECT_EQ(AfterEnd(lines), expected);
    // The expected lines above are built from the returned buffer; this literal also pins the
    // first entry's values independently of it.
    EXPECT_EQ(expected.front(), "AvailableChannel[0]= chan=00000002 mode=0007");

    lines = ExportLines(
        [this] {
            // Room for exactly one entry: the error expected below depends on the simulator's list
            // needing more than that.
            length_ = sizeof(QXCHANNELINFO);
            return VQXGetAvailableChannel(QXNAME_PORT, Simulator::kLaserPort,
                                          reinterpret_cast<QXCHANNELINFO*>(buffer_), &length_);
        },
        &result);
    EXPECT_EQ(result, QXER_BUFFER_SIZE);
    EXPECT_TRUE(AfterEnd(lines).empty());
}

TEST_F(FrameWithCore, StatusAndReceivedDataAreDumpedWithTheReturnedCount) {
    const int handle = VQXOpenChannel(QXNAME_PORT, Simulator::kLaserPort, 2);
    ASSERT_GT(handle, 0);

    int result = 0;
    auto lines = ExportLines(
        [this, handle] {
            length_ = sizeof(buffer_);
            return VQXGetStatus(handle, buffer_, &length_);
        },
        &result);
    ASSERT_GE(result, 1);
    // A successful result is itself the byte count, so it sets the size of the expected dump.
    EXPECT_EQ(AfterEnd(lines), DumpOf(buffer_, result));

    // The zero byte shows that the dump goes by count and not by string end, and 0x7F sits just
    // past the printable range. The row's text part becomes "OK.....".
    const std::vector<uint8_t> data = {'O', 'K', 0x00, 0x7F, 0x80, '\r', '\n'};
    ASSERT_TRUE(sim_.PushData(handle, data));
    lines = ExportLines(
        [this, handle] {
            length_ = sizeof(buffer_);
            return VQXReceive(handle, buffer_, &length_, 5000);
        },
        &result);
    ASSERT_EQ(result, static_cast<int>(data.size()));
    // Compared with the pushed bytes rather than buffer_, so the check covers the received content
    // as well as its trace.
    EXPECT_EQ(AfterEnd(lines), DumpOf(data.data(), static_cast<int>(data.size())));

    // Nothing queued: the time-out dumps nothing.
    lines = ExportLines(
        [this, handle] {
            length_ = sizeof(buffer_);
            return VQXReceive(handle, buffer_, &length_, 10);
        },
        &result);
    EXPECT_EQ(result, QXER_TIMEOUT);
    EXPECT_TRUE(AfterEnd(lines).empty());
    EXPECT_EQ(VQXCloseChannel(handle), 0);
}

}  // namespace
