// zirovu-core's service pieces on the prefix's real service manager, with
// service_probe.exe in the core's place: installed, started, seen running
// (its event, the service manager's state, the library's own checks),
// stopped, removed, and nothing left behind. Every test uses a service name
// of its own, removes it whatever happens, and never leaves a service with
// automatic start whose program exists (the prefix would start it at its
// next boot).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CapturedProcess.h"
#include "ChildProcess.h"
#include "CoreStart.h"
#include "RegistryFixture.h"
#include "ServiceTestUtil.h"
#include "SvcCheck.h"
#include "core/service/ServiceControl.h"
#include "core/service/ServiceRegistration.h"

namespace zirovu::test {
namespace {

using service::ControlResult;
using service::InstallOptions;
using service::ServiceControl;
using service::ServiceRegistration;
using service::ServiceState;
using service::StartType;

const char kMissingProgram[] = "C:\\zirovu-test\\does-not-exist\\zirovu-core.exe";
constexpr uint32_t kWaitMs = 10000;

std::string ProbePath() {
    return ChildProcess::SiblingProgram("service_probe.exe");
}

long Probe(const std::vector<std::string>& args, std::string* out) {
    return CapturedProcess::Run(ProbePath(), args, out, 30000);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ServiceCycle : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveLeftoverTestServices();
        // No installation to begin with; the key comes back after the test.
        ASSERT_TRUE(registry_.DeleteKey(service::kServiceKeyPath));
        name_ = UniqueServiceName();
        guard_ = std::make_unique<ServiceGuard>(name_);
        runningEvent_ = "Global\\" + name_ + "_running";
        config_ = dir_.File("printers.json");
    }

    // Whatever the test left (a service, values that Install wrote and no
    // Uninstall removed) goes before the registry gets its values back.
    void TearDown() override {
        guard_.reset();
        DeleteSettingsTree(service::kServiceKeyPath);
        registry_.Restore();
    }

    // The probe's command line, installed with this test's name.
    InstallOptions ProbeOptions(const std::string& configLine) {
        EXPECT_TRUE(WriteTextFile(config_, configLine + "\n"));
        InstallOptions o;
        o.serviceName = name_;
        o.displayName = name_;  // display names must be unique too
        o.executablePath = ProbePath();
        o.configPath = config_;
        return o;
    }

    ServiceState WaitForState(ServiceState wanted) {
        ServiceState state = ServiceControl::Query(name_).state;
        for (int i = 0; i < 200 && state != wanted; ++i) {
            ::Sleep(50);
            state = ServiceControl::Query(name_).state;
        }
        return state;
    }

