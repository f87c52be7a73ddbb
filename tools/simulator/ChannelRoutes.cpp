/*
 * Keeps a table of channel handles with the client and printer behind each and the trap types
 * registered on it, plus a second table of clients. One mutex guards both tables and the last
 * client's name. Lookups return copies, so callers can work on a route without the lock, but what
 * they hold does not follow later changes. Learn should come before RegisterTrap for a handle,
 * because it drops registrations when the client or printer differs.
 */
#include "ChannelRoutes.h"

namespace zirovu::sim {

void ChannelRoutes::Learn(uint32_t handle, const std::string& client, int printer) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Creates the route if the handle is new. Its printer is then -1 and its list of traps is
    // empty.
    ChannelRoute& r = m_routes[handle];
    // A handle number used again for another printer (after a close) starts
    // without the old registrations.
    if (r.printer != printer || r.client != client) r.traps.clear();
    r.handle = handle;
    r.client = client;
    r.printer = printer;
}

// Keeps one entry per trap type: registering type 101 twice leaves one entry, with the later
// settings. On an unknown handle this creates a route with printer -1, which RegisteredFor finds
// for no real printer.
void ChannelRoutes::RegisterTrap(uint32_t handle, const TrapRegistration& trap) {
    std::lock_guard<std::mutex> lock(m_lock);
    ChannelRoute& r = m_routes[handle];
    for (auto& t : r.traps) {
        if (t.trapType == trap.trapType) {
            t = trap;
            return;
        }
    }
    r.traps.push_back(trap);
}

bool ChannelRoutes::Find(uint32_t handle, ChannelRoute* route) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_routes.find(handle);
    if (it == m_routes.end()) return false;
    *route = it->second;
    return true;
}

std::vector<ChannelRoute> ChannelRoutes::RegisteredFor(int printer, uint32_t trapType) const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ChannelRoute> out;
    for (const auto& r : m_routes) {
        if (r.second.printer != printer) continue;
        for (const auto& t : r.second.traps) {
            if (t.trapType == trapType) {
                out.push_back(r.second);
                // One match is enough; the route must appear only once in the result.
                break;
            }
        }
    }
    return out;
}

std::vector<ChannelRoute> ChannelRoutes::All() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ChannelRoute> out;
    for (const auto& r : m_routes) out.push_back(r.second);
    return out;
}

void ChannelRoutes::Seen(const std::string& client) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastClient = client;
}

void ChannelRoutes::Initialized(const ClientInfo& info) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces the whole entry of a receiver that initialises again, including its released flag.
    m_clients[info.receiver] = info;
}

void ChannelRoutes::Released(const std::string& client) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_clients.find(client);
    // The entry stays in the table and is only marked, so Clients() still lists it. An unknown
    // client is ignored.
    if (it != m_clients.end()) it->second.released = true;
}

bool ChannelRoutes::LastClient(std::string* client) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // The empty name stands for "none seen yet"; *client is then left alone.
    if (m_lastClient.empty()) return false;
    *client = m_lastClient;
    return true;
}

std::vector<ClientInfo> ChannelRoutes::Clients() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<ClientInfo> out;
    for (const auto& c : m_clients) out.push_back(c.second);
    return out;
}

}  // namespace zirovu::sim
