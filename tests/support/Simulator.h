// Drives the core-service simulator (zirovu-sim.exe) from a test: starts it
// with a configuration of virtual printers, or attaches to the one that the
// library started itself, and talks to it over its control pipe (push data
// and traps, change statuses, inject faults, read back every request it got
// with its exact bytes). Stop() always ends the process it started or
// attached to; the simulator also ends by itself when the test process ends.
//
// Tests that use it must hold the ctest lock "machine": the simulator owns
// the fixed names ("CoreService", the VarnoBidirectionalService_* objects,
// the control pipe) of the whole Wine prefix.
//
// Thread safety: one Simulator object per test, used by one thread at a
// time; Control() and its wrappers may be called from any thread while
// nothing starts or stops it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zirovu::test {

class RegistrySettings;

class Simulator {
  public:
    // One packet the simulator received. Requests() lists them in the order
    // the simulator took them; each receiver has a thread of its own, so
    // packets to different receivers are in sending order only when each
    // waited for the answer of the one before.
    struct Request {
        std::string receiver;  // "CoreService", "Resolver", "TCM" or a provider receiver
        uint32_t kind = 0;     // transport kind (2 for requests)
        uint32_t type = 0;     // message type code (0 when the packet is shorter than 4 bytes)
        uint32_t id = 0;       // transport request id
        std::string from;      // the sender's receiver name
        std::vector<uint8_t> bytes;  // the packet exactly as received (transport header excluded)
    };

    // The control pipe of the simulator; one simulator per Wine prefix.
    static constexpr const char* kControlPipe = "\\\\.\\pipe\\zirovu-sim";

    // The printers of DefaultConfig() (see also tools/simulator/sample-printers.json).
    //   Laser:   Windows name "VARNO LaserPro 5200", port "LPT1:", provider "ProvParallel",
    //            provider printer "LPT1:"; channels 2 (mode 0x0007, status 4 bytes),
    //            3 (mode 0x0004, status 12 bytes); send: echo; trap 101 defined.
    //   Inkjet:  "VARNO InkJet C310", port "USB001", provider "ProvUSB", provider printer
    //            "USB001"; channels 2 (mode 0x0003), 4 (mode 0x0006, status 2 bytes);
    //            send: reply (kInkjetReply) ; no trap records configured.
    //   Network: "VARNO NetPrint 9000", port "IP_192.168.10.25", IPX name "NETPRINT9000",
    //            provider "ProvNetwork", provider printer "192.168.10.25"; channel 2
    //            (mode 0x0007, status 8 bytes); send: none; two configured trap-port records.
    static constexpr const char* kLaserName = "VARNO LaserPro 5200";
    static constexpr const char* kLaserPort = "LPT1:";
    static constexpr const char* kLaserProvider = "ProvParallel";
    static constexpr const char* kLaserProviderPrinter = "LPT1:";
    static constexpr const char* kLaserDeviceId =
        "MFG:VARNO;CMD:PJL,PCLXL,PCL,POSTSCRIPT;MDL:LaserPro 5200;CLS:PRINTER;"
        "DES:VARNO LaserPro 5200 PS;";
    static constexpr const char* kInkjetName = "VARNO InkJet C310";
    static constexpr const char* kInkjetPort = "USB001";
    static constexpr const char* kInkjetProvider = "ProvUSB";
    static constexpr const char* kInkjetProviderPrinter = "USB001";
    static constexpr const char* kInkjetDeviceId =
        "MFG:VARNO;CMD:ESCPL2,BDC,D4;MDL:InkJet C310;CLS:PRINTER;DES:VARNO InkJet C310;";
    static constexpr const char* kInkjetReply = "@BDC ST2 OK\r\n";
    static constexpr const char* kNetworkName = "VARNO NetPrint 9000";
    static constexpr const char* kNetworkPort = "IP_192.168.10.25";
    static constexpr const char* kNetworkIpxName = "NETPRINT9000";
    static constexpr const char* kNetworkProvider = "ProvNetwork";
    static constexpr const char* kNetworkProviderPrinter = "192.168.10.25";
    static constexpr const char* kNetworkDeviceId =
        "MFG:VARNO;CMD:PJL,PCLXL,PDF;MDL:NetPrint 9000;CLS:PRINTER;DES:VARNO NetPrint 9000;";

