// The simulator's readable log: one line per event, "[sim] ..." on the
// console (unless quiet) and appended to a log file when one is given.
//
// Thread safety: Line may be called from any thread; lines never mix.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zirovu::sim {

class SimLog {
  public:
    SimLog() = default;
    ~SimLog();
    SimLog(const SimLog&) = delete;
    SimLog& operator=(const SimLog&) = delete;

    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // Returns true iff the file could be opened for appending.
    bool OpenFile(const std::string& path);

    // Writes "[sim] " + text.
    void Line(const std::string& text);

  private:
    std::mutex m_lock;
    bool m_quiet = false;
    FILE* m_file = nullptr;
};

}  // namespace zirovu::sim
