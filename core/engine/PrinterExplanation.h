// What the core knows about a printer a client named, for a request that
// failed: the control pipe's "explain <name>". The reply is two lines: one
// word for the class, then the detail a person reads.
//   unknown-printer  no printer of the core has that name (a typo)
//   unknown-scheme   the name is a URI whose scheme no backend serves
//   unreachable      its latest requests were refused or found no route
//   timed-out        its latest requests got no answer in time
//   reached          its latest request reached it (the failure was another)
// The detail is the backend's own description, with its last error.
//
// Thread safety: may be called from any thread.
#pragma once

#include <string>

#include "core/engine/PrinterTable.h"

namespace zirovu::core {

std::string ExplainPrinter(const PrinterTable& printers, const std::string& name);

}  // namespace zirovu::core
