// LpdProtocol: what the LPR backend writes to a line printer daemon and
// reads back (RFC 1179): the daemon commands, a job's control file and its
// file names, and the queue state that "send queue state" answers.
//
// Platform-free: built natively for the unit tests and the fuzzer.
// Thread safety: plain values; the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/formats/StatusBlock.h"

namespace zirovu::lpr {

// Daemon commands, each one line: the command byte, the queue, LF.
enum class DaemonCommand : uint8_t {
    kReceiveJob = 0x02,
    kShortQueueState = 0x03,
    kLongQueueState = 0x04,
};
// Subcommands of "receive a job".
enum class JobSubcommand : uint8_t {
    kAbortJob = 0x01,
    kControlFile = 0x02,
    kDataFile = 0x03,
};

// The limits of the protocol's fields: a host name and a user name of at
// most 31 bytes, a job name of at most 99, a job number of three digits.
constexpr size_t kMaxHostName = 31;
constexpr size_t kMaxUserName = 31;
constexpr size_t kMaxJobName = 99;
constexpr uint32_t kJobNumbers = 1000;

// Who sends a job, and how it is to be printed.
struct JobInfo {
    uint32_t number = 0;  // taken modulo 1000
    std::string host;     // this machine's name
    std::string user;
    std::string jobName;
    char format = 'l';  // 'l': print the bytes as they are, control characters too
};

// The text of a field made fit for a control-file line: bytes below 0x21 or
// above 0x7E become '_', then cut to `limit` bytes; empty gives `fallback`.
std::string FieldText(const std::string& text, size_t limit, const std::string& fallback);

// The host part of the file names: letters, digits, '-' and '.' of `host`
// (others dropped), at most 31 bytes; "zirovu" when nothing is left.
std::string HostForFileNames(const std::string& host);

// "dfA042host" and "cfA042host".
std::string DataFileName(const JobInfo& job);
std::string ControlFileName(const JobInfo& job);

// The control file of a job of one data file: H, P, J, the print line of
// `format`, U and N for the data file.
std::string ControlFile(const JobInfo& job);

// A daemon command line ("\x02queue\n"); a job subcommand line
// ("\x03" "12345 dfA042host\n"); the abort line ("\x01\n").
std::string CommandLine(DaemonCommand command, const std::string& queue);
std::string SubcommandLine(JobSubcommand subcommand, uint64_t count, const std::string& name);
std::string AbortLine();

// Returns true iff `format` is a print format of the protocol's control file.
bool IsPrintFormat(char format);
// Returns true iff `queue` may be sent as a queue name: 1 to 255 bytes, none
// of them a control character or a space.
bool IsQueueName(const std::string& queue);

// What a daemon's queue state says, short or long form.
struct QueueState {
    bool unknownQueue = false;       // "unknown printer", "no such queue"
    bool printingDisabled = false;   // "printing disabled", "is down", "stopped"
    bool queuingDisabled = false;    // "queue is turned off", "queuing disabled"
    bool active = false;             // a job is being printed now
    bool noDaemon = false;           // jobs wait but nothing prints them
    uint32_t jobs = 0;               // jobs listed
    std::vector<std::string> notes;  // the daemon's warning and status lines
};

// The most of a queue state's text that is read; the rest is ignored.
constexpr size_t kMaxQueueStateText = 65536;

// Reads the daemon's answer to a queue-state command (text up to the
// connection's end; lines end with LF or CR LF). Never fails: text that
// says nothing known gives an empty state (idle, no jobs), its first line
// kept as a note.
QueueState ReadQueueState(const std::string& text);

// The published status block of a queue state (QXSOURCE_LPD):
// unknownQueue gives state stopped with the reason other and a message that
// says the queue is unknown; printing disabled stopped and paused; jobs
// being printed, or waiting on a queue that prints, processing; else idle.
// The message names the jobs and the daemon's notes.
formats::PrinterStatus StatusFromQueueState(const QueueState& state, const std::string& queue);

}  // namespace zirovu::lpr
