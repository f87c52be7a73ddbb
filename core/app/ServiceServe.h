// zirovu-core's serve loop under the service manager: the configuration from
// the service's command line or the "Config" value, the service reported
// running once the boot is over, the end when the stop event is set; and
// what the event log is told of it (start, stop, a refused configuration).
//
// Thread safety: runs on the service's main thread; one call at a time.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/service/EventLog.h"

namespace zirovu::core {

// Returns the serve result (a CORE_EXIT_ code), which becomes the service's
// exit code.
int ServeAsService(const std::string& configPath, HANDLE stopEvent,
                   const std::function<void()>& onServing, service::EventSink& events);

}  // namespace zirovu::core
