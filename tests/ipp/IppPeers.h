// The real IPP servers that scripts/test-peers.sh started for the tests
// (CTest fixture "ipp_peers"; ZIROVU_IPP_PEERS names its folder as a Windows
// path), and Linux commands run from the Windows test under Wine: the CUPS
// client programs that change the scheduler's state, and ipptool to read
// what the servers say, for comparison.
#pragma once

#include <string>

namespace zirovu::ipp::test {

class IppPeers {
  public:
    // False (with the reason) when the fixture did not run.
    static bool Available(std::string* why);

    static std::string IppeveUri();  // "ipp://127.0.0.1:<port>/ipp/print"
    static std::string CupsdUri();   // the scheduler's queue
    static std::string CupsdQueue();

    // Runs `shellCommand` with /bin/sh on the Linux side and waits up to
    // `timeoutMs` for its end; returns its exit status, or -1 when it could
    // not be started or did not end in time. Its standard output is put in
    // *output when given.
    static int RunLinux(const std::string& shellCommand, std::string* output = nullptr,
                        unsigned timeoutMs = 15000);

    // The first value of `attribute` as ipptool prints it
    // ("printer-device-id (textWithoutLanguage) = <value>"), "" if none.
    static std::string IpptoolValue(const std::string& uri, const std::string& attribute);

    // Returns true iff the printer at `uri` says "idle" within `timeoutMs`.
    // A job printed by an earlier case keeps ippeveprinter "processing" for
    // some seconds; a case that compares states waits this out first, so
    // that the state cannot change between ipptool's read and the
    // library's.
    static bool WaitUntilIdle(const std::string& uri, unsigned timeoutMs = 30000);

    // A CUPS client command line against the private scheduler.
    static int Cups(const std::string& commandLine);
};

}  // namespace zirovu::ipp::test
