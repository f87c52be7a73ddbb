// HostAddress: the IPv4 address of one printer's host, looked up off the
// caller's thread. A backend makes one from its URI and asks When() for the
// address before each use; the first ask (or Start) begins the lookup on a
// thread-pool thread, so that no thread that holds a lock of the core (the
// printer table's, while it starts a backend) ever waits for DNS.
//
// Every waiter runs exactly once, on the NetLoop thread (or at once on the
// caller's when the address is known and nobody waits before it), in the
// order the waiters were added: with the address, or without it when the
// name is not found, the lookup took longer than its own time-out, or the
// waiter's own bound ran out first. A lookup that failed is tried again by
// the next ask once kRetryMs have passed.
//
// Thread safety: every method from any thread.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zirovu::net {

class HostAddress : public std::enable_shared_from_this<HostAddress> {
  public:
    // found: the address is in `address`; otherwise `why` says what failed.
    using Then =
        std::function<void(bool found, const sockaddr_in& address, const std::string& why)>;

    static constexpr uint32_t kDefaultLookupMs = 5000;
    static constexpr uint32_t kRetryMs = 10000;

    // A dotted address is known at once; a name is looked up when first asked.
    static std::shared_ptr<HostAddress> Make(const std::string& host, uint16_t port, int socketType,
                                             uint32_t lookupTimeoutMs);

    // Begins the lookup, if one is due, without waiting for it.
    void Prefetch();
    // Runs `then` once the address is known or the lookup has failed, or
    // after waitMs (0: no bound of its own) without it.
    void When(uint32_t waitMs, Then then);
    // The address if known (for status lines and trap filters).
    bool Known(sockaddr_in* address) const;
    // "127.0.0.1", "looking up name", "name not found", ... for Describe.
    std::string State() const;

    // Tests replace how a name is looked up (null: getaddrinfo).
    using LookupFunction = bool (*)(const std::string& host, int socketType, in_addr* address);
    static void SetLookupForTests(LookupFunction lookup);

  private:
    struct Waiter {
        uint64_t id;
        Then then;
        uint64_t timer;
    };
    enum class Phase { kIdle, kLooking, kKnown, kFailed };

    HostAddress() = default;
    void StartLookupLocked();
    void OnLookupDone(uint64_t generation, bool found, in_addr address, const std::string& why);
    void OnWaiterTimeOut(uint64_t id);

    std::string m_host;
    int m_socketType = SOCK_STREAM;
    uint32_t m_lookupMs = kDefaultLookupMs;

    mutable std::mutex m_mutex;  // guards everything below
    sockaddr_in m_address{};
    Phase m_phase = Phase::kIdle;
    bool m_draining = false;  // waiters are being run: later ones queue behind them
    uint64_t m_generation = 0;
    uint64_t m_failedAt = 0;
    std::string m_why;
    uint64_t m_nextWaiter = 1;
    std::deque<Waiter> m_waiters;
};

}  // namespace zirovu::net
