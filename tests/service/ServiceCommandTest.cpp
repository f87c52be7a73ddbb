// The service commands' command line: what each form asks for, and every
// mistake refused with a reason before the service manager is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/ServiceCommand.h"

namespace zirovu::service {
namespace {

using Verb = ServiceCommand::Verb;

// Each row pairs an argument list with the full command expected from it, so options left out are
// checked as well as those given. A bare "install" must yield the name zIROVUCore, on-demand
// start, an empty configuration path and 30000 ms.
TEST(ServiceCommandLine, ParsesEveryForm) {
    struct Case {
        std::vector<std::string> args;
        Verb verb;
        // Expected in command.install.serviceName whatever the verb: "start --name N" puts its
        // name in the install options too.
        std::string name;
        // Rows whose verb takes no start type still expect kDemand, the value that stands when
        // neither --auto nor --demand is given.
        StartType startType;
        std::string config;
        // Milliseconds, taken unscaled from --timeout: "100" gives 100.
        uint32_t timeoutMs;
    };
    const std::vector<Case> cases = {
        {{"install"}, Verb::kInstall, "zIROVUCore", StartType::kDemand, "", 30000},
        {{"install", "--auto", "--config", "C:\\app\\printers.json"},
         Verb::kInstall,
         "zIROVUCore",
         StartType::kAutomatic,
         "C:\\app\\printers.json",
         30000},
        {{"install", "--name", "OtherCore", "--demand"},
         Verb::kInstall,
         "OtherCore",
         StartType::kDemand,
         "",
         30000},
        {{"uninstall", "--timeout", "100"},
         Verb::kUninstall,
         "zIROVUCore",
         StartType::kDemand,
         "",
         100},
        {{"start", "--timeout", "5000", "--name", "N"},
         Verb::kStart,
         "N",
         StartType::kDemand,
         "",
         5000},
        {{"stop"}, Verb::kStop, "zIROVUCore", StartType::kDemand, "", 30000},
        {{"service", "--name", "N"}, Verb::kService, "N", StartType::kDemand, "", 30000},
        // An administrator may name the configuration on the service's own command line.
        {{"service", "--name", "N", "--config", "C:\\app\\other.json"},
         Verb::kService,
         "N",
         StartType::kDemand,
         "C:\\app\\other.json",
         30000},
    };
    for (const Case& c : cases) {
        // A fresh command for each row, so an option set by one row cannot pass for a default in
        // the next.
        ServiceCommand command;
        std::string error;
        // A refused row ends the whole test here, since the fields below mean nothing without a
        // parsed command. Labelling by args[0] requires every row to hold at least one argument.
        ASSERT_TRUE(ServiceCommand::Parse(c.args, &command, &error)) << c.args[0] << ": " << error;
        // Ties the two entry points together: a verb that Parse accepts must also be recognised by
        // IsServiceVerb.
        EXPECT_TRUE(ServiceCommand::IsServiceVerb(c.args[0]));
        EXPECT_EQ(command.verb, c.verb) << c.args[0];
        EXPECT_EQ(command.install.serviceName, c.name) << c.args[0];
        EXPECT_EQ(command.install.startType, c.startType) << c.args[0];
        EXPECT_EQ(command.install.configPath, c.config) << c.args[0];
        EXPECT_EQ(command.timeoutMs, c.timeoutMs) << c.args[0];
    }
}

// The service manager wants display names unique as well (error 1078): a
// second instance installed with --name is shown under that name.
TEST(ServiceCommandLine, TheDisplayNameFollowsTheServiceName) {
    // The "zirovucore" row differs from the default name only in case and must still get the plain
    // display name; OtherCore gets its name added in parentheses.
    const struct {
        std::vector<std::string> args;
        const char* displayName;
    } cases[] = {
        {{"install"}, "zIROVU core service"},
        {{"install", "--name", "zirovucore"}, "zIROVU core service"},
        {{"install", "--name", "OtherCore", "--auto"}, "zIROVU core service (OtherCore)"},
    };
    for (const auto& c : cases) {
        ServiceCommand command;
        std::string error;
        ASSERT_TRUE(ServiceCommand::Parse(c.args, &command, &error)) << error;
        // The argument count serves as the row's label: 1, 3 and 4 here, so a new row needs a
        // different count to stay distinguishable.
        EXPECT_EQ(command.install.displayName, c.displayName) << c.args.size();
    }
}

TEST(ServiceCommandLine, RefusesMistakesWithAReason) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"check", "x.json"}, "not a service command: check"},
        {{"install", "--auto", "--demand"}, "give one of --auto and --demand"},
        {{"install", "--config"}, "--config needs a value"},
        {{"install", "--name", ""}, "--name needs a value"},
        {{"start", "--config", "x"}, "unknown option for start: --config"},
        {{"service", "--config"}, "--config needs a value"},
        {{"stop", "--auto"}, "unknown option for stop: --auto"},
        {{"service", "--timeout", "5"}, "unknown option for service: --timeout"},
        {{"stop", "--timeout", "soon"}, "not a time-out in milliseconds: soon"},
        {{"start", "--timeout", "-1"}, "not a time-out in milliseconds: -1"},
        {{"install", "extra"}, "unknown option for install: extra"},
    };
    for (const auto& c : cases) {
        ServiceCommand command;
        std::string error;
        // Labelled by the expected message because the first row has no arguments, and args[0]
        // would read past its end.
        EXPECT_FALSE(ServiceCommand::Parse(c.args, &command, &error)) << c.message;
        // The whole text must match, including the offending word: "soon" and "-1" are both
        // repeated in their messages.
        EXPECT_EQ(error, c.message);
    }
    EXPECT_FALSE(ServiceCommand::IsServiceVerb("check"));
    // Verbs are case-sensitive, unlike the service name compared for the display name.
    EXPECT_FALSE(ServiceCommand::IsServiceVerb("Install"));
}

}  // namespace
}  // namespace zirovu::service
