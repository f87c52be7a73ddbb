// PjlReader: cuts the bytes a printer sends back on its PJL channel into
// PJL messages. A message starts with a line "@PJL <category>" (INFO STATUS,
// USTATUS DEVICE, ...) and ends with a form feed; its other lines are
// "NAME=value" fields (DISPLAY's value in double quotes). Bytes outside a
// message (job output, stray text) are skipped; a message longer than the
// limit is dropped whole and counted.
//
// Platform-free. Thread safety: a plain value; one owner feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zirovu::pjl {

struct PjlMessage {
    std::string category;  // upper-case words after "@PJL", e.g. "USTATUS DEVICE"
    std::vector<std::pair<std::string, std::string>> fields;  // names upper-case

    // The value of a field, or null when absent.
    const std::string* Field(const std::string& name) const;
};

class PjlReader {
  public:
    static constexpr size_t kMaxMessage = 4096;
    static constexpr size_t kMaxFields = 64;

    // Adds bytes; complete messages become available to Next.
    void Feed(const uint8_t* data, size_t length);
    // Takes the oldest complete message; false when there is none.
    bool Next(PjlMessage* out);

    uint32_t dropped() const { return m_dropped; }

  private:
    void Finish();

    std::string m_current;  // bytes of the message being read
    bool m_inMessage = false;
    bool m_overflow = false;
    std::string m_lineStart;  // bytes outside a message that may begin "@PJL"
    std::vector<PjlMessage> m_ready;
    uint32_t m_dropped = 0;
};

// Parses the text of one message (without its form feed); false when it
// does not start with "@PJL".
bool ParsePjlMessage(const std::string& text, PjlMessage* out);

}  // namespace zirovu::pjl
