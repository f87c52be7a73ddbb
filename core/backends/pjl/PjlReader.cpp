/*
 * Feed runs each byte through a small state machine: outside a message it hunts for "@PJL", inside
 * one it collects bytes until a form feed. Finish then parses the collected text and queues the
 * result, and Next hands messages out oldest first. The state lives in members, so a message may
 * be split over several Feed calls at any byte.
 */
#include "core/backends/pjl/PjlReader.h"

namespace zirovu::pjl {
namespace {

constexpr char kFormFeed = '\f';
constexpr size_t kMaxQueued = 64;

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Carriage returns go too, so lines that end in CR LF parse like lines that end in LF.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// One word list "A  B" -> "A B".
std::string Words(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            // A run of blanks leaves one pending space, written only before a further word, so
            // neither end of the result gets one.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

const std::string* PjlMessage::Field(const std::string& name) const {
    // When a name occurs twice, the first value wins.
    for (const auto& f : fields)
        if (f.first == name) return &f.second;
    return nullptr;
}

bool ParsePjlMessage(const std::string& text, PjlMessage* out) {
    PjlMessage m;
    size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (first) {
            if (line.size() < 4 || Upper(line.substr(0, 4)) != "@PJL") return false;
            m.category = Upper(Words(line.substr(4)));
            first = false;
            continue;
        }
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;  // not a field: ignored
        // Fields past the limit are left out, but the message itself is still delivered.
        if (m.fields.size() >= PjlReader::kMaxFields) break;
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        m.fields.emplace_back(Upper(Trim(line.substr(0, eq))), value);
    }
    if (first) return false;
    *out = std::move(m);
    return true;
}

void PjlReader::Finish() {
    if (m_overflow) {
        ++m_dropped;
    } else {
        PjlMessage m;
        if (ParsePjlMessage(m_current, &m)) {
            // With 64 messages waiting, the newest is dropped and counted; those already queued
            // stay.
            if (m_ready.size() < kMaxQueued)
                m_ready.push_back(std::move(m));
            else
                ++m_dropped;
        }
    }
    m_current.clear();
    m_inMessage = false;
    m_overflow = false;
}

void PjlReader::Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (m_inMessage) {
            if (c == kFormFeed) {
                Finish();
            } else if (m_current.size() >= kMaxMessage) {
                m_overflow = true;  // keeps reading up to the form feed, then drops it
            } else {
                m_current += c;
            }
            continue;
        }
        // Outside a message: look for "@PJL" at any position (a UEL or job
        // output may come before it).
        static const char kStart[] = "@PJL";
        // m_lineStart holds 0 to 3 matched characters, so its size is the index of the next one
        // wanted; lower case matches too.
        const size_t have = m_lineStart.size();
        const char want = kStart[have];
        if (c == want || (want >= 'A' && want <= 'Z' && c == want - 'A' + 'a')) {
            m_lineStart += c;
            if (m_lineStart.size() == 4) {
                m_current = "@PJL";
                m_inMessage = true;
                m_lineStart.clear();
            }
        } else {
            m_lineStart.clear();
            // Only '@' can begin the start mark, so after a mismatch, as in "@@PJL", the current
            // byte is the one place to restart from.
            if (c == '@') m_lineStart = "@";
        }
    }
}

bool PjlReader::Next(PjlMessage* out) {
    if (m_ready.empty()) return false;
    *out = std::move(m_ready.front());
    m_ready.erase(m_ready.begin());
    return true;
}

}  // namespace zirovu::pjl
