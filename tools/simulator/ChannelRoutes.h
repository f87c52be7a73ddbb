// Where the simulator sends what it has to say about a channel handle: the
// client receiver that last used the handle (MSG_SEND, MSG_SET_TRAP_PORT,
// MSG_GET_TRAP_PORT carry it), the printer behind it, and the trap types
// registered on it. Also the clients that have talked to the simulator.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zirovu::sim {

struct TrapRegistration {
    uint32_t trapType = 0;
    std::vector<uint8_t> settings;  // the 44 bytes of MSG_SET_TRAP_PORT
};

struct ChannelRoute {
    uint32_t handle = 0;
    std::string client;
    int printer = -1;  // index into the simulator's printers
    std::vector<TrapRegistration> traps;
};

struct ClientInfo {
    std::string receiver;
    uint32_t processId = 0;
    std::string clientName;
    bool firstStart = false;
    bool released = false;
};

class ChannelRoutes {
  public:
    // Remembers that `client` used `handle` for `printer`.
    void Learn(uint32_t handle, const std::string& client, int printer);
    // Registers (or replaces) a trap type on the handle.
    void RegisterTrap(uint32_t handle, const TrapRegistration& trap);
    // Returns true iff the handle is known; its route to *route.
    bool Find(uint32_t handle, ChannelRoute* route) const;
    // Every handle of `printer` with `trapType` registered.
    std::vector<ChannelRoute> RegisteredFor(int printer, uint32_t trapType) const;
    std::vector<ChannelRoute> All() const;

    // Any packet from `client` (the last one seen is the fallback address of
    // notifications for a handle nobody has used yet).
    void Seen(const std::string& client);
    void Initialized(const ClientInfo& info);
    void Released(const std::string& client);
    // Returns true iff a client has been seen; its name to *client.
    bool LastClient(std::string* client) const;
    std::vector<ClientInfo> Clients() const;

  private:
    mutable std::mutex m_lock;
    std::map<uint32_t, ChannelRoute> m_routes;
    std::map<std::string, ClientInfo> m_clients;
    std::string m_lastClient;
};

}  // namespace zirovu::sim
