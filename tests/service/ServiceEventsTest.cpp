// What the service tells the Windows event log, and when: a refused
// configuration (with its file and line) instead of a start; the start once
// it serves; the stop with its exit code; a printer whose requests keep
// failing. Wine's ReportEvent keeps nothing that could be read back, so the
// serve loop reports through its sink, and this test gives it one that
// records.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "common/UniqueHandle.h"
#include "core/app/CoreApp.h"
#include "core/app/ServiceServe.h"
#include "core/engine/PrinterHealth.h"
#include "core/service/EventLog.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

using service::EventType;

struct Entry {
    EventType type;
    uint32_t id;
    std::string text;
};

class RecordingSink : public service::EventSink {
  public:
    void Report(EventType type, uint32_t id, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({type, id, text});
    }
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

  private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

TEST(ServiceEvents, ARefusedConfigurationIsAnErrorEntryWithItsFileAndLine) {
    TempDirectory dir;
    const std::string path = dir.File("bad.json");
    ASSERT_TRUE(WriteFile(path, "{\n \"grceSeconds\": 5,\n \"printers\": [] }"));
    UniqueHandle<KernelHandleTraits> stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    RecordingSink sink;
    bool served = false;
    EXPECT_EQ(core::ServeAsService(
                  path, stop.Get(), [&] { served = true; }, sink),
              core::CORE_EXIT_CONFIG);
    EXPECT_FALSE(served);
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, EventType::kError);
    EXPECT_EQ(entries[0].id, service::kEventConfigurationRefused);
    EXPECT_NE(entries[0].text.find(path + ":2: config.grceSeconds is not a known setting"),
              std::string::npos)
        << entries[0].text;
}

TEST(ServiceEvents, TheStartOnceItServesAndTheStopWithItsExitCode) {
    TempDirectory dir;
    const std::string path = dir.File("good.json");
    ASSERT_TRUE(WriteFile(path, R"({ "printers": [ { "name": "Office Laser", "ports": ["LPT1:"],
        "provider": "ProvOffice", "backends": [ { "uri": "virtual://office" } ] } ] })"));
    UniqueHandle<KernelHandleTraits> stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    RecordingSink sink;
    std::atomic<bool> serving{false};
    size_t entriesWhenServing = 0;
    int result = -1;
    std::thread service([&] {
        result = core::ServeAsService(
            path, stop.Get(),
            [&] {
                entriesWhenServing = sink.Entries().size();
                serving = true;
            },
            sink);
    });
    for (int i = 0; i < 200 && !serving; ++i) ::Sleep(50);
    EXPECT_TRUE(serving);
    ::SetEvent(stop.Get());
    service.join();
    EXPECT_EQ(result, core::CORE_EXIT_OK);
    EXPECT_EQ(entriesWhenServing, 1u);  // the start is told before "running" is reported
    const auto entries = sink.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, EventType::kInformation);
    EXPECT_EQ(entries[0].id, service::kEventStarted);
    EXPECT_EQ(entries[0].text, "zirovu-core serves 1 printers of " + path);
    EXPECT_EQ(entries[1].type, EventType::kInformation);
    EXPECT_EQ(entries[1].id, service::kEventStopped);
    EXPECT_EQ(entries[1].text, "zirovu-core stopped (exit code 0)");
}

// A TCP port of 127.0.0.1 that nothing listens on: every connection to it is
// refused.
uint16_t RefusingPort() {
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::closesocket(s);
    ::WSACleanup();
    return port;
}

// A printer whose requests keep failing is one warning entry per streak
// that names it and its last error, not one per request; a printer that
// answers gets none.
TEST(ServiceEvents, APrinterWhoseRequestsKeepFailingIsOneWarningNotOnePerRequest) {
    const uint16_t port = RefusingPort();
    ASSERT_NE(port, 0);
    TempDirectory dir;
    const std::string path = dir.File("dead.json");
    ASSERT_TRUE(WriteFile(path, R"({ "printers": [
        { "name": "Dead IPP", "ports": ["IP_DEAD_IPP"], "provider": "ProvDead",
          "backends": [ { "uri": "ipp://127.0.0.1:)" +
                                    std::to_string(port) +
                                    R"(/ipp/print" } ] },
        { "name": "Office Laser", "ports": ["LPT1:"], "provider": "ProvOffice",
          "backends": [ { "uri": "virtual://office" } ] } ] })"));
    UniqueHandle<KernelHandleTraits> stop(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    RecordingSink sink;
    std::atomic<bool> serving{false};
    int result = -1;
    std::thread service([&] {
        result = core::ServeAsService(
            path, stop.Get(), [&] { serving = true; }, sink);
    });
    for (int i = 0; i < 200 && !serving; ++i) ::Sleep(50);
    EXPECT_TRUE(serving);
    if (serving) {
        EXPECT_EQ(VQXInitialize(), QXER_OK);
        unsigned char id[512];
        for (int i = 0; i < 2 * static_cast<int>(core::PrinterHealth::kFailingStreak) + 1; ++i) {
            int length = sizeof id;
            EXPECT_LT(VQXGetDeviceID(QXNAME_PORT, "IP_DEAD_IPP", id, &length), 0) << i;
            length = sizeof id;
            EXPECT_EQ(VQXGetDeviceID(QXNAME_PORT, "LPT1:", id, &length), QXER_OK) << i;
        }
        VQXRelease();
    }
    ::SetEvent(stop.Get());
    service.join();
    EXPECT_EQ(result, core::CORE_EXIT_OK);
    std::vector<Entry> failing;
    for (const auto& e : sink.Entries()) {
        if (e.id == service::kEventPrinterFailing) failing.push_back(e);
    }
    ASSERT_EQ(failing.size(), 1u);
    EXPECT_EQ(failing[0].type, EventType::kWarning);
    EXPECT_EQ(failing[0].text.find("printer \"Dead IPP\" keeps failing: 3 requests in a row "
                                   "unreachable ("),
              0u)
        << failing[0].text;
    EXPECT_NE(failing[0].text.find(std::to_string(port)), std::string::npos) << failing[0].text;
}

// The event source's message file is zirovu-core.exe: its message table
// turns each event id into the entry's own text, as the Event Viewer shows it.
TEST(ServiceEvents, TheMessageTableOfTheCoreGivesEachEntryItsText) {
    HMODULE core = ::LoadLibraryExA(ChildProcess::SiblingProgram("zirovu-core.exe").c_str(),
                                    nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(core, nullptr);
    for (uint32_t id : {service::kEventStarted, service::kEventStopped,
                        service::kEventConfigurationRefused, service::kEventPrinterFailing}) {
        char text[] = "the entry's text";
        DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(text)};
        char message[256] = {};
        const DWORD n =
            ::FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, core, id,
                             0, message, sizeof message, reinterpret_cast<va_list*>(arguments));
        EXPECT_NE(n, 0u) << "id " << id << ": error " << ::GetLastError();
        EXPECT_EQ(std::string(message).substr(0, std::strlen(text)), text) << "id " << id;
    }
    ::FreeLibrary(core);
}

}  // namespace
}  // namespace zirovu::test
