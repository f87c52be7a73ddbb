// Flow control of a printer's byte stream, end to end: this process loads
// zIROVU.dll as an application does, zirovu-core serves a raw-socket
// printer, and the printer is a TCP server of this test on 127.0.0.1 that
// sends tens of MB of a counting pattern as fast as TCP takes them. The
// client reads slowly; every byte must come back, in order, through
// VQXReceive, with the library's default settings as well as with short
// time-outs and the smallest queue the core allows, from the core run as a
// plain program and as a Windows service.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "RegistryFixture.h"
#include "RunningCore.h"
#include "ServiceTestUtil.h"
#include "core/service/ServiceRegistration.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

constexpr unsigned kStreamChannel = 2;

// Byte `at` of the pattern: the little-endian bytes of a 32-bit count of
// words, so that a lost, doubled or moved piece shows at its offset.
uint8_t PatternByte(uint64_t at) {
    const uint32_t word = static_cast<uint32_t>(at / 4);
    return static_cast<uint8_t>(word >> (8 * (at % 4)));
}

// A printer that floods: accepts `connections` connections on 127.0.0.1,
// and on each waits for the client's first bytes, then sends `total` bytes
// of the pattern in 64 KiB writes, closes its side and waits for the core
// to close.
class FloodingPrinter {
  public:
    FloodingPrinter(uint64_t total, int connections) : m_total(total), m_connections(connections) {
        WSADATA wsa;
        ::WSAStartup(MAKEWORD(2, 2), &wsa);
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        if (m_listener == INVALID_SOCKET ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, connections) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~FloodingPrinter() {
        m_stop = true;
        ::closesocket(m_listener);
        if (m_acceptor.joinable()) m_acceptor.join();
        for (auto& t : m_threads) t.join();
        ::WSACleanup();
    }

    uint16_t Port() const { return m_port; }
    uint64_t Sent() const { return m_sent; }

  private:
    void Accept() {
        for (int i = 0; i < m_connections; ++i) {
            SOCKET s = ::accept(m_listener, nullptr, nullptr);
            if (s == INVALID_SOCKET) return;
            m_threads.emplace_back([this, s] { Serve(s); });
        }
    }

    void Serve(SOCKET s) {
        char hello[64];
        if (::recv(s, hello, sizeof hello, 0) > 0) {
            std::vector<char> block(64 * 1024);
            uint64_t sent = 0;
            while (!m_stop && sent < m_total) {
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(block.size(), m_total - sent));
                for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>(PatternByte(sent + i));
                const int w = ::send(s, block.data(), static_cast<int>(n), 0);
                if (w <= 0) break;
                sent += static_cast<uint64_t>(w);
                m_sent += static_cast<uint64_t>(w);
                // A partial write: the rest of the block goes with the next.
            }
            ::shutdown(s, SD_SEND);
            // Until the core closes (the client closed its channel).
            while (!m_stop && ::recv(s, hello, sizeof hello, 0) > 0) {
            }
        }
        ::closesocket(s);
    }

    const uint64_t m_total;
    const int m_connections;
    SOCKET m_listener = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<uint64_t> m_sent{0};  // on all connections
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_threads;  // one per connection
};

// zirovu-core installed and started as a Windows service of a name of its
// own with this configuration, as an installer does; stopped and removed
// when the object goes.
class ServiceCore {
  public:
    ServiceCore() : m_name(UniqueServiceName()), m_guard(m_name) {}
    ~ServiceCore() {
        if (!m_started) return;
        std::string out;
        Core({"stop", "--name", m_name, "--timeout", "10000"}, &out);
        Core({"uninstall", "--name", m_name}, &out);
    }

    bool Start(const std::string& json, std::string* why) {
        const std::string config = m_dir.File("core.json");
        if (!WriteTextFile(config, json)) {
            *why = "cannot write " + config;
            return false;
        }
        if (Core({"install", "--demand", "--config", config, "--name", m_name}, why) != 0)
            return false;
        m_started = true;
        return Core({"start", "--name", m_name, "--timeout", "15000"}, why) == 0;
    }

  private:
    static long Core(const std::vector<std::string>& args, std::string* out) {
        return CapturedProcess::Run(ChildProcess::SiblingProgram("zirovu-core.exe"), args, out,
                                    60000);
    }

    TempDirectory m_dir;
    std::string m_name;
    ServiceGuard m_guard;  // removes the service whatever happens
    bool m_started = false;
};

struct FlowCase {
    const char* name;
    bool asService;            // the core as a Windows service, else a plain program
    bool defaultSettings;      // the library's registry settings untouched
    const char* limits;        // the core's "limits" member, or ""
    int streams;               // channels of the client, each a connection of its own
    uint64_t total;            // bytes the printer sends on each
    uint32_t pauseEveryBytes;  // the reader sleeps after each such amount
    uint32_t pauseMs;
};

constexpr const char* kSmallestQueue = "\"limits\": { \"queuedBytesPerClient\": 65536 },";

void PrintTo(const FlowCase& c, std::ostream* os) {
    *os << c.name;
}

const FlowCase kCases[] = {
    {"DefaultSettings", false, true, "", 1, 24u << 20, 256u << 10, 20},
    {"ShortTimeoutsSmallestQueue", false, false, kSmallestQueue, 1, 24u << 20, 64u << 10, 30},
    // Every stream's last read lands before its pause: together they must
    // still fit beside what is queued.
    {"EightStreamsSmallestQueue", false, false, kSmallestQueue, 8, 3u << 20, 64u << 10, 5},
    {"WindowsServiceDefaultSettings", true, true, "", 1, 24u << 20, 256u << 10, 20},
};

