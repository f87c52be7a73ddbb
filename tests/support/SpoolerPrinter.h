// A printer of the Windows spooler inside the test prefix, for the calls
// that take a Windows printer name: the printer exists while the object
// lives and is deleted afterwards. Its port may be a file path, which
// receives each job's bytes.
//
// Tests that use it must hold the ctest lock "machine": the spooler's
// printers are shared by every process of the Wine prefix.
#pragma once

#include <string>

namespace zirovu::test {

class SpoolerPrinter {
  public:
    SpoolerPrinter() = default;
    ~SpoolerPrinter() { Remove(); }
    SpoolerPrinter(const SpoolerPrinter&) = delete;
    SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;

    // Adds (or replaces) a RAW printer with the "Generic / Text Only"
    // driver. Returns true iff the spooler accepted it.
    bool Add(const std::string& name, const std::string& port);

    // Deletes the printer this object added (nothing when none).
    void Remove();

  private:
    std::string m_name;
};

}  // namespace zirovu::test
