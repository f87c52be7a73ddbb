// SpoolFile: the bytes of one LPR job while its channel is open, in a
// temporary file of its own that the system deletes when the last handle
// closes (also when the core ends without cleaning up). A job may be
// larger than the core's memory; only the file system bounds it.
//
// Thread safety: one owner at a time (a job is written by its stream's
// sends, then read by the one delivery that sends it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zirovu::lpr {

class SpoolFile {
  public:
    // A new, empty file in the temporary folder, or null (with the reason
    // in *error).
    static std::unique_ptr<SpoolFile> Create(std::string* error);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends all of `bytes`; false when the disk refused (nothing is then
    // counted).
    bool Append(const uint8_t* bytes, size_t length);
    // Reads up to `length` bytes at `offset`; returns how many (0 at the end
    // or on a failure).
    size_t Read(uint64_t offset, uint8_t* buffer, size_t length);
    uint64_t Size() const { return m_size; }

  private:
    explicit SpoolFile(HANDLE file) : m_file(file) {}
    HANDLE m_file;
    uint64_t m_size = 0;
};

}  // namespace zirovu::lpr
