// IppChangeDetector: compares each reading of a printer with the one before
// and says which traps the change makes: a state change (101) when the
// state or the reason bits differ, an alert (102) for each reason keyword
// with -warning or -error that was not there before and for each supply
// whose level falls to its low mark or below. The first reading is the
// baseline and makes none.
//
// Platform-free. Thread safety: none; its owner serialises the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/backends/ipp/IppStatusReader.h"

namespace zirovu::ipp {

struct Trap {
    uint32_t type = 0;          // 101 or 102
    std::vector<uint8_t> data;  // the published trap data
};

class ChangeDetector {
  public:
    std::vector<Trap> Observe(const PrinterReading& now);
    // The printer could not be read: the next reading is compared with the
    // state "unreachable", so that its return is a state change too.
    std::vector<Trap> ObserveUnreachable(const std::string& why);
    void Reset() { m_last.reset(); }
    bool HasBaseline() const { return m_last.has_value(); }

  private:
    std::optional<PrinterReading> m_last;
};

}  // namespace zirovu::ipp
