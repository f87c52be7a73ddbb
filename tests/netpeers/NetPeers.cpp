#include "NetPeers.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zirovu::test {
namespace {

struct WinsockUp {
    WinsockUp() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};

// The static local makes WSAStartup run once, even when several threads get here together. There
// is no matching cleanup, so Winsock stays up until the process ends.
void EnsureWinsock() {
    static WinsockUp up;
}

}  // namespace

// With the folder /tmp/np, the name "ports" becomes Z:\tmp\np\ports.
std::string NetPeers::WindowsPath(const std::string& name) const {
    std::string p = "Z:" + m_dir + "/" + name;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

bool NetPeers::Load(std::string* error, const char* variable) {
    const char* dir = std::getenv(variable);
    if (!dir || !*dir) {
        *error = std::string(variable) + " is not set (its fixture did not run)";
        return false;
    }
    m_dir = dir;
    std::ifstream in(WindowsPath("ports"));
    if (!in) {
        *error = "no ports file in " + m_dir;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        m_ports[line.substr(0, eq)] = static_cast<uint16_t>(std::atoi(line.c_str() + eq + 1));
    }
    if (m_ports.empty()) {
        *error = "empty ports file in " + m_dir;
        return false;
    }
    return true;
}

uint16_t NetPeers::Port(const std::string& name) const {
    auto it = m_ports.find(name);
    return it == m_ports.end() ? 0 : it->second;
}

// Sends the arguments joined by tabs and ended by a newline, then reads until the runner closes
// the connection. A reply "rc=1\nfoo" gives 1 with "foo" in *output; a reply without the "rc="
// prefix counts as an unreachable runner, -3.
int NetPeers::RunTool(const std::vector<std::string>& args, std::string* output) const {
    EnsureWinsock();
    output->clear();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -3;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port("runner"));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 30 seconds limit each recv, not the whole run.
    DWORD timeout = 30000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closesocket(s);
        return -3;
    }
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "\t" : "") + args[i];
    line += "\n";
    send(s, line.data(), static_cast<int>(line.size()), 0);
    std::string reply;
    char buf[4096];
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    closesocket(s);
    if (reply.compare(0, 3, "rc=") != 0) return -3;
    const size_t eol = reply.find('\n');
    *output = eol == std::string::npos ? "" : reply.substr(eol + 1);
    return std::atoi(reply.c_str() + 3);
}

bool NetPeers::ReadFile(const std::string& name, std::string* bytes) const {
    std::ifstream in(WindowsPath(name), std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

std::vector<std::string> NetPeers::FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(WindowsPath(prefix + "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // The names come without their folder, which is the form ReadFile takes.
        names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

uint16_t NetPeers::FreeUdpPort() {
    EnsureWinsock();
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address makes the system choose a free port, which getsockname then
    // reads back.
    bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    int len = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr*>(&at), &len);
    closesocket(s);
    return ntohs(at.sin_port);
}

}  // namespace zirovu::test
