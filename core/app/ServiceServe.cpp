/*
 * Loads the configuration, runs the core as a service and records the outcome in the event log. A
 * refused configuration ends the call before a CoreApp exists, with one error event and no call of
 * onServing. Otherwise the callbacks in ServiceRun report from inside RunAsService, and the stop
 * event follows its return.
 */
#include "core/app/ServiceServe.h"

#include "common/Trace.h"
#include "core/app/CoreApp.h"
#include "core/app/CoreAppOptions.h"
#include "core/app/CoreConfig.h"

QX_TRACE_SOURCE("zirovu-core");

namespace zirovu::core {

int ServeAsService(const std::string& configPath, HANDLE stopEvent,
                   const std::function<void()>& onServing, service::EventSink& events) {
    CoreAppOptions options;
    options.configPath = configPath;
    options.quiet = true;  // a service has no console: its lines go to the trace
    const std::string path = ConfigPathFor(options);
    CoreConfig config;
    std::string error;
    // An empty path is no error: config keeps its defaults, and the start event reports 0 printers
    // of "no configuration file".
    if (!path.empty() && !CoreConfig::Load(path, &config, &error)) {
        QXTRACE("configuration refused: %s", error.c_str());
        events.Report(service::EventType::kError, service::kEventConfigurationRefused,
                      "zirovu-core did not start: its configuration was refused: " + error);
        return CORE_EXIT_CONFIG;
    }
    // Counted before config is moved into the app, since onServing needs the number later.
    const size_t printers = config.printers.size();
    CoreApp app(options, std::move(config), path);
    ServiceRun run;
    run.stopEvent = stopEvent;
    run.onServing = [&] {
        events.Report(service::EventType::kInformation, service::kEventStarted,
                      "zirovu-core serves " + std::to_string(printers) + " printers of " +
                          (path.empty() ? std::string("no configuration file") : path));
        // Calling an empty std::function would throw, hence the test.
        if (onServing) onServing();
    };
    run.onPrinterFailing = [&events](const std::string& text) {
        events.Report(service::EventType::kWarning, service::kEventPrinterFailing, text);
    };
    const int result = app.RunAsService(run);
    // Every result but CORE_EXIT_OK makes the stop an error entry.
    events.Report(
        result == CORE_EXIT_OK ? service::EventType::kInformation : service::EventType::kError,
        service::kEventStopped, "zirovu-core stopped (exit code " + std::to_string(result) + ")");
    return result;
}

}  // namespace zirovu::core
