// The real zirovu-core.exe as a Windows service on the prefix's service
// manager, driven through its own command line as an application's
// installer would: installed with a configuration of virtual printers,
// started, used by client processes through zIROVU.dll, stopped, removed,
// and nothing of it left behind. Also a stop while a client holds a channel
// (the client then finds the core gone), and a configuration the core
// refuses (the start fails with the core's exit code).
//
// Every service here starts on demand: an automatic-start service whose
// program exists would be started again at the prefix's next boot.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "CoreStart.h"
#include "PacketBytes.h"
#include "RegistryFixture.h"
#include "ServiceTestUtil.h"
#include "SimClient.h"
#include "SimulatorTestUtil.h"
#include "SpoolerPrinter.h"
#include "UniqueHandle.h"
#include "common/CoreContract.h"
#include "common/ScopedHandle.h"
#include "common/SvcCheck.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"
#include "core/engine/ControlChannel.h"
#include "core/service/EventLog.h"
#include "core/service/ServiceControl.h"
#include "core/service/ServiceRegistration.h"
#include "include/zIROVU.h"

namespace zirovu::test {
namespace {

using service::ServiceControl;
using service::ServiceRegistration;
using service::ServiceState;

constexpr DWORD kWaitMs = 10000;
// zirovu-core's exit statuses (its CoreExit).
constexpr long kExitService = 6;
constexpr DWORD kExitConfig = 2;

// Two virtual printers; channel 2 of the first echoes what it is sent. A
// grace period of one second, which a service must not keep.
const char kPrinters[] = R"({ "graceSeconds": 1,
  "printers": [
    { "name": "Office Laser", "ports": ["LPT1:"], "provider": "ProvOffice",
      "backends": [ { "uri": "virtual://office", "deviceId": "MFG:VARNO;MDL:Office;",
        "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ] } ] },
    { "name": "Back Office", "ports": ["LPT2:"], "provider": "ProvBack",
      "backends": [ { "uri": "virtual://back", "deviceId": "MFG:VARNO;MDL:Back;" } ] }
  ] })";

std::string CoreExe() {
    return ChildProcess::SiblingProgram("zirovu-core.exe");
}

std::string ClientExe() {
    return ChildProcess::SiblingProgram("core_client.exe");
}

// The clients of the library that use the service: this build's, and in
// the 64-bit tree the 32-bit tree's too.
std::vector<std::string> ClientsOfEveryArchitecture() {
    std::vector<std::string> clients = {ClientExe()};
#ifdef ZIROVU_COMPANION_BIN
    std::string companion = std::string("Z:") + ZIROVU_COMPANION_BIN + "/core_client.exe";
    for (char& c : companion) {
        if (c == '/') c = '\\';
    }
    clients.push_back(companion);
#endif
    return clients;
}

// The receiver of the first client that the core's status lists ("" when none).
std::string FirstClientReceiver(const std::string& status) {
    const std::string heading = "clients:\n  ";
    const size_t at = status.find(heading);
    if (at == std::string::npos) return "";
    const size_t begin = at + heading.size();
    return status.substr(begin, status.find(' ', begin) - begin);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool CoreAnswers() {
    std::string reply;
    return core::ControlChannel::Send("ping", &reply, core::kCorePipeName) && reply == "ok";
}

std::string CoreControl(const std::string& command) {
    std::string reply;
    if (!core::ControlChannel::Send(command, &reply, core::kCorePipeName)) reply.clear();
    return reply;
}

bool SegmentExists(const std::string& name) {
    HANDLE mapping = ::OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr) return false;
    ::CloseHandle(mapping);
    return true;
}

class CoreService : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveLeftoverTestServices();
        // No core of an earlier test (one may still be ending: its pipe goes
        // before its process), and no installation to begin with.
        for (int i = 0; i < 200 && CountProcesses("zirovu-core.exe") != 0; ++i) ::Sleep(50);
        ASSERT_EQ(CountProcesses("zirovu-core.exe"), 0);
        ASSERT_FALSE(CoreAnswers());
        ASSERT_TRUE(registry_.DeleteKey(service::kServiceKeyPath));
        registry_.UseShortTimeouts(4000, 1, 10);
        name_ = UniqueServiceName();
        guard_ = std::make_unique<ServiceGuard>(name_);
        config_ = dir_.File("printers.json");
    }

