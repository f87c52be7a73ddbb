// NetPeers: the network test peers that the CTest fixture "netpeers" starts
// (scripts/peers/netpeers.sh: snmpd, a UDP fault proxy, a runner of
// net-snmp's tools, a TCP peer that plays a PJL printer), seen from a
// Windows test under Wine. The fixture's folder comes in ZIROVU_NETPEERS
// (a Unix path; Wine's drive Z: reaches it).
//
// Thread safety: a plain value after Load; RunTool may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zirovu::test {

class NetPeers {
  public:
    // Reads the ports file of the folder that `variable` names; false
    // (with *error) when the fixture is absent. The LPD fixture
    // (scripts/peers/lpdpeer.sh) has its folder in ZIROVU_LPD_PEERS, its
    // runner of lpq and lpc as "runner".
    bool Load(std::string* error, const char* variable = "ZIROVU_NETPEERS");

    // A peer's port by name: "snmpd", "snmp_silent", "snmp_slow",
    // "snmp_malformed", "snmp_truncated", "runner", "tcp_echo", "tcp_pjl",
    // "tcp_silent", "tcp_reset", "tcp_refused"; 0 when unknown.
    uint16_t Port(const std::string& name) const;

    // Runs snmptrap, snmpinform or snmpget on the Linux side with these
    // arguments; returns its exit code (-1 refused, -2 timed out, -3 the
    // runner could not be reached) and its output in *output.
    int RunTool(const std::vector<std::string>& args, std::string* output) const;

    // The bytes of a file in the fixture's folder (e.g. "echo-1.bin").
    bool ReadFile(const std::string& name, std::string* bytes) const;
    std::vector<std::string> FilesStartingWith(const std::string& prefix) const;

    // A UDP port of 127.0.0.1 free at the moment of the call.
    static uint16_t FreeUdpPort();

  private:
    std::string WindowsPath(const std::string& name) const;
    std::string m_dir;
    std::map<std::string, uint16_t> m_ports;
};

}  // namespace zirovu::test
