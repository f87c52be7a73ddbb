// Reads back what this test process wrote through the trace facility.
//
// TestMain gives every test process its own trace file before anything is
// traced; TraceCapture marks a point in it and returns the lines written
// since, without their time/process/thread head ("source(line) text").
#pragma once

#include <string>
#include <vector>

namespace zirovu::test {

class TraceCapture {
  public:
    // Starts at the current end of the file.
    TraceCapture();

    // The lines written since construction (or the last Mark), each as
    // "source(line) text".
    std::vector<std::string> Lines() const;
    // Just the text part of each line (what came from the format).
    std::vector<std::string> Texts() const;
    // Texts of the lines of one source module.
    std::vector<std::string> TextsFrom(const std::string& source) const;
    // Returns how many texts equal `text` exactly.
    int Count(const std::string& text) const;
    // Returns how many texts start with `prefix`.
    int CountPrefix(const std::string& prefix) const;
    // Returns true iff some text contains `part`.
    bool Contains(const std::string& part) const;
    void Mark();

    // The trace file of this process.
    static const std::string& Path();
    static void InstallProcessTraceFile();
    static void RemoveProcessTraceFile();

  private:
    long long m_offset = 0;
};

}  // namespace zirovu::test
