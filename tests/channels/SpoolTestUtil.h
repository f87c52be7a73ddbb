// Helpers of the spool channel tests: reading a job's file and the jobs of
// a printer, and a way to make the next jobs of this process fail to start.
//
// Wine's spooler writes a job into system32\spool\PRINTERS\<id>.SPL, with
// job ids counting from 1 in every process: a directory of that name in the
// way makes StartDocPrinter fail while OpenPrinter still succeeds. Used by
// tests in fresh processes (one ctest per case) that hold the lock "machine".
#pragma once

#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PrinterHandle.h"

namespace zirovu::test {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

// The document names of the jobs of the printer, by job id. The job ids of
// a fresh process are small; Wine's EnumJobs lists nothing, so each id is
// asked for.
inline std::vector<std::string> QueuedJobs(const std::string& printerName) {
    std::vector<std::string> jobs;
    UniquePrinter printer;
    if (!::OpenPrinterA(const_cast<char*>(printerName.c_str()), printer.Receive(), nullptr))
        return jobs;
    for (DWORD id = 1; id <= 64; ++id) {
        BYTE buffer[1024];
        DWORD needed = 0;
        if (!::GetJobA(printer.Get(), id, 1, buffer, sizeof(buffer), &needed)) continue;
        auto* info = reinterpret_cast<JOB_INFO_1A*>(buffer);
        jobs.push_back(info->pDocument != nullptr ? info->pDocument : "");
    }
    return jobs;
}

// Makes the first print jobs of this process fail to start.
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
