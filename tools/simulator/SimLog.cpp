/*
 * Writes each event as one prefixed line to the console, a file or both, holding one lock across
 * both writes so that they keep the same line order.
 */
#include "SimLog.h"

namespace zirovu::sim {

SimLog::~SimLog() {
    if (m_file != nullptr) std::fclose(m_file);
}

bool SimLog::OpenFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_file != nullptr) std::fclose(m_file);
    // A failed open leaves m_file null, and Line then skips the file.
    m_file = std::fopen(path.c_str(), "ab");
    return m_file != nullptr;
}

void SimLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_quiet) {
        std::fputs("[sim] ", stdout);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (m_file != nullptr) {
        std::fputs("[sim] ", m_file);
        std::fputs(text.c_str(), m_file);
        std::fputs("\r\n", m_file);
        std::fflush(m_file);
    }
}

}  // namespace zirovu::sim