    explicit Simulator(std::string configJson = DefaultConfig());
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs zirovu-sim.exe with the configuration (written to a temporary
    // file), this process's id as /PID and `extraArgs` (e.g. "--service-mode",
    // "--boot-delay", "500", "--no-local-session"), and waits until it is
    // ready (its receivers exist, unless "--late-receivers" delays them).
    // First waits for a simulator of an earlier test to be gone. Returns
    // true iff it runs and answers on the control pipe.
    bool Start(std::vector<std::string> extraArgs = {});

    // Prepares the library to start the simulator itself: "Path" = ExePath()
    // and "Service" = "" under SOFTWARE\VARNO\zIROVU\vQXSvc (through
    // `registry`, so the test restores them), and the configuration and
    // `extraArgs` handed to the started process through this process's
    // environment (the library starts it with the default environment).
    // Returns true iff everything was written.
    bool PrepareLibraryStart(RegistrySettings& registry, std::vector<std::string> extraArgs = {});

    // Attaches to a running simulator (the one the library started after
    // PrepareLibraryStart, or any other): waits up to timeoutMs until it
    // is ready, learns its process id. Stop() then ends it. Returns true iff
    // attached.
    bool Attach(uint32_t timeoutMs = 10000);

    // Ends the simulator this object started or attached to: "quit" on the
    // control pipe, then TerminateProcess if it has not ended within a
    // second; waits for the process. Never leaves it running.
    void Stop();

    // Returns true iff the process this object started or attached to runs.
    bool IsRunning();
    // Its process id (0 when none).
    DWORD ProcessId() const { return m_pid; }
    // Its process handle (null when none), e.g. to wait for a crash.
    HANDLE ProcessHandle() const { return m_process; }
    // Returns true iff the process ended within timeoutMs; *exitCode set when given.
    bool WaitForExit(uint32_t timeoutMs, DWORD* exitCode = nullptr);

    // One command over the control pipe; the reply text ("ok", "error: ...",
    // or the listing asked for). Empty when the pipe cannot be reached.
    std::string Control(const std::string& command);

    // Convenience wrappers over Control; each returns true iff the reply is "ok".
    // MSG_RECEIVE_DATA with n = data size to the client that last used this handle.
    bool PushData(int32_t handle, const std::vector<uint8_t>& data);
    // MSG_RECEIVE_DATA with a failure n (<= 0) and no data.
    bool PushResult(int32_t handle, int32_t negativeResult);
    // MSG_TRAP_DATA of trapType with data to the client that last used this handle.
    bool RaiseTrap(int32_t handle, uint32_t trapType, const std::vector<uint8_t>& data);
    // Replaces the status bytes of a printer's channel (printer by Windows name,
    // port or provider printer name).
    bool SetStatus(const std::string& printer, uint32_t chan, const std::vector<uint8_t>& status);
    // Adds a fault: "<MSG_TYPE | 0x1003... | *> [printer=<name>] [times=<n>] <action>"
    // with action result=<n> | delay=<ms> | drop | wrongtype | malformed | crash |
    // answer=<hex> (exactly these answer bytes, "-" for none);
    // or "mailbox stop [<receiver>]" / "mailbox resume [<receiver>]".
    // Examples: "MSG_SEND result=-1", "MSG_GET_STATUS drop", "MSG_SEND delay=500",
    // "MSG_INITIALIZE times=1 result=0xF0010004", "mailbox stop ProvParallel".
    bool SetFault(const std::string& fault);
    bool ClearFaults();  // also resumes stopped mailboxes
    // Any packet, sent as is from `from` (a receiver of the simulator, default
    // "CoreService") to receiver `to`: for malformed notifications and the like.
    bool SendRaw(const std::string& to, uint32_t kind, uint32_t id,
                 const std::vector<uint8_t>& bytes, const std::string& from = "CoreService");

    // Every packet received since the start or the last ClearRequests.
    std::vector<Request> Requests();
    void ClearRequests();
    // Number of received packets of this message type (0: of any type);
    // -1 when the simulator cannot be asked.
    int CountRequests(uint32_t type);
    // Returns true iff at least `count` packets of `type` (0: any) have arrived within
    // timeoutMs (the simulator waits on its side; for one-way requests such
    // as MSG_RELEASE that get no answer).
    bool WaitForRequests(uint32_t type, int count, uint32_t timeoutMs);

    // Start() runs this program instead of ExePath(): a simulator of another
    // build, e.g. of the other architecture.
    void UseProgram(const std::string& exePath) { m_exe = exePath; }

    // Three printers (laser on LPT1:, USB inkjet, network printer), see above.
    static std::string DefaultConfig();
    // zirovu-sim.exe next to the running test program.
    static std::string ExePath();

  private:
    bool WaitUntilReady(HANDLE readyEvent, uint32_t timeoutMs);
    bool WaitForPreviousToEnd(uint32_t timeoutMs);
    bool WriteConfigFile();
    void CloseProcess();
    void RestoreEnvironment();
    bool ControlOk(const std::string& command);

    std::string m_config;
    std::string m_exe;         // "" for ExePath()
    std::string m_configPath;  // temporary file, removed on destruction
    std::string m_readyEventName;
    HANDLE m_readyEvent = nullptr;
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    bool m_environmentSet = false;
};

}  // namespace zirovu::test