    RegistrySettings registry_;
    TempDirectory dir_;
    std::string name_;
    std::unique_ptr<ServiceGuard> guard_;
    std::string runningEvent_;
    std::string config_;
};

TEST_F(ServiceCycle, InstallStartStopUninstallThroughTheCommandLine) {
    ASSERT_TRUE(WriteTextFile(config_, "event=" + runningEvent_ + " service-mode\n"));
    std::string out;
    ASSERT_EQ(Probe({"install", "--demand", "--config", config_, "--name", name_}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Installed the service " + name_ + " (on-demand start)")) << out;

    // What the library reads to find the core service.
    const service::Registration r = ServiceRegistration::Read();
    EXPECT_TRUE(r.keyExists);
    EXPECT_EQ(r.service, name_);
    EXPECT_EQ(r.path, ProbePath());
    EXPECT_EQ(r.config, config_);
    service::ServiceConfiguration config;
    ASSERT_TRUE(ServiceControl::QueryConfiguration(name_, &config));
    EXPECT_EQ(config.commandLine, "\"" + ProbePath() + "\" service --name " + name_);
    EXPECT_EQ(config.serviceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    // Another service name is shown under its own display name.
    EXPECT_EQ(config.displayName, std::string(service::kDefaultDisplayName) + " (" + name_ + ")");

    // The library's own checks: installed as a service, not running yet.
    EXPECT_TRUE(IsServiceInstalled(name_.c_str()));
    EXPECT_EQ(GetCoreInstallMode(), CORE_SERVICE_MODE);
    EXPECT_EQ(IsServiceAutoStart(name_.c_str()), 0);
    EXPECT_FALSE(IsServiceMode());
    EXPECT_EQ(ServiceControl::Query(name_).state, ServiceState::kStopped);

    ASSERT_EQ(Probe({"start", "--name", name_, "--timeout", "10000"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "The service " + name_ + " is running")) << out;
    const service::ServiceStatus running = ServiceControl::Query(name_);
    EXPECT_EQ(running.state, ServiceState::kRunning);
    EXPECT_NE(running.processId, 0u);
    // The serve loop found its configuration through the registry and runs.
    EXPECT_TRUE(EventExists(runningEvent_));
    // The library now sees service mode: shared memory becomes Global\.
    EXPECT_TRUE(IsServiceMode());
    EXPECT_STREQ(GetNamePrefix(NAME_SHARED, KIND_MEMORY), "Global\\");
    // Starting a running service is no failure.
    EXPECT_EQ(Probe({"start", "--name", name_}, &out), 0) << out;

    ASSERT_EQ(Probe({"stop", "--name", name_, "--timeout", "10000"}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "The service " + name_ + " is stopped")) << out;
    const service::ServiceStatus stopped = ServiceControl::Query(name_);
    EXPECT_EQ(stopped.state, ServiceState::kStopped);
    EXPECT_EQ(stopped.win32ExitCode, static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(ProcessEnds(running.processId, kWaitMs));
    EXPECT_FALSE(EventExists(runningEvent_));
    EXPECT_FALSE(IsServiceMode());
    EXPECT_STREQ(GetNamePrefix(NAME_SHARED, KIND_MEMORY), "Local\\");
    // Down and installed as a service: the library does not start it.
    EXPECT_EQ(StartCoreService(1), CoreStartResult::ServiceDown);

    ASSERT_EQ(Probe({"uninstall", "--name", name_}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "Removed the service " + name_)) << out;
    EXPECT_FALSE(ServiceExists(name_));
    EXPECT_FALSE(IsServiceInstalled(name_.c_str()));
    EXPECT_FALSE(KeyExists(service::kServiceKeyPath));
    EXPECT_EQ(GetCoreInstallMode(), CORE_NOT_INSTALLED);
    EXPECT_EQ(Probe({"uninstall", "--name", name_}, &out), 0) << out;
    EXPECT_TRUE(Contains(out, "The service " + name_ + " was not installed")) << out;
}

TEST_F(ServiceCycle, ReinstallUpdatesStartTypeDisplayNameAndConfig) {
    InstallOptions o;
    o.serviceName = name_;
    o.executablePath = kMissingProgram;  // automatic start, so never a real program
    o.displayName = "First " + name_;
    o.startType = StartType::kAutomatic;
    std::string error;
    ASSERT_EQ(ServiceControl::Install(o, &error), ControlResult::kOk) << error;
    EXPECT_EQ(IsServiceAutoStart(name_.c_str()), 1);
    service::ServiceConfiguration config;
    ASSERT_TRUE(ServiceControl::QueryConfiguration(name_, &config));
    EXPECT_EQ(config.displayName, "First " + name_);
    EXPECT_EQ(config.commandLine,
              std::string("\"") + kMissingProgram + "\" service --name " + name_);
    EXPECT_EQ(ServiceRegistration::Read().path, kMissingProgram);
    EXPECT_EQ(ServiceRegistration::Read().config, "");

    ASSERT_TRUE(WriteTextFile(config_, "{}"));
    o.startType = StartType::kDemand;
    o.displayName = "Second " + name_;
    o.configPath = config_;
    ASSERT_EQ(ServiceControl::Install(o, &error), ControlResult::kOk) << error;
    EXPECT_EQ(IsServiceAutoStart(name_.c_str()), 0);
    ASSERT_TRUE(ServiceControl::QueryConfiguration(name_, &config));
    EXPECT_EQ(config.displayName, "Second " + name_);
    EXPECT_EQ(ServiceRegistration::Read().config, config_);

    o.configPath.clear();
    ASSERT_EQ(ServiceControl::Install(o, &error), ControlResult::kOk) << error;
    EXPECT_EQ(ServiceRegistration::Read().config, "");

    ASSERT_EQ(ServiceControl::Uninstall(name_, kWaitMs, &error), ControlResult::kOk) << error;
    EXPECT_FALSE(ServiceExists(name_));
    EXPECT_FALSE(KeyExists(service::kServiceKeyPath));
}

TEST_F(ServiceCycle, TheServeResultBecomesTheServiceExitCode) {
    std::string error;
    ASSERT_EQ(ServiceControl::Install(ProbeOptions("exit=7"), &error), ControlResult::kOk) << error;
    const ControlResult started = ServiceControl::Start(name_, kWaitMs, &error);
    // The serve loop ends at once: the start is seen either as running
    // for a moment or as stopped with the code.
    if (started != ControlResult::kOk) {
        EXPECT_EQ(started, ControlResult::kFailed);
        EXPECT_TRUE(Contains(error, "exit code 7")) << error;
    }
    ASSERT_EQ(WaitForState(ServiceState::kStopped), ServiceState::kStopped);
    const service::ServiceStatus status = ServiceControl::Query(name_);
    EXPECT_EQ(status.win32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.serviceExitCode, 7u);
}

TEST_F(ServiceCycle, UninstallStopsARunningService) {
    std::string error;
    ASSERT_EQ(ServiceControl::Install(ProbeOptions("event=" + runningEvent_), &error),
              ControlResult::kOk)
        << error;
    ASSERT_EQ(ServiceControl::Start(name_, kWaitMs, &error), ControlResult::kOk) << error;
    const DWORD pid = ServiceControl::Query(name_).processId;
    ASSERT_TRUE(EventExists(runningEvent_));
    // Asked not to, the host leaves the prefix's namespace alone.
    EXPECT_FALSE(IsServiceMode());

    ASSERT_EQ(ServiceControl::Uninstall(name_, kWaitMs, &error), ControlResult::kOk) << error;
    EXPECT_TRUE(ProcessEnds(pid, kWaitMs));
    EXPECT_FALSE(EventExists(runningEvent_));
    EXPECT_FALSE(ServiceExists(name_));
    EXPECT_FALSE(KeyExists(service::kServiceKeyPath));
}

TEST_F(ServiceCycle, StopWaitsUntilTheServeLoopHasEndedAndNoLonger) {
    std::string error;
    ASSERT_EQ(ServiceControl::Install(ProbeOptions("event=" + runningEvent_ + " stop-delay=1500"),
                                      &error),
              ControlResult::kOk)
        << error;
    ASSERT_EQ(ServiceControl::Start(name_, kWaitMs, &error), ControlResult::kOk) << error;
    ASSERT_TRUE(EventExists(runningEvent_));

    // The serve loop lingers after the stop: a short wait ends in time,
    // with the service reporting that it is stopping.
    const DWORD before = ::GetTickCount();
    EXPECT_EQ(ServiceControl::Stop(name_, 200, &error), ControlResult::kTimedOut);
    EXPECT_LT(::GetTickCount() - before, 1200u);
    EXPECT_TRUE(Contains(error, "did not stop within 200 ms")) << error;
    EXPECT_EQ(ServiceControl::Query(name_).state, ServiceState::kStopPending);
    EXPECT_TRUE(EventExists(runningEvent_));  // the serve loop still runs

    // A start meanwhile waits until the old process has stopped, then
    // starts a new one.
    const DWORD firstPid = ServiceControl::Query(name_).processId;
    ASSERT_EQ(ServiceControl::Start(name_, kWaitMs, &error), ControlResult::kOk) << error;
    const service::ServiceStatus restarted = ServiceControl::Query(name_);
    EXPECT_EQ(restarted.state, ServiceState::kRunning);
    EXPECT_TRUE(ProcessEnds(firstPid, kWaitMs));
    EXPECT_TRUE(EventExists(runningEvent_));

    // A long enough wait returns once it has stopped, not before.
    ASSERT_EQ(ServiceControl::Stop(name_, kWaitMs, &error), ControlResult::kOk) << error;
    EXPECT_EQ(ServiceControl::Query(name_).state, ServiceState::kStopped);
    EXPECT_TRUE(ProcessEnds(restarted.processId, kWaitMs));
    EXPECT_FALSE(EventExists(runningEvent_));
}

TEST_F(ServiceCycle, MissingServicesAndAnotherInstallationsValues) {
    std::string error;
    const std::string missing = name_ + "Missing";
    EXPECT_EQ(ServiceControl::Start(missing, 100, &error), ControlResult::kNotInstalled);
    EXPECT_TRUE(Contains(error, missing)) << error;
    EXPECT_EQ(ServiceControl::Stop(missing, 100, &error), ControlResult::kNotInstalled);
    EXPECT_EQ(ServiceControl::Uninstall(missing, 100, &error), ControlResult::kNotInstalled);
    EXPECT_EQ(ServiceControl::Query(missing).state, ServiceState::kNotInstalled);

    InstallOptions o;
    o.serviceName = name_;
    o.displayName = name_;
    o.executablePath = kMissingProgram;
    ASSERT_EQ(ServiceControl::Install(o, &error), ControlResult::kOk) << error;
    // Stopping what never ran is no failure.
    EXPECT_EQ(ServiceControl::Stop(name_, 100, &error), ControlResult::kOk) << error;

    // Another installation took the values over since: they stay.
    // (Written past registry_, whose journal would put this test's own
    // name back afterwards; TearDown removes the key.)
    ASSERT_TRUE(WriteSettingsString(service::kServiceKeyPath, "Service", "ZirovuOtherCore"));
    ASSERT_EQ(ServiceControl::Uninstall(name_, kWaitMs, &error), ControlResult::kOk) << error;
    EXPECT_FALSE(ServiceExists(name_));
    const service::Registration r = ServiceRegistration::Read();
    EXPECT_TRUE(r.keyExists);
    EXPECT_EQ(r.service, "ZirovuOtherCore");
    EXPECT_EQ(r.path, kMissingProgram);
}

TEST_F(ServiceCycle, UninstallKeepsWhatItDidNotWrite) {
    // The library's own settings beside the key, and a value of someone
    // else's inside it.
    ASSERT_TRUE(registry_.SetDword("SOFTWARE\\VARNO\\zIROVU", "RequestTimeoutLong", 4321));
    InstallOptions o;
    o.serviceName = name_;
    o.displayName = name_;
    o.executablePath = kMissingProgram;
    std::string error;
    ASSERT_EQ(ServiceControl::Install(o, &error), ControlResult::kOk) << error;
    ASSERT_TRUE(WriteSettingsString(service::kServiceKeyPath, "InstallerNote", "kept"));

    ASSERT_EQ(ServiceControl::Uninstall(name_, kWaitMs, &error), ControlResult::kOk) << error;
    const service::Registration r = ServiceRegistration::Read();
    EXPECT_TRUE(r.keyExists);
    EXPECT_EQ(r.service, "");
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.config, "");
    DWORD value = 0;
    EXPECT_TRUE(ReadSettingsDword("SOFTWARE\\VARNO\\zIROVU", "RequestTimeoutLong", &value));
    EXPECT_EQ(value, 4321u);
    EXPECT_EQ(ReadSettingsString(service::kServiceKeyPath, "InstallerNote"), "kept");

    // Once the other value has gone too, a second uninstall takes the key.
    ASSERT_TRUE(DeleteSettingsValue(service::kServiceKeyPath, "InstallerNote"));
    EXPECT_EQ(ServiceControl::Uninstall(name_, kWaitMs, &error), ControlResult::kNotInstalled);
    EXPECT_FALSE(KeyExists(service::kServiceKeyPath));
    EXPECT_TRUE(KeyExists("SOFTWARE\\VARNO\\zIROVU"));
}

TEST_F(ServiceCycle, RefusedInstallationsChangeNothing) {
    struct Case {
        const char* what;
        std::string name;
        std::string exe;
        std::string config;
    };
    const std::vector<Case> cases = {
        {"empty name", "", kMissingProgram, ""},
        {"backslash in the name", name_ + "\\x", kMissingProgram, ""},
        {"slash in the name", name_ + "/x", kMissingProgram, ""},
        {"blank in the name", name_ + " x", kMissingProgram, ""},
        {"name of 81 characters", name_ + std::string(81 - name_.size(), 'n'), kMissingProgram, ""},
        {"path the library cannot start", name_,
         "C:\\" + std::string(service::kMaxExecutablePath - 6, 'p') + ".exe", ""},
        {"quote in the path", name_, "C:\\a\"b.exe", ""},
        {"missing configuration file", name_, kMissingProgram, dir_.File("none.json")},
        {"configuration is a directory", name_, kMissingProgram, dir_.Path()},
    };
    for (const Case& c : cases) {
        InstallOptions o;
        o.serviceName = c.name;
        o.executablePath = c.exe;
        o.configPath = c.config;
        std::string error;
        EXPECT_EQ(ServiceControl::Install(o, &error), ControlResult::kInvalidArgument) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(ServiceExists(c.name.empty() ? name_ : c.name)) << c.what;
        EXPECT_FALSE(KeyExists(service::kServiceKeyPath)) << c.what;
    }
}

TEST_F(ServiceCycle, TheServiceArgumentRunByHandSaysItNeedsTheServiceManager) {
    std::string out;
    EXPECT_EQ(Probe({"service", "--name", name_}, &out), 3) << out;
    EXPECT_TRUE(Contains(out, "not started by the service manager (error 1063)")) << out;
}

}  // namespace
}  // namespace zirovu::test
