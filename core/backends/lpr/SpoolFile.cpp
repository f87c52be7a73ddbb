#include "core/backends/lpr/SpoolFile.h"

#include <algorithm>

namespace zirovu::lpr {

std::unique_ptr<SpoolFile> SpoolFile::Create(std::string* error) {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n > sizeof folder || GetTempFileNameA(folder, "lpr", 0, path) == 0) {
        *error = "no temporary file for the job: error " + std::to_string(GetLastError());
        return nullptr;
    }
    // GetTempFileName made the file; it is opened again to be deleted with
    // its handle.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot open the job's temporary file " + std::string(path) + ": error " +
                 std::to_string(GetLastError());
        DeleteFileA(path);
        return nullptr;
    }
    return std::unique_ptr<SpoolFile>(new SpoolFile(h));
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