    void TearDown() override {
        // A core that did not stop (the fault of a failed test) must not
        // stay and serve the next test.
        const DWORD pid = ServiceControl::Query(name_).processId;
        guard_.reset();
        if (pid != 0 && !ProcessEnds(pid, 0)) {
            ScopedHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
            if (process.IsValid()) ::TerminateProcess(process.Get(), 99);
        }
        DeleteSettingsTree(service::kServiceKeyPath);
        registry_.Restore();
    }

    long Core(const std::vector<std::string>& args, std::string* out) {
        return CapturedProcess::Run(CoreExe(), args, out, 60000);
    }

    // `zirovu-core install --demand --config <file> --name <this test's>`.
    void Install(const std::string& json) {
        ASSERT_TRUE(WriteTextFile(config_, json));
        std::string out;
        ASSERT_EQ(Core({"install", "--demand", "--config", config_, "--name", name_}, &out), 0)
            << out;
        ASSERT_TRUE(Contains(out, "Installed the service " + name_ + " (on-demand start)")) << out;
    }

    // install checks the file it registers: a file that the core refuses
    // at the start is one changed after a good one was installed.
    void InstallAndThenChangeTheFile(const std::string& json) {
        Install(kPrinters);
        ASSERT_TRUE(WriteTextFile(config_, json));
    }

    long Start(std::string* out) {
        return Core({"start", "--name", name_, "--timeout", "15000"}, out);
    }

    // Nothing of the installation is left: neither the service nor the
    // values by which the library finds it, nor service mode, nor a core.
    void ExpectNothingLeft() {
        EXPECT_FALSE(ServiceExists(name_));
        EXPECT_FALSE(IsServiceInstalled(name_.c_str()));
        EXPECT_FALSE(KeyExists(service::kServiceKeyPath));
        EXPECT_FALSE(KeyExists(service::EventSourceKey(name_)));
        EXPECT_EQ(GetCoreInstallMode(), CORE_NOT_INSTALLED);
        EXPECT_FALSE(EventExists(std::string("Global\\") + contract::kServiceModeEvent));
        EXPECT_FALSE(IsServiceMode());
        EXPECT_EQ(ReceiverExists(contract::kCoreServiceReceiver), 0);
        EXPECT_EQ(CountProcesses("zirovu-core.exe"), 0);
    }

