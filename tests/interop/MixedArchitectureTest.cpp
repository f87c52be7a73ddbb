// A 32-bit and a 64-bit application against one running core service at the
// same time: each connects, reads the device ID, sends and receives, reads
// status through a status window and gets a trap of its own through a trap
// window, while the other is connected too. Once with the 32-bit simulator
// and once with the 64-bit one, the two core architectures that ship.
//
// The 32-bit programs come from the companion build tree (the other
// architecture, made from the same sources); this test runs in a win64
// prefix, where both kinds of program share one wineserver and one
// namespace of kernel objects.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "Simulator.h"

namespace zirovu::test {
namespace {

constexpr DWORD kWaitMs = 20000;

// The companion tree's bin folder as Wine's Z: drive names it.
std::string CompanionProgram(const std::string& fileName) {
    std::string path = std::string("Z:") + ZIROVU_COMPANION_BIN + "/" + fileName;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

// The rest of the first line of `text` that starts with `key` and a blank;
// "" when there is none.
std::string LineValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    }
    return std::string();
}

struct Client {
    std::string arch;     // "x86" or "x64"
    std::string program;  // interop_client.exe of that architecture
    std::string tag;      // what it sends, echoed back to it alone
    std::string trap;     // the bytes of the trap meant for it alone
    CapturedProcess process;
    std::string receiver;  // its receiver, as the simulator lists it
};

bool WaitForLine(const std::vector<std::unique_ptr<Client>>& clients, const std::string& key) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        bool all = true;
        for (const auto& c : clients) all = all && !LineValue(c->process.Output(), key).empty();
        if (all) return true;
        if (::GetTickCount() - start >= kWaitMs) return false;
        ::Sleep(20);
    }
}

std::string AllOutput(const std::vector<std::unique_ptr<Client>>& clients) {
    std::string out;
    for (const auto& c : clients) out += "--- " + c->arch + " client:\n" + c->process.Output();
    return out;
}

// Whether the simulator of the parameter is the 32-bit one.
class MixedArchitectures : public ::testing::TestWithParam<std::string> {};

TEST_P(MixedArchitectures, BothClientsUseOneCoreAtOnce) {
    const bool x86Core = GetParam() == "x86";
    Simulator sim;
    if (x86Core) sim.UseProgram(CompanionProgram("zirovu-sim.exe"));
    ASSERT_TRUE(sim.Start());
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(sim.ProcessHandle(), &wow64));
    EXPECT_EQ(x86Core, wow64 != FALSE) << "the simulator is of the other architecture";
    ASSERT_TRUE(sim.SetStatus(Simulator::kLaserPort, 2, {0xA1, 0xB2, 0xC3, 0xD4}));

    // Manual reset: both clients pass it once it is set.
    const std::string goName =
        "Local\\zirovu-interop-go-" + std::to_string(::GetCurrentProcessId());
    HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
    ASSERT_NE(go, nullptr);
    std::unique_ptr<void, decltype(&::CloseHandle)> goOwner(go, &::CloseHandle);

    std::vector<std::unique_ptr<Client>> clients;
    clients.emplace_back(new Client{
        "x86", CompanionProgram("interop_client.exe"), "sent-by-x86", "trap-for-x86", {}, {}});
    clients.emplace_back(new Client{"x64",
                                    ChildProcess::SiblingProgram("interop_client.exe"),
                                    "sent-by-x64",
                                    "trap-for-the-64-bit-client",
                                    {},
                                    {}});
    for (auto& c : clients) ASSERT_TRUE(c->process.Start(c->program, {c->tag, goName}));

    // Both connected before either makes a call.
    ASSERT_TRUE(WaitForLine(clients, "connected")) << AllOutput(clients);
    const std::string listed = sim.Control("clients");
    for (auto& c : clients) {
        std::istringstream words(LineValue(c->process.Output(), "connected"));
        std::string pid, bits;
        words >> pid >> bits;
        EXPECT_EQ(bits, c->arch == "x86" ? "32" : "64") << "client of the wrong architecture";
        std::istringstream lines(listed);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("\tpid=" + pid + "\t") != std::string::npos)
                c->receiver = line.substr(0, line.find('\t'));
        }
        EXPECT_FALSE(c->receiver.empty()) << "the core does not know client " << pid << ":\n"
                                          << listed;
    }
    EXPECT_NE(clients[0]->receiver, clients[1]->receiver);
    ASSERT_TRUE(::SetEvent(go));

    // Each has registered its trap window; a trap goes to each, the 64-bit
    // one's longer, by its receiver (the channel handles may be equal).
    ASSERT_TRUE(WaitForLine(clients, "ready")) << AllOutput(clients);
    for (auto& c : clients) {
        const std::string handle = LineValue(c->process.Output(), "ready");
        EXPECT_EQ(sim.Control("trap " + handle + " 101 " + Hex(c->trap) + " to=" + c->receiver),
                  "ok");
    }

    for (auto& c : clients) {
        SCOPED_TRACE(c->arch + " client");
        EXPECT_EQ(c->process.Wait(kWaitMs), 0) << c->process.Output();
        const std::string out = c->process.Output();
        EXPECT_EQ(LineValue(out, "deviceid"), Simulator::kLaserDeviceId) << out;
        EXPECT_EQ(LineValue(out, "received"), Hex(c->tag)) << "its own echo only\n" << out;
        EXPECT_EQ(LineValue(out, "status"), "a1b2c3d4") << out;
        EXPECT_EQ(LineValue(out, "trap"), Hex(c->trap)) << "its own trap only\n" << out;
        EXPECT_NE(out.find("\ndone"), std::string::npos) << "released at the end\n" << out;
    }
    EXPECT_EQ(sim.CountRequests(0x10010001 /* MSG_INITIALIZE */), 2);
}

INSTANTIATE_TEST_SUITE_P(Core, MixedArchitectures, ::testing::Values("x86", "x64"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param + "Simulator";
                         });

}  // namespace
}  // namespace zirovu::test
