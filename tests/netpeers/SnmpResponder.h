// SnmpResponder: a small SNMP agent for tests and benchmarks that need what
// snmpd cannot give: values that change while a test runs, many ports at
// once (one per simulated printer), ports that go silent on demand, and a
// record of when each port was asked. It answers Get, GetNext and GetBulk
// (v1 and v2c) from one table shared by all its ports, on 127.0.0.1.
//
// Thread safety: every method may be called from any thread; it answers on
// threads of its own (one per 64 ports).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/backends/snmp/SnmpMessage.h"

namespace zirovu::test {

class SnmpResponder {
  public:
    // Opens `ports` UDP ports on 127.0.0.1 and starts answering.
    explicit SnmpResponder(size_t ports);
    ~SnmpResponder();

    uint16_t Port(size_t i) const { return m_ports[i]; }
    size_t PortCount() const { return m_ports.size(); }

    void Set(const snmp::Oid& oid, const snmp::Value& value);
    void Erase(const snmp::Oid& oid);
    // A printer that stops answering (and starts again).
    void SetSilent(size_t port, bool silent);
    // Answers carry this community instead of the request's ("": the
    // request's), as a forged answer would.
    void SetAnswerCommunity(const std::string& community);
    // The standard table of a printer that is idle and well.
    void SetIdlePrinter();

    // Milliseconds (NetLoop clock) at which each port got a request for
    // hrDeviceStatus, i.e. the start of a status poll (a repeated request,
    // same request id, is not a new poll).
    std::vector<std::vector<uint64_t>> PollTimes();
    uint64_t Requests() const { return m_requests; }

  private:
    void Run(size_t first, size_t end);
    std::vector<uint8_t> Answer(const snmp::Message& request);

    std::vector<uintptr_t> m_sockets;
    std::vector<uint16_t> m_ports;
    std::mutex m_mutex;  // guards the table, the silent flags and the poll times
    std::map<snmp::Oid, snmp::Value> m_table;
    std::vector<bool> m_silent;
    std::string m_answerCommunity;
    std::vector<std::vector<uint64_t>> m_pollTimes;
    std::vector<int32_t> m_lastPollId;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_requests{0};
    std::vector<std::thread> m_threads;
};

}  // namespace zirovu::test
