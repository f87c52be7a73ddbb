/*
 * Keeps a growing run of bytes in a delete-on-close temporary file, whose single handle is also
 * the file's lifetime. Append writes at the end and Read takes a range from anywhere; both move
 * the same file pointer, so each sets its position first and calls can be mixed. What counts as
 * content is decided by m_size alone, not by the file's length on disk.
 */
#include "core/backends/lpr/SpoolFile.h"

#include <algorithm>
#include <atomic>

namespace zirovu::lpr {

std::unique_ptr<SpoolFile> SpoolFile::Create(std::string* error) {
    static std::atomic<uint32_t> counter{0};
    char folder[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > sizeof folder) {
        *error = "no temporary folder for the job: error " + std::to_string(GetLastError());
        return nullptr;
    }
    // A name of this process's own, made new: nothing else can hold it,
    // and the system deletes it with its handle.
    DWORD lastError = 0;
    // A name that is already taken moves on to the next counter value, up to 16 times; another
    // error ends the loop at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = std::string(folder) + "zirovu-lpr-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<SpoolFile>(new SpoolFile(h));
        lastError = GetLastError();
        if (lastError != ERROR_FILE_EXISTS) break;
    }
    *error = "cannot make the job's temporary file in " + std::string(folder) + ": error " +
             std::to_string(lastError);
    return nullptr;
}

SpoolFile::~SpoolFile() {
    CloseHandle(m_file);
}

bool SpoolFile::Append(const uint8_t* bytes, size_t length) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m_size);
    if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return false;
    size_t done = 0;
    while (done < length) {
        // WriteFile takes a 32-bit count, so a call gets at most 1 MiB: 2.5 MiB goes out in three
        // full writes. A short write continues from `done`.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(m_file, bytes + done, chunk, &written, nullptr) || written == 0) {
            // What was written of this append is not counted: the next one
            // writes over it.
            return false;
        }
        done += written;
    }
    m_size += length;
    return true;
}

size_t SpoolFile::Read(uint64_t offset, uint8_t* buffer, size_t length) {
    if (offset >= m_size) return 0;
    // Cut to the counted size, so that bytes left by a failed append are not returned: with m_size
    // 100, offset 90 and length 64 this reads 10. The check above keeps the subtraction from
    // wrapping.
    length = static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD got = 0;
    if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) ||
        !ReadFile(m_file, buffer, static_cast<DWORD>(length), &got, nullptr))
        return 0;
    return got;
}

}  // namespace zirovu::lpr
