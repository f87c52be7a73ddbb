/*
 * Runs a simulator process for a test and talks to it in text commands over a named pipe.
 * Configuration text goes to a temporary file, whose path reaches the process through the command
 * line in Start() or through environment variables in PrepareLibraryStart(). In the second case
 * Attach() must follow to obtain the process handle. Start(), Attach() and Stop() share that
 * handle, the process id and the ready event, while the push, fault and request calls format a
 * command and parse the reply of Control(). Stop() may be repeated and also clears the environment
 * variables.
 */
#include "Simulator.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "LaunchedProcess.h"
#include "core/engine/ControlChannel.h"
#include "RegistryFixture.h"

namespace zirovu::test {

namespace {

constexpr char kSvcKey[] = "SOFTWARE\\VARNO\\zIROVU\\vQXSvc";
constexpr char kConfigVariable[] = "ZIROVU_SIM_CONFIG";
constexpr char kArgsVariable[] = "ZIROVU_SIM_ARGS";
constexpr DWORD kQuitGraceMs = 1000;
constexpr DWORD kPollMs = 20;

// An empty array becomes "-" so that it still fills its place in a command whose words are
// separated by spaces. The bytes 0x1B 0x40 give "1b40".
std::string ToHex(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses ToHex(), with "-" giving no bytes. Decoding stops at the first pair that is not hex,
// keeping the bytes before it, and a single digit left at the end is ignored: "0a1" gives the one
// byte 0x0A.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    if (text == "-") return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Keeps a name with spaces together as one word of a command. Quotes and backslashes inside get a
// backslash in front, so a"b is sent as "a\"b".
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Names of mutexes shared across sessions carry "Global\" on systems with
// sessions, exactly as the transport names them.
std::string SharedSyncName(const std::string& name) {
    // The function is looked up at run time, so the program still loads on a system whose KERNEL32
    // does not export it. Only the success of the call matters; the session number itself is not
    // used.
    HMODULE kernel = ::GetModuleHandleA("KERNEL32.DLL");
    using SessionIdFn = BOOL(WINAPI*)(DWORD, DWORD*);
    auto fn = kernel ? reinterpret_cast<SessionIdFn>(reinterpret_cast<void*>(
                           ::GetProcAddress(kernel, "ProcessIdToSessionId")))
                     : nullptr;
    DWORD session = 0;
    bool sessions = fn != nullptr && fn(::GetCurrentProcessId(), &session) != FALSE;
    return sessions ? "Global\\" + name : name;
}

// Probes by opening, not creating, since creating the mutex would make the very object being
// looked for. The handle must not be kept: an open handle would itself keep the mutex alive and
// WaitForPreviousToEnd() would go on seeing it.
bool CoreReceiverExists() {
    std::string name = SharedSyncName("Mutex_QXReceiver@CoreService");
    return ScopedHandle(::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str())).IsValid();
}

bool ControlPipeExists() {
    // The simulator sees a connection without a command and drops it.
    if (ScopedHandle(::CreateFileA(Simulator::kControlPipe, GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr))
            .IsValid())
        return true;
    // A busy pipe exists but has no free instance at the moment, so it counts as present. Other
    // errors count as no pipe.
    return ::GetLastError() == ERROR_PIPE_BUSY;
}

// The trailing separator is kept so that a file name can be appended directly: "C:\t\a.exe" gives
// "C:\t\". Without a separator the result is empty and the appended name becomes a relative path.
std::string DirectoryOfThisProgram() {
    char path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    size_t slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

}  // namespace

Simulator::Simulator(std::string configJson) : m_config(std::move(configJson)) {}

// The process is stopped before the configuration file it was given is deleted.
Simulator::~Simulator() {
    Stop();
    if (!m_configPath.empty()) ::DeleteFileA(m_configPath.c_str());
}

std::string Simulator::ExePath() {
    return DirectoryOfThisProgram() + "zirovu-sim.exe";
}

bool Simulator::WriteConfigFile() {
    // GetTempFileNameA with 0 as its number picks an unused name and creates the file. The name is
    // kept for later starts, so one object uses one file, and it is stored before writing so that
    // the destructor removes the file even if the write fails.
    if (m_configPath.empty()) {
        char dir[MAX_PATH] = {}, file[MAX_PATH] = {};
        if (::GetTempPathA(MAX_PATH, dir) == 0 || ::GetTempFileNameA(dir, "sim", 0, file) == 0)
            return false;
        m_configPath = file;
    }
    FILE* f = std::fopen(m_configPath.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(m_config.data(), 1, m_config.size(), f) == m_config.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered data may fail to reach the disk only at that point.
    return std::fclose(f) == 0 && ok;
}

bool Simulator::WaitForPreviousToEnd(uint32_t timeoutMs) {
    // A simulator of the previous test ends as soon as its starter has
    // ended; it may still be closing its receivers.
    DWORD start = ::GetTickCount();
    // Both names must be gone, since the receivers and the pipe need not disappear at the same
    // moment.
    while (CoreReceiverExists() || ControlPipeExists()) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to
        // 0x00000010 is 32 ms.
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(kPollMs);
    }
    return true;
}

// Watching the process beside the event lets an early exit fail at once instead of using up the
// time-out. If both are signalled the lower index is reported, so ready wins. Without a process
// handle, as when the library does the starting, only the event is waited for.
bool Simulator::WaitUntilReady(HANDLE readyEvent, uint32_t timeoutMs) {
    HANDLE handles[2] = {readyEvent, m_process.Get()};
    DWORD count = m_process.IsValid() ? 2 : 1;
    return ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

bool Simulator::Start(std::vector<std::string> extraArgs) {
    // Also cancels an earlier PrepareLibraryStart() by clearing its environment variables.
    Stop();
    if (!WaitForPreviousToEnd(5000)) {
        std::fprintf(stderr, "Simulator: another simulator is still running\n");
        return false;
    }
    if (!WriteConfigFile()) return false;
    static LONG counter = 0;
    // The process id and a counter keep the name unique among test processes and among repeated
    // starts, so a signal meant for an earlier simulator cannot be taken for this one.
    m_readyEventName = "Local\\zirovu-sim-ready-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(::InterlockedIncrement(&counter));
    // The event is created before the launch so that it exists when the simulator looks for it. It
    // is a manual-reset event, so it stays signalled and a later Attach() passes its wait at once.
    m_readyEvent.Set(::CreateEventA(nullptr, TRUE, FALSE, m_readyEventName.c_str()));
    if (!m_readyEvent) return false;

    std::string exe = m_exe.empty() ? ExePath() : m_exe;
    std::vector<std::string> args = {"/PID",          std::to_string(::GetCurrentProcessId()),
                                     "--config",      m_configPath,
                                     "--ready-event", m_readyEventName,
                                     "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    LaunchedProcess launched;
    if (!launched.Start(exe, args)) {
        std::fprintf(stderr, "Simulator: cannot start %s (error %lu)\n", exe.c_str(),
                     ::GetLastError());
        return false;
    }
    m_pid = launched.Id();
    m_process = launched.Detach();
    if (!WaitUntilReady(m_readyEvent.Get(), 10000)) {
        // Preset so that a failed query is reported as still running rather than with an undefined
        // code.
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.Get(), &code);
        std::fprintf(stderr, "Simulator: not ready (%s %lu)\n",
                     code == STILL_ACTIVE ? "still running," : "ended with", code);
        Stop();
        return false;
    }
    return true;
}

bool Simulator::PrepareLibraryStart(RegistrySettings& registry,
                                    std::vector<std::string> extraArgs) {
    // Registry values written before a later step fails stay in place until `registry` restores
    // them.
    if (!registry.SetString(kSvcKey, "Path", ExePath())) return false;
    if (!registry.SetString(kSvcKey, "Service", "")) return false;
    if (!WriteConfigFile()) return false;
    static LONG counter = 0;
    m_readyEventName = "Local\\zirovu-sim-ready-" + std::to_string(::GetCurrentProcessId()) +
                       "-lib" + std::to_string(::InterlockedIncrement(&counter));
    m_readyEvent.Set(::CreateEventA(nullptr, TRUE, FALSE, m_readyEventName.c_str()));
    if (!m_readyEvent) return false;
    std::string args = "--quiet --ready-event " + m_readyEventName;
    // The arguments are joined without quoting, so each one must be free of spaces.
    for (const auto& a : extraArgs) args += " " + a;
    // Set before the variables are written, so that RestoreEnvironment() also clears the first one
    // when setting the second fails.
    m_environmentSet = true;
    return ::SetEnvironmentVariableA(kConfigVariable, m_configPath.c_str()) &&
           ::SetEnvironmentVariableA(kArgsVariable, args.c_str());
}

// Deletes both variables, so that processes started later do not inherit them; values they held
// before PrepareLibraryStart() are not brought back.
void Simulator::RestoreEnvironment() {
    if (!m_environmentSet) return;
    ::SetEnvironmentVariableA(kConfigVariable, nullptr);
    ::SetEnvironmentVariableA(kArgsVariable, nullptr);
    m_environmentSet = false;
}

bool Simulator::Attach(uint32_t timeoutMs) {
    // Taken before the wait for the event, so that this wait and the polling below share one
    // time-out.
    DWORD start = ::GetTickCount();
    if (m_readyEvent && !WaitUntilReady(m_readyEvent.Get(), timeoutMs)) return false;
    std::string reply;
    for (;;) {
        reply = Control("pid");
        // An empty reply means the pipe was not reached and "error:" that the command was refused;
        // both are retried until the time is up.
        if (!reply.empty() && reply.compare(0, 6, "error:") != 0) break;
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(kPollMs);
    }
    DWORD pid = std::strtoul(reply.c_str(), nullptr, 10);
    // These rights cover what the other methods do with the handle: wait for the process,
    // terminate it and read its exit code.
    ScopedHandle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid));
    if (!process) return false;
    // The old handle is given up only once the new one is open, so a failed attach leaves the
    // previous state as it was.
    CloseProcess();
    m_process = std::move(process);
    m_pid = pid;
    return true;
}

// Lets go of the process without ending it; handle and id are cleared together so that ProcessId()
// never names a process no longer held.
void Simulator::CloseProcess() {
    m_process.Close();
    m_pid = 0;
}

void Simulator::Stop() {
    // A simulator that the library was to start but nobody attached to is
    // ended all the same.
    if (!m_process && m_environmentSet && ControlPipeExists()) Attach(1000);
    if (m_process) {
        // An already ended process gets no "quit": the pipe name is fixed, so the command could
        // reach a different simulator. After TerminateProcess the wait is still needed, because
        // that call returns before the process is gone.
        if (::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
            Control("quit");
            if (::WaitForSingleObject(m_process.Get(), kQuitGraceMs) != WAIT_OBJECT_0) {
                ::TerminateProcess(m_process.Get(), 1);
                ::WaitForSingleObject(m_process.Get(), INFINITE);
            }
        }
        CloseProcess();
    }
    RestoreEnvironment();
}

bool Simulator::IsRunning() {
    return m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT;
}

bool Simulator::WaitForExit(uint32_t timeoutMs, DWORD* exitCode) {
    // With no process held the answer is true and *exitCode is left untouched, so callers should
    // initialise it.
    if (!m_process) return true;
    if (::WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0) return false;
    if (exitCode != nullptr) ::GetExitCodeProcess(m_process.Get(), exitCode);
    return true;
}

std::string Simulator::Control(const std::string& command) {
    // The simulator's own client of its control pipe: one protocol, one
    // implementation.
    std::string reply;
    // Clearing drops partial text of a failed exchange. An "error:" reply is passed on as it came,
    // so callers must test for it.
    if (!core::ControlChannel::Send(command, &reply)) reply.clear();
    return reply;
}

bool Simulator::ControlOk(const std::string& command) {
    return Control(command) == "ok";
}

// Handle 5 with the bytes 0x41 0x42 sends "data 5 4142".
bool Simulator::PushData(int32_t handle, const std::vector<uint8_t>& data) {
    return ControlOk("data " + std::to_string(handle) + " " + ToHex(data));
}

bool Simulator::PushResult(int32_t handle, int32_t negativeResult) {
    return ControlOk("result " + std::to_string(handle) + " " + std::to_string(negativeResult));
}

bool Simulator::RaiseTrap(int32_t handle, uint32_t trapType, const std::vector<uint8_t>& data) {
    return ControlOk("trap " + std::to_string(handle) + " " + std::to_string(trapType) + " " +
                     ToHex(data));
}

// The printer is quoted because its name may contain spaces, as in: status "VARNO LaserPro 5200" 2
// 10000000.
bool Simulator::SetStatus(const std::string& printer, uint32_t chan,
                          const std::vector<uint8_t>& status) {
    return ControlOk("status " + Quote(printer) + " " + std::to_string(chan) + " " + ToHex(status));
}

// The text is passed on unquoted, as it consists of several words of the command itself.
bool Simulator::SetFault(const std::string& fault) {
    return ControlOk("fault " + fault);
}

bool Simulator::ClearFaults() {
    return ControlOk("faults clear");
}

bool Simulator::SendRaw(const std::string& to, uint32_t kind, uint32_t id,
                        const std::vector<uint8_t>& bytes, const std::string& from) {
    return ControlOk("send " + Quote(to) + " " + std::to_string(kind) + " " + std::to_string(id) +
                     " " + ToHex(bytes) + " from=" + Quote(from));
}

std::vector<Simulator::Request> Simulator::Requests() {
    // One line per packet: index, receiver, kind, type (hex), id, from,
    // bytes (hex), separated by tabs.
    std::vector<Request> out;
    std::istringstream lines(Control("requests"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        size_t pos = 0;
        // Splitting by hand keeps empty fields, including one at the end of the line, so the field
        // count stays reliable.
        for (;;) {
            size_t tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        // Skips anything that is not a packet line, such as an error reply. A failed query
        // therefore yields an empty list, just as when no packets arrived; CountRequests() can
        // tell the two apart.
        if (f.size() != 7) continue;
        Request r;
        r.receiver = f[1];
        r.kind = std::strtoul(f[2].c_str(), nullptr, 10);
        r.type = std::strtoul(f[3].c_str(), nullptr, 16);
        r.id = std::strtoul(f[4].c_str(), nullptr, 10);
        r.from = f[5];
        r.bytes = FromHex(f[6]);
        out.push_back(std::move(r));
    }
    return out;
}

void Simulator::ClearRequests() {
    Control("requests clear");
}

namespace {

// The control channel's word for a message type; "*" for 0 (every type).
std::string TypeWord(uint32_t type) {
    if (type == 0) return "*";
    char hex[16];
    // Eight padded digits after "0x" take 11 characters with the terminator, which fits the
    // buffer: 0x1003 becomes "0x00001003".
    std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(type));
    return hex;
}

}  // namespace

int Simulator::CountRequests(uint32_t type) {
    std::string reply = Control("count " + TypeWord(type));
    // Checked before atoi, which would turn an error text into 0 and make it look like a true
    // count.
    if (reply.empty() || reply.compare(0, 6, "error:") == 0) return -1;
    return std::atoi(reply.c_str());
}

// Blocks inside Control() until the simulator replies; an unreachable pipe gives false, like any
// reply other than "ok".
bool Simulator::WaitForRequests(uint32_t type, int count, uint32_t timeoutMs) {
    return ControlOk("wait " + TypeWord(type) + " " + std::to_string(count) + " " +
                     std::to_string(timeoutMs));
}

std::string Simulator::DefaultConfig() {
    // These values must stay in step with the k... constants in the header that tests compare
    // against. In the raw string \r\n remains as written and becomes CR LF only when the JSON is
    // parsed, which then equals kInkjetReply. Status text is hex, two digits a byte, so "10000000"
    // is 4 bytes.
    return R"json({
  "printers": [
    {
      "name": "VARNO LaserPro 5200",
      "port": "LPT1:",
      "provider": "ProvParallel",
      "providerPrinter": "LPT1:",
      "deviceId": "MFG:VARNO;CMD:PJL,PCLXL,PCL,POSTSCRIPT;MDL:LaserPro 5200;CLS:PRINTER;DES:VARNO LaserPro 5200 PS;",
      "channels": [
        { "chan": 2, "mode": 7, "status": "10000000" },
        { "chan": 3, "mode": 4, "status": "4f4e4c494e450000a0050000" }
      ],
      "send": "echo",
      "traps": [ { "type": 101, "dataText": "TONER LOW", "text": "PJL USTATUS" } ]
    },
    {
      "name": "VARNO InkJet C310",
      "port": "USB001",
      "provider": "ProvUSB",
      "providerPrinter": "USB001",
      "deviceId": "MFG:VARNO;CMD:ESCPL2,BDC,D4;MDL:InkJet C310;CLS:PRINTER;DES:VARNO InkJet C310;",
      "channels": [
        { "chan": 2, "mode": 3 },
        { "chan": 4, "mode": 6, "status": "0100" }
      ],
      "send": "reply-text:@BDC ST2 OK\r\n"
    },
    {
      "name": "VARNO NetPrint 9000",
      "port": "IP_192.168.10.25",
      "ipxName": "NETPRINT9000",
      "provider": "ProvNetwork",
      "providerPrinter": "192.168.10.25",
      "deviceId": "MFG:VARNO;CMD:PJL,PCLXL,PDF;MDL:NetPrint 9000;CLS:PRINTER;DES:VARNO NetPrint 9000;",
      "channels": [ { "chan": 2, "mode": 7, "status": "0000000000000000" } ],
      "send": "none",
      "trapPorts": [ { "text": "PORT161 public" }, { "text": "PORT162 private" } ]
    }
  ]
})json";
}

}  // namespace zirovu::test
