/*
 * Reads a growing trace file from a remembered offset and cuts its lines into parts that tests can
 * compare. The file's path is shared by the whole process and has to be installed before a capture
 * is built, because construction takes the file's current size as its starting point. The queries
 * read the file afresh and build on one another: Lines strips the heads, Texts and TextsFrom strip
 * the source as well, and the counting and searching methods go through Texts.
 */
#include "TraceCapture.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ScopedHandle.h"

namespace zirovu::test {

namespace {

std::string g_path;
// Only the process that named the file removes it: a child that inherited
// QXTRACE_FILE must leave its parent's file alone.
bool g_ownsFile = false;

std::string ReadFrom(long long offset) {
    // Sharing write and delete access lets this open succeed while the writer still has the file
    // open.
    ScopedHandle f(::CreateFileA(g_path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return {};
    LARGE_INTEGER size{};
    ::GetFileSizeEx(f.Get(), &size);
    std::string text;
    // A file that has not grown past the offset gives an empty text.
    if (size.QuadPart > offset) {
        LARGE_INTEGER pos;
        pos.QuadPart = offset;
        ::SetFilePointerEx(f.Get(), pos, nullptr, FILE_BEGIN);
        text.resize(static_cast<size_t>(size.QuadPart - offset));
        DWORD got = 0;
        ::ReadFile(f.Get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr);
        // Cuts the buffer to what was really read, so a short or failed read leaves no zero bytes
        // at the end.
        text.resize(got);
    }
    return text;
}

long long FileSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(g_path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// "2026-12-22 15:40:01.123 P0000012C T00000130 exports(57) BEGIN ..." ->
// "exports(57) BEGIN ...": the head is four blank-separated fields.
std::string WithoutHead(const std::string& line) {
    size_t pos = 0;
    // Steps past one blank per round. A line with fewer than four blanks ends with npos and is
    // returned whole.
    for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos) ++pos;
    }
    return pos == std::string::npos ? line : line.substr(pos);
}

// Takes what follows the first ") ", so "exports(57) BEGIN x" gives "BEGIN x"; a line without that
// mark gives an empty text.
std::string TextOf(const std::string& line) {
    size_t close = line.find(") ");
    return close == std::string::npos ? std::string() : line.substr(close + 2);
}

}  // namespace

TraceCapture::TraceCapture() {
    Mark();
}

void TraceCapture::Mark() {
    m_offset = FileSize();
}

std::vector<std::string> TraceCapture::Lines() const {
    std::vector<std::string> lines;
    std::string text = ReadFrom(m_offset);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without its line end is still returned; start then lies beyond the text and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        lines.push_back(WithoutHead(text.substr(start, end - start)));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> TraceCapture::Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) texts.push_back(TextOf(line));
    return texts;
}

std::vector<std::string> TraceCapture::TextsFrom(const std::string& source) const {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) {
        // The bracket is part of the comparison, so a source whose name merely begins with the
        // wanted one does not match.
        if (line.compare(0, source.size() + 1, source + "(") == 0) texts.push_back(TextOf(line));
    }
    return texts;
}

int TraceCapture::Count(const std::string& text) const {
    int n = 0;
    for (const auto& t : Texts()) n += t == text;
    return n;
}

int TraceCapture::CountPrefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& t : Texts()) n += t.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool TraceCapture::Contains(const std::string& part) const {
    for (const auto& t : Texts()) {
        if (t.find(part) != std::string::npos) return true;
    }
    return false;
}

const std::string& TraceCapture::Path() {
    return g_path;
}

void TraceCapture::InstallProcessTraceFile() {
    char existing[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableA("QXTRACE_FILE", existing, sizeof(existing));
    // For a buffer that is too small the call returns the size needed, so a value that does not
    // fit is treated like a missing one. A value that fits is adopted and g_ownsFile stays false.
    if (n > 0 && n < sizeof(existing)) {
        g_path = existing;
        return;
    }
    char dir[MAX_PATH];
    ::GetTempPathA(sizeof(dir), dir);
    char path[MAX_PATH];
    // The process id in the name keeps test programs that run at the same time apart.
    snprintf(path, sizeof(path), "%szirovu-test-%lu.log", dir,
             static_cast<unsigned long>(::GetCurrentProcessId()));
    ::DeleteFileA(path);
    g_path = path;
    g_ownsFile = true;
    ::SetEnvironmentVariableA("QXTRACE_FILE", path);
    ::SetEnvironmentVariableA("QXTRACE_LEVEL", "0xFFFFFFFF");
}

void TraceCapture::RemoveProcessTraceFile() {
    // With no buffer the call returns the size needed, which is above 0 when the variable has a
    // value.
    if (!g_ownsFile || ::GetEnvironmentVariableA("ZIROVU_KEEP_TRACE", nullptr, 0) > 0) return;
    ::DeleteFileA(g_path.c_str());
}

}  // namespace zirovu::test
