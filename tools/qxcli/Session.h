// The library as an application holds it: one initialisation for the life
// of the command, channels that are closed on every path, and the two-call
// size protocol of the functions that fill a buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// Exit statuses of the program: a failed call whose printer the core knows
// more about gets the status of what the core knows.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,  // a call failed for another reason (or no core could say why)
    kExitUsage = 2,
    kExitUnknownPrinter = 3,  // no printer has that name
    kExitUnreachable = 4,     // the printer refused the connection or has no route
    kExitTimedOut = 5,        // the printer gave no answer in time
    kExitUnknownScheme = 6,   // the name is a URI whose scheme no backend serves
};

// The printer the command is about: a failure is then explained by what the
// core knows about it.
void SetPrinterOfCommand(const std::string& printer);

// Writes "qxcli: <call>: QXER_... (-n): <meaning>" to stderr, and beside it
// what the core knows about the command's printer ("qxcli: the core:
// unreachable: ..."); returns the exit status of that (kExitFailed when the
// core knows nothing more or cannot be asked).
int ReportFailure(const char* call, int code);

// With --verbose every library call is shown as it returns
// ("  > VQXGetDeviceID = QXER_BUFFER_SIZE (-4), length 107").
void SetVerbose(bool on);
// Returns result unchanged; shows the call when verbose, with the length
// argument as the call left it when one is given.
int Shown(const char* call, int result, const int* length = nullptr);

// With --json every result is one JSON object on a line of standard output
// (a failure too: {"call", "result", "error", "meaning"}), and the progress
// lines ("Opened channel ...") are not printed.
void SetJson(bool on);
bool JsonOutput();

// A progress line: printed as with printf, except in JSON mode.
void Say(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// VQXInitialize in the constructor's wake, VQXRelease when it goes.
class Library {
  public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Returns the result of VQXInitialize (0 on success).
    int Initialize();

  private:
    bool m_initialized = false;
};

// One open channel; closed when it goes unless Close() was called.
class Channel {
  public:
    Channel() = default;
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Returns the handle (> 0) or the library's error code.
    int Open(unsigned long nameType, const std::string& printer, unsigned long chan);
    // Returns the result of VQXCloseChannel (0 unless nothing is open).
    int Close();
    int Handle() const { return m_handle; }

  private:
    int m_handle = 0;
};

// Runs a buffer-filling call (named `name`) the way the size protocol intends: the first
// call with no room learns the size (QXER_BUFFER_SIZE writes it back), the
// second brings the data. call(buffer, &length) returns the library's
// result; *buffer holds the space that the successful call was given, and
// *length what the call left in the length argument. Repeats a few times
// if the answer grew in between.
template <class Call>
int CallWithSize(const char* name, std::vector<uint8_t>* buffer, int* length, Call call) {
    buffer->assign(1, 0);  // never a null pointer, even for an empty answer
    *length = 0;
    int result = Shown(name, call(buffer->data(), length), length);
    for (int attempt = 0; attempt < 4 && result == -4 /* QXER_BUFFER_SIZE */; ++attempt) {
        int needed = *length > 0 ? *length : 1;
        buffer->assign(static_cast<size_t>(needed), 0);
        *length = needed;
        result = Shown(name, call(buffer->data(), length), length);
    }
    return result;
}

}  // namespace qxcli
