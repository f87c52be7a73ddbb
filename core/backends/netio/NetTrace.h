// NetTrace: the process's TraceThrottle for trace lines caused by the
// network, with a NetLoop timer that writes the summaries of ended
// intervals even when the flood has stopped.
//
//   if (net::NetTrace::Admit("undecodable datagram from " + address))
//       QXTRACE("undecodable datagram from %s ...", ...);
//
// A summary reads: "<key>: 1234 more such lines in the last 10 s".
//
// Thread safety: every function from any thread.
#pragma once

#include <string>

namespace zirovu::net {

class NetTrace {
  public:
    // At most this many lines of one key in each interval.
    static constexpr uint32_t kBurst = 5;
    static constexpr uint32_t kIntervalMs = 10000;

    // Returns true iff the caller is to write its line now.
    static bool Admit(const std::string& key);
};

}  // namespace zirovu::net