    RegistrySettings registry_;
    TempDirectory dir_;
    std::string name_;
    std::unique_ptr<ServiceGuard> guard_;
    std::string config_;
};

TEST_F(CoreService, InstalledStartedUsedThroughTheLibraryStoppedAndRemovedWithoutATrace) {
    Install(kPrinters);
    const service::Registration r = ServiceRegistration::Read();
    EXPECT_EQ(r.service, name_);
    EXPECT_EQ(r.path, CoreExe());
    // Its event source, whose messages are zirovu-core.exe's message table.
    char messageFile[MAX_PATH] = {};
    DWORD size = sizeof messageFile;
    EXPECT_EQ(::RegGetValueA(HKEY_LOCAL_MACHINE, service::EventSourceKey(name_).c_str(),
                             "EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                             messageFile, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(messageFile), CoreExe());
    EXPECT_EQ(r.config, config_);
    service::ServiceConfiguration config;
    ASSERT_TRUE(ServiceControl::QueryConfiguration(name_, &config));
    EXPECT_EQ(config.commandLine, "\"" + CoreExe() + "\" service --name " + name_);
    EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(GetCoreInstallMode(), CORE_SERVICE_MODE);

    std::string out;
    ASSERT_EQ(Start(&out), 0) << out;
    EXPECT_TRUE(Contains(out, "The service " + name_ + " is running")) << out;
    const service::ServiceStatus running = ServiceControl::Query(name_);
    ASSERT_EQ(running.state, ServiceState::kRunning);
    // Running means serving: its receivers are there, in Global\ segments
    // that the core itself made, and the library sees service mode.
    EXPECT_TRUE(IsServiceMode());
    EXPECT_EQ(ReceiverExists(contract::kCoreServiceReceiver), 1);
    EXPECT_TRUE(SegmentExists("Global\\" + MakeReceiverName(contract::kCoreServiceReceiver)));
    EXPECT_FALSE(SegmentExists("Local\\" + MakeReceiverName(contract::kCoreServiceReceiver)));
    const std::string status = CoreControl("status");
    EXPECT_TRUE(Contains(status, "configuration: " + config_)) << status;
    EXPECT_TRUE(Contains(status, "mode: Windows service")) << status;
    // Only the service manager stops a service.
    EXPECT_TRUE(Contains(CoreControl("quit"), "error")) << status;

    // Clients of the DLL. In service mode a client's mailbox has no segment
    // until the core makes it, in Global\, so every answer here went through
    // a segment of the core's making.
    for (const std::string& exe : ClientsOfEveryArchitecture()) {
        SCOPED_TRACE(exe);
        const std::string mark = dir_.File("connected");
        ::DeleteFileA(mark.c_str());
        CapturedProcess client;
        ASSERT_TRUE(client.Start(
            exe, {"init", "devid", "0", "LPT1:", "devid", "0", "LPT2:", "open", "0", "LPT1:", "2",
                  "send", "hello", "mark", mark, "wait", "3000", "release"}));
        for (int i = 0; i < 400 && !PathExists(mark); ++i) ::Sleep(50);
        ASSERT_TRUE(PathExists(mark)) << client.Output();
        const std::string receiver = FirstClientReceiver(CoreControl("status"));
        ASSERT_FALSE(receiver.empty()) << CoreControl("status");
        EXPECT_TRUE(SegmentExists("Global\\" + MakeReceiverName(receiver.c_str()))) << receiver;
        EXPECT_FALSE(SegmentExists("Local\\" + MakeReceiverName(receiver.c_str()))) << receiver;
        ASSERT_EQ(client.Wait(30000), 0) << client.Output();
        out = client.Output();
        EXPECT_TRUE(Contains(out, "devid 0 MFG:VARNO;MDL:Office;")) << out;
        EXPECT_TRUE(Contains(out, "devid 0 MFG:VARNO;MDL:Back;")) << out;
        EXPECT_TRUE(Contains(out, "reply 5 hello")) << out;
    }

    // No client for longer than the configuration's grace period: a
    // service stays up all the same.
    ::Sleep(2500);
    EXPECT_EQ(ServiceControl::Query(name_).state, ServiceState::kRunning);
    EXPECT_TRUE(CoreAnswers());

    ASSERT_EQ(Core({"stop", "--name", name_, "--timeout", "10000"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "The service " + name_ + " is stopped")) << out;
    const service::ServiceStatus stopped = ServiceControl::Query(name_);
    EXPECT_EQ(stopped.state, ServiceState::kStopped);
    EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(ProcessEnds(running.processId, kWaitMs));
    EXPECT_FALSE(IsServiceMode());

    ASSERT_EQ(Core({"uninstall", "--name", name_}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Removed the service " + name_)) << out;
    ExpectNothingLeft();
}

// Writes one request from receiver `from` into the core's mailbox `to`, as
// a client that never reads its own mailbox would.
bool WriteRequest(const std::string& from, const std::string& to, uint32_t id,
                  const std::vector<uint8_t>& request) {
    std::vector<uint8_t> record(kTransportHeaderSize + request.size());
    TransportHeader header{};
    header.kind = PACKET_REQUEST;
    std::strncpy(header.from, from.c_str(), sizeof(header.from) - 1);
    header.id = id;
    header.length = static_cast<uint32_t>(request.size());
    std::memcpy(record.data(), &header, sizeof(header));
    std::memcpy(record.data() + kTransportHeaderSize, request.data(), request.size());
    CMailbox core;
    return core.OpenForDelivery(MakeReceiverName(to.c_str()).c_str(), NAME_SHARED) == MAILBOX_OK &&
           core.Write(record.data(), static_cast<uint32_t>(record.size())) == MAILBOX_OK;
}

// In service mode the core makes every client's segment. A client that
// ended with answers unread in it leaves nothing to a new client of the
// same receiver name: the new one's segment starts empty, so an old answer
// (request ids start at 1 in every process) can never match its requests.
TEST_F(CoreService, ANewClientOfAGoneClientsReceiverNameStartsWithAnEmptySegment) {
    Install(kPrinters);
    std::string out;
    ASSERT_EQ(Start(&out), 0) << out;
    const std::string name = "ReusedName" + std::to_string(::GetCurrentProcessId() % 10000);
    {
        // The gone client: its mailbox's mutex and event, a process that
        // ends, two answers it never reads.
        ChildProcess process;
        ASSERT_TRUE(process.Start(ClientExe(), {"wait", "60000"}, ChildProcess::Environment({})));
        const std::string base = MakeReceiverName(name.c_str());
        ScopedHandle mutex(::CreateMutexA(
            nullptr, FALSE,
            AddNamePrefix(("Mutex_" + base).c_str(), NAME_SHARED, KIND_SYNC).c_str()));
        ScopedHandle event(::CreateEventA(
            nullptr, FALSE, FALSE,
            AddNamePrefix(("Event_" + base).c_str(), NAME_SHARED, KIND_SYNC).c_str()));
        ASSERT_TRUE(mutex.IsValid() && event.IsValid());
        ASSERT_TRUE(WriteRequest(name, contract::kCoreServiceReceiver, 1,
                                 request::Initialize(process.Id())));
        ASSERT_TRUE(WriteRequest(name, "ProvOffice", 2, request::DeviceId("Office Laser")));
        for (int i = 0; i < 100 && !Contains(CoreControl("status"), name); ++i) ::Sleep(50);
        ASSERT_TRUE(Contains(CoreControl("status"), name)) << CoreControl("status");
        ::Sleep(300);  // both answers are in its segment
        process.Kill();
        for (int i = 0; i < 100 && Contains(CoreControl("status"), name); ++i) ::Sleep(50);
        ASSERT_FALSE(Contains(CoreControl("status"), name)) << "swept once its process ended";
    }
    // Well within the ten seconds for which the core keeps a segment that
    // is no live client's.
    SimClient client(name.c_str());
    ASSERT_EQ(0, client.CreateResult());
    const std::vector<uint8_t> answer =
        client.Ask(contract::kCoreServiceReceiver, request::Initialize(::GetCurrentProcessId()));
    ASSERT_EQ(8u, answer.size());
    EXPECT_EQ(static_cast<uint32_t>(MSG_INITIALIZE), packet_bytes::LoadU32(answer.data()));
    ::Sleep(300);
    SimPacket stale;
    EXPECT_FALSE(client.Next(&stale, 0))
        << "an answer of the gone client, id " << stale.id << " type " << std::hex
        << (stale.bytes.size() >= 4 ? packet_bytes::LoadU32(stale.bytes.data()) : 0u);
    client.Send(contract::kCoreServiceReceiver, request::Release());
    ASSERT_EQ(Core({"stop", "--name", name_, "--timeout", "10000"}, &out), 0) << out;
}

TEST_F(CoreService, AStopEndsTheServeLoopAndItsClientsFindTheCoreGone) {
    Install(kPrinters);
    std::string out;
    ASSERT_EQ(Start(&out), 0) << out;
    const DWORD pid = ServiceControl::Query(name_).processId;

    // A client with an open channel that goes on sending after the stop.
    const std::string mark = dir_.File("opened");
    CapturedProcess client;
    ASSERT_TRUE(client.Start(ClientExe(), {"init", "open", "0", "LPT1:", "2", "send", "before",
                                           "mark", mark, "wait", "4000", "send", "after"}));
    for (int i = 0; i < 400 && !PathExists(mark); ++i) ::Sleep(50);
    ASSERT_TRUE(PathExists(mark)) << client.Output();

    // The stop is taken while a client is connected; the serve loop ends
    // and the process with it, well within the stop's time-out.
    ASSERT_EQ(Core({"stop", "--name", name_, "--timeout", "5000"}, &out), 0) << out;
    EXPECT_TRUE(ProcessEnds(pid, kWaitMs));
    EXPECT_FALSE(CoreAnswers());
    EXPECT_EQ(ReceiverExists(contract::kCoreServiceReceiver), 0);

    // The client's next send (its 12th argument) fails: no core answers it.
    EXPECT_EQ(client.Wait(30000), 12) << client.Output();
    EXPECT_TRUE(Contains(client.Output(), "reply 6 before")) << client.Output();
    // A new client is told that the installed service is stopped.
    EXPECT_EQ(CapturedProcess::Run(ClientExe(), {"init"}, &out, 60000), 1) << out;
    EXPECT_TRUE(Contains(out, "init " + std::to_string(QXER_SERVICE_STOPPED))) << out;

    ASSERT_EQ(Core({"uninstall", "--name", name_}, &out), 0) << out;
    ExpectNothingLeft();
}

TEST_F(CoreService, AConfigurationOnTheServicesCommandLineComesBeforeTheRegistrys) {
    // The registry names a file the core refuses; the service's command
    // line, changed by an administrator, names a good one.
    InstallAndThenChangeTheFile("{ \"printers\": [ }");
    const std::string good = dir_.File("good.json");
    ASSERT_TRUE(WriteTextFile(good, kPrinters));
    {
        UniqueServiceHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
        ASSERT_TRUE(manager.IsValid());
        UniqueServiceHandle service(
            ::OpenServiceA(manager.Get(), name_.c_str(), SERVICE_CHANGE_CONFIG));
        ASSERT_TRUE(service.IsValid());
        const std::string commandLine =
            ServiceControl::CommandLine(CoreExe(), name_) + " --config \"" + good + "\"";
        ASSERT_TRUE(::ChangeServiceConfigA(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                           SERVICE_NO_CHANGE, commandLine.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr));
    }
    std::string out;
    ASSERT_EQ(Start(&out), 0) << out;
    const std::string status = CoreControl("status");
    EXPECT_TRUE(Contains(status, "configuration: " + good)) << status;
    EXPECT_TRUE(Contains(status, "Office Laser")) << status;

    ASSERT_EQ(Core({"uninstall", "--name", name_}, &out), 0) << out;
    ExpectNothingLeft();
}

TEST_F(CoreService, AConfigurationItRefusesFailsTheStartWithTheCoresExitCode) {
    struct Case {
        const char* what;
        std::string json;  // the file installed
        bool removeAfterInstall;
        std::string traced;  // in the core's trace
    };
    const std::vector<Case> cases = {
        {"broken JSON", "{ \"printers\": [\n  { \"name\": \"A\",, }\n] }", false, config_ + ":2: "},
        {"unknown backend",
         R"({ "printers": [ { "name": "A", "ports": ["LPT1:"], "provider": "ProvA",
              "backends": [ { "uri": "nosuch://a" } ] } ] })",
         false, "printer \"A\": no backend for \"nosuch://a\""},
        {"file gone since", kPrinters, true, config_ + ": cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The core's trace, where a service writes why it stopped.
        const std::string trace = dir_.File("core-trace.log");
        ::DeleteFileA(trace.c_str());
        ASSERT_TRUE(registry_.SetString("SOFTWARE\\VARNO\\vQXUtil", "TraceFile", trace));
        ASSERT_TRUE(registry_.SetDword("SOFTWARE\\VARNO\\vQXUtil", "TraceLevel", 0xFFFFFFFFu));
        InstallAndThenChangeTheFile(c.json);
        if (c.removeAfterInstall) {
            ASSERT_TRUE(::DeleteFileA(config_.c_str()));
        }

        std::string out;
        EXPECT_EQ(Start(&out), kExitService) << out;
        EXPECT_TRUE(Contains(out, "stopped while starting: exit code 2")) << out;
        EXPECT_TRUE(Contains(out, "its configuration was refused")) << out;
        const service::ServiceStatus status = ServiceControl::Query(name_);
        EXPECT_EQ(status.state, ServiceState::kStopped);
        EXPECT_EQ(status.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
        EXPECT_EQ(status.serviceExitCode, kExitConfig);
        const std::string traced = ReadWholeFile(trace);
        EXPECT_TRUE(Contains(traced, "configuration refused")) << traced;
        EXPECT_TRUE(Contains(traced, c.traced)) << traced;
        // Never reported running: the start waits for the boot.
        EXPECT_FALSE(Contains(traced, name_ + " running")) << traced;

        ASSERT_EQ(Core({"uninstall", "--name", name_}, &out), 0) << out;
        ExpectNothingLeft();
    }
}

// A core service runs as LocalSystem: a URI that a client names must not
// make it connect where any local user chooses, unless the administrator
// allows it; a URI that is a spooler printer's port is the administrator's.
TEST_F(CoreService, AsAServiceOnlyUrisOfSpoolerPrintersAreServedUnlessAdHocPrintersAllowsAll) {
    // Nothing listens there: opening the data channel connects to nobody
    // yet, so a handle says only that the URI is served.
    const std::string named = "socket://127.0.0.1:1";
    const std::string spooled = "socket://127.0.0.1:2";
    SpoolerPrinter printer;
    ASSERT_TRUE(printer.Add("Service Spooled", spooled));
    struct Case {
        const char* config;
        bool namedServed;
    };
    const Case cases[] = {
        {R"({ "printers": [] })", false},
        {R"({ "adHocPrinters": true, "printers": [] })", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Install(c.config);
        std::string out;
        ASSERT_EQ(Start(&out), 0) << out;
        auto opens = [&](const char* type, const std::string& name) {
            std::string output;
            const long rc = CapturedProcess::Run(
                ClientExe(), {"init", "open", type, name, "2", "release"}, &output, 30000);
            return rc == 0 && Contains(output, "open ") && !Contains(output, "open -");
        };
        EXPECT_EQ(c.namedServed, opens("0", named));
        EXPECT_TRUE(opens("0", spooled));
        EXPECT_TRUE(opens("1", "Service Spooled"));
        ASSERT_EQ(Core({"stop", "--name", name_, "--timeout", "10000"}, &out), 0) << out;
        ASSERT_EQ(Core({"uninstall", "--name", name_}, &out), 0) << out;
    }
}

}  // namespace
}  // namespace zirovu::test
