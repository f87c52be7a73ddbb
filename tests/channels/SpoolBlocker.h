// Makes the next print jobs of this process fail to start.
//
// Wine's spooler writes a job into system32\spool\PRINTERS\<id>.SPL, with
// job ids counting from 1 in every process: a directory of that name in the
// way makes StartDocPrinter fail while OpenPrinter still succeeds. Used by
// tests in fresh processes (one ctest per case) that hold the lock "machine".
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zirovu::test {

class BlockedSpoolFiles {
  public:
    // Blocks the first `jobs` job ids.
    explicit BlockedSpoolFiles(int jobs = 8) {
        char dir[MAX_PATH];
        UINT n = ::GetSystemDirectoryA(dir, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return;
        for (int id = 1; id <= jobs; ++id) {
            char path[MAX_PATH + 32];
            std::snprintf(path, sizeof(path), "%s\\spool\\PRINTERS\\%05d.SPL", dir, id);
            if (!::CreateDirectoryA(path, nullptr)) return;
            m_paths.push_back(path);
        }
        m_blocked = true;
    }
    ~BlockedSpoolFiles() {
        for (const std::string& path : m_paths) ::RemoveDirectoryA(path.c_str());
    }
    BlockedSpoolFiles(const BlockedSpoolFiles&) = delete;
    BlockedSpoolFiles& operator=(const BlockedSpoolFiles&) = delete;

    // Returns true iff every id is blocked.
    bool Blocked() const { return m_blocked; }

  private:
    std::vector<std::string> m_paths;
    bool m_blocked = false;
};

}  // namespace zirovu::test
