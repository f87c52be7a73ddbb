// select() over every port: a set large enough for a benchmark's thousand.
#define FD_SETSIZE 2048
#include "SnmpResponder.h"

#include <winsock2.h>
#include <windows.h>

#include "core/backends/snmp/PrinterMib.h"

namespace zirovu::test {

using namespace snmp;

namespace {

uint64_t NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Multiplying before dividing keeps the milliseconds: 25,000,000 ticks at 10 MHz give 2500.
    return static_cast<uint64_t>(now.QuadPart) * 1000u / static_cast<uint64_t>(frequency.QuadPart);
}

}  // namespace

SnmpResponder::SnmpResponder(size_t ports) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    for (size_t i = 0; i < ports; ++i) {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left 0, so the system picks one for each socket and getsockname tells which.
        bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        int len = sizeof at;
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
        m_sockets.push_back(static_cast<uintptr_t>(s));
        m_ports.push_back(ntohs(at.sin_port));
    }
    m_silent.assign(ports, false);
    m_pollTimes.resize(ports);
    m_lastPollId.assign(ports, 0);
    SetIdlePrinter();
    constexpr size_t kPerThread = 64;
    // The threads start last because Run reads m_sockets without the lock, so the vectors must be
    // complete by then. Each thread gets a range of up to 64 ports: 130 ports give 0-63, 64-127
    // and 128-129.
    for (size_t first = 0; first < ports; first += kPerThread)
        m_threads.emplace_back(
            [this, first, ports] { Run(first, std::min(ports, first + kPerThread)); });
}

SnmpResponder::~SnmpResponder() {
    // The sockets may be closed only after the join, since the threads still use them. An idle
    // thread sees the flag within about 100 ms, when its select times out.
    m_stop = true;
    for (std::thread& t : m_threads) t.join();
    for (uintptr_t s : m_sockets) closesocket(static_cast<SOCKET>(s));
    WSACleanup();
}

void SnmpResponder::Set(const Oid& oid, const Value& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table[oid] = value;
}

void SnmpResponder::Erase(const Oid& oid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table.erase(oid);
}

void SnmpResponder::SetSilent(size_t port, bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent[port] = silent;
}

void SnmpResponder::SetIdlePrinter() {
    Set(oids::kPwgDeviceId, Value::Octets("MFG:Test;MDL:Responder;"));
    Set(oids::kHrDeviceDescr, Value::Octets("Test Responder"));
    Set(oids::kHrDeviceStatus, Value::Integer(2));
    Set(oids::kHrPrinterStatus, Value::Integer(3));
    // The explicit length keeps both zero bytes; without it the string would end at the first and
    // be empty.
    Set(oids::kHrPrinterErrorState, Value::Octets(std::string("\0\0", 2)));
}

std::vector<std::vector<uint64_t>> SnmpResponder::PollTimes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pollTimes;
}

void SnmpResponder::SetAnswerCommunity(const std::string& community) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerCommunity = community;
}

std::vector<uint8_t> SnmpResponder::Answer(const Message& req) {
    Message r;
    r.version = req.version;
    r.pdu.type = PduType::kResponse;
    r.pdu.requestId = req.pdu.requestId;
    std::lock_guard<std::mutex> lock(m_mutex);
    r.community = m_answerCommunity.empty() ? req.community : m_answerCommunity;
    auto next = [&](const Oid& after) -> VarBind {
        auto it = m_table.upper_bound(after);
        if (it == m_table.end()) return {after, Value::Exception(ValueType::kEndOfMibView)};
        return {it->first, it->second};
    };
    const bool v1 = req.version == kVersion1;
    for (size_t i = 0; i < req.pdu.varBinds.size(); ++i) {
        const Oid& oid = req.pdu.varBinds[i].oid;
        VarBind vb;
        if (req.pdu.type == PduType::kGetRequest) {
            auto it = m_table.find(oid);
            vb = it == m_table.end() ? VarBind{oid, Value::Exception(ValueType::kNoSuchObject)}
                                     : VarBind{oid, it->second};
        } else if (req.pdu.type == PduType::kGetNextRequest) {
            vb = next(oid);
        } else {  // GetBulk: max-repetitions rows of every variable
            const int32_t reps = std::max<int32_t>(1, std::min<int32_t>(req.pdu.errorIndex, 32));
            std::vector<Oid> cursor;
            for (const VarBind& v : req.pdu.varBinds) cursor.push_back(v.oid);
            for (int32_t k = 0; k < reps; ++k)
                for (Oid& c : cursor) {
                    VarBind n = next(c);
                    c = n.oid;
                    r.pdu.varBinds.push_back(n);
                }
            break;
        }
        if (v1 && vb.value.IsException()) {
            r.pdu.errorStatus = kErrNoSuchName;
            r.pdu.errorIndex = static_cast<int32_t>(i + 1);
            r.pdu.varBinds = req.pdu.varBinds;
            return EncodeMessage(r);
        }
        r.pdu.varBinds.push_back(vb);
    }
    return EncodeMessage(r);
}

void SnmpResponder::Run(size_t first, size_t end) {
    std::vector<char> buf(65536);
    while (!m_stop) {
        fd_set set;
        FD_ZERO(&set);
        // select overwrites the set with the ready sockets, so it is filled again on each round.
        for (size_t i = first; i < end; ++i) FD_SET(static_cast<SOCKET>(m_sockets[i]), &set);
        timeval tv{0, 100000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        for (size_t i = first; i < end; ++i) {
            SOCKET s = static_cast<SOCKET>(m_sockets[i]);
            if (!FD_ISSET(s, &set)) continue;
            sockaddr_in from{};
            int len = sizeof from;
            const int n = recvfrom(s, buf.data(), static_cast<int>(buf.size()), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            // Counted before decoding and before the silence check, so malformed and unanswered
            // datagrams are included.
            ++m_requests;
            Message req;
            if (DecodeMessage(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(n),
                              &req) != DecodeError::kNone)
                continue;
            {
                // This lock must end before Answer is called, because Answer takes the same
                // non-recursive mutex.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_silent[i]) continue;
                // Only a Get whose first variable is hrDeviceStatus counts as a poll, and a repeat
                // of the port's last id does not: ids 5, 5, 6 record two times. A silent port
                // records none.
                if (req.pdu.type == PduType::kGetRequest && !req.pdu.varBinds.empty() &&
                    req.pdu.varBinds[0].oid == oids::kHrDeviceStatus &&
                    req.pdu.requestId != m_lastPollId[i]) {
                    m_pollTimes[i].push_back(NowMs());
                    m_lastPollId[i] = req.pdu.requestId;
                }
            }
            const std::vector<uint8_t> answer = Answer(req);
            sendto(s, reinterpret_cast<const char*>(answer.data()), static_cast<int>(answer.size()),
                   0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
}

}  // namespace zirovu::test