class StreamFlow : public ::testing::TestWithParam<FlowCase> {
  protected:
    void SetUp() override {
        if (!GetParam().asService) return;
        RemoveLeftoverTestServices();
        // The library finds the service through the install key alone.
        ASSERT_TRUE(m_registry.DeleteKey(service::kServiceKeyPath));
        m_service = std::make_unique<ServiceCore>();
    }

    void TearDown() override {
        if (m_initialised) VQXRelease();
        m_core.Stop();
        m_service.reset();
        if (GetParam().asService) DeleteSettingsTree(service::kServiceKeyPath);
    }

    bool StartCore(const std::string& json, std::string* why) {
        return m_service ? m_service->Start(json, why) : m_core.Start(json, why);
    }

    RegistrySettings m_registry;  // restored after the core has ended
    RunningCore m_core;
    std::unique_ptr<ServiceCore> m_service;
    bool m_initialised = false;
};

// The number of streams the core has paused since it started, from its
// status report ("streams: <n> paused now, <m> pauses").
long PausesSoFar() {
    const std::string report = RunningCore::Control("status");
    const size_t at = report.find("paused now, ");
    return at == std::string::npos ? -1 : std::atol(report.c_str() + at + 12);
}

TEST_P(StreamFlow, AFloodingPrinterLosesNothingToASlowReader) {
    const FlowCase& c = GetParam();
    if (!c.defaultSettings) m_registry.UseShortTimeouts(3000, 1, 10);
    FloodingPrinter printer(c.total, c.streams);
    ASSERT_NE(0, printer.Port());
    // One printer entry per stream, all on the flooding printer's port: a
    // client's new channel to a printer ends that client's idle channels'
    // connections there (the core is never told of a close), so streams
    // that must live side by side are channels to printers of their own.
    std::string entries;
    for (int i = 0; i < c.streams; ++i) {
        entries += std::string(i == 0 ? "" : ", ") + "{ \"name\": \"Flood" + std::to_string(i) +
                   "\", \"ports\": [\"IP_FLOOD" + std::to_string(i) +
                   "\"], \"provider\": \"ProvFlood\", \"backends\": [ { \"uri\": "
                   "\"socket://127.0.0.1:" +
                   std::to_string(printer.Port()) + "\" } ] }";
    }
    const std::string json =
        std::string("{ \"graceSeconds\": 30, ") + c.limits + " \"printers\": [ " + entries + " ] }";
    std::string why;
    ASSERT_TRUE(StartCore(json, &why)) << why << "\n" << json;
    if (c.asService) {
        const std::string status = RunningCore::Control("status");
        ASSERT_NE(std::string::npos, status.find("mode: Windows service")) << status;
    }
    ASSERT_EQ(QXER_OK, VQXInitialize());
    m_initialised = true;

    struct Reader {
        int handle = 0;
        uint64_t received = 0, sincePause = 0, mismatches = 0, firstMismatch = 0;
        bool ended = false;
    };
    std::vector<Reader> readers(static_cast<size_t>(c.streams));
    for (size_t i = 0; i < readers.size(); ++i) {
        Reader& r = readers[i];
        const std::string port = "IP_FLOOD" + std::to_string(i);
        r.handle = VQXOpenChannel(QXNAME_PORT, port.c_str(), kStreamChannel);
        ASSERT_GT(r.handle, 0);
        ASSERT_EQ(2, VQXSend(r.handle, reinterpret_cast<const unsigned char*>("go"), 2));
    }

    // One item of each stream in turn, each checked against its own count.
    std::vector<unsigned char> buffer(65536);
    for (size_t done = 0; done < readers.size();) {
        for (Reader& r : readers) {
            if (r.ended) continue;
            int len = static_cast<int>(buffer.size());
            const int n = VQXReceive(r.handle, buffer.data(), &len, 10000);
            if (r.received == c.total) {
                // The printer's close is the stream's end, after the last byte.
                EXPECT_GT(0, n) << "handle " << r.handle;
                r.ended = true;
                ++done;
                continue;
            }
            ASSERT_GT(n, 0) << "handle " << r.handle << " after " << r.received << " of " << c.total
                            << " bytes (" << printer.Sent() << " sent on all)";
            for (int i = 0; i < n; ++i) {
                if (buffer[i] != PatternByte(r.received + i) && r.mismatches++ == 0)
                    r.firstMismatch = r.received + i;
            }
            r.received += static_cast<uint64_t>(n);
            r.sincePause += static_cast<uint64_t>(n);
            if (r.sincePause >= c.pauseEveryBytes) {
                r.sincePause = 0;
                ::Sleep(c.pauseMs);
            }
        }
    }
    for (const Reader& r : readers) {
        EXPECT_EQ(c.total, r.received) << "handle " << r.handle;
        EXPECT_EQ(0u, r.mismatches)
            << "handle " << r.handle << ": first at byte " << r.firstMismatch;
    }
    // The pattern came faster than the client took it: the core held the
    // printer back rather than queue or drop.
    EXPECT_GT(PausesSoFar(), 0) << RunningCore::Control("status");
    for (const Reader& r : readers) EXPECT_EQ(QXER_OK, VQXCloseChannel(r.handle));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFlow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zirovu::test
