/*
 * Turns a host name into an IPv4 address without blocking the asker. When() either answers at once
 * or queues a waiter and, if due, starts a lookup on a pool thread; the result comes back through
 * NetLoop to OnLookupDone, which settles the phase and runs the queue in order. The lookup's
 * time-out and each waiter's own bound are NetLoop timers. One mutex guards the phase, address and
 * queue, and it is released before a waiter's callback runs.
 */
#include "core/backends/netio/HostAddress.h"

#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>

#include "common/Trace.h"
#include "core/backends/netio/HostLookup.h"
#include "core/backends/netio/NetLoop.h"

QX_TRACE_SOURCE("HostAddress");

namespace zirovu::net {

namespace {

std::atomic<HostAddress::LookupFunction> g_lookup{nullptr};

// What a thread-pool thread carries: the name, and where to report (weakly:
// a backend that went away meanwhile is not kept for a slow DNS).
struct LookupWork {
    std::string host;
    int socketType;
    uint64_t generation;
    std::function<void(bool, in_addr)> report;
};

// Takes ownership of `context` and frees it on return. The function pointer is loaded once, so the
// test for null and the call see the same value.
void CALLBACK RunLookup(PTP_CALLBACK_INSTANCE, void* context) {
    std::unique_ptr<LookupWork> work(static_cast<LookupWork*>(context));
    in_addr address{};
    const HostAddress::LookupFunction lookup = g_lookup.load();
    const bool found = lookup ? lookup(work->host, work->socketType, &address)
                              : LookUpIPv4(work->host, work->socketType, &address);
    work->report(found, address);
}

}  // namespace

void HostAddress::SetLookupForTests(LookupFunction lookup) {
    g_lookup = lookup;
}

std::shared_ptr<HostAddress> HostAddress::Make(const std::string& host, uint16_t port,
                                               int socketType, uint32_t lookupTimeoutMs) {
    std::shared_ptr<HostAddress> a(new HostAddress());
    a->m_host = host;
    a->m_socketType = socketType;
    a->m_lookupMs = lookupTimeoutMs ? lookupTimeoutMs : kDefaultLookupMs;
    a->m_address.sin_family = AF_INET;
    a->m_address.sin_port = htons(port);
    // Text that parses as a dotted address starts in kKnown, a phase the object does not leave
    // again, so no lookup is started for it.
    if (inet_pton(AF_INET, host.c_str(), &a->m_address.sin_addr) == 1) a->m_phase = Phase::kKnown;
    return a;
}

bool HostAddress::Known(sockaddr_in* address) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::kKnown) return false;
    *address = m_address;
    return true;
}

std::string HostAddress::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (m_phase) {
        case Phase::kKnown: {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &m_address.sin_addr, text, sizeof text);
            return text;
        }
        case Phase::kLooking:
            return "looking up " + m_host;
        case Phase::kFailed:
            return m_host + ": " + m_why;
        case Phase::kIdle:
            break;
    }
    return m_host + " not looked up yet";
}

void HostAddress::Prefetch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase == Phase::kIdle ||
        (m_phase == Phase::kFailed && NetLoop::NowMs() >= m_failedAt + kRetryMs))
        StartLookupLocked();
}

// The caller holds m_mutex. Results are therefore posted to the loop and not delivered from here,
// since OnLookupDone takes the same mutex. The callbacks hold only a weak pointer, so a pending
// lookup or timer does not keep the object alive.
void HostAddress::StartLookupLocked() {
    m_phase = Phase::kLooking;
    const uint64_t generation = ++m_generation;
    std::weak_ptr<HostAddress> weak = weak_from_this();
    auto* work = new LookupWork{m_host, m_socketType, generation, nullptr};
    work->report = [weak, generation](bool found, in_addr address) {
        NetLoop::Instance().Post([weak, generation, found, address] {
            if (auto self = weak.lock())
                self->OnLookupDone(generation, found, address, found ? "" : "name not found");
        });
    };
    // The lookup's own time-out: a resolver that hangs does not hold the
    // printer's requests longer than this.
    NetLoop::Instance().After(m_lookupMs, [weak, generation] {
        if (auto self = weak.lock())
            self->OnLookupDone(generation, false, in_addr{}, "name lookup timed out");
    });
    // When the submit fails, RunLookup will not run and free the work, so it is deleted here. The
    // failure is still reported through the loop, at once, without waiting for the time-out.
    if (!TrySubmitThreadpoolCallback(&RunLookup, work, nullptr)) {
        delete work;
        NetLoop::Instance().Post([weak, generation] {
            if (auto self = weak.lock())
                self->OnLookupDone(generation, false, in_addr{}, "no thread for the lookup");
        });
    }
}

void HostAddress::OnLookupDone(uint64_t generation, bool found, in_addr address,
                               const std::string& why) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The answer and the time-out both arrive here, and the first one wins. The generation rejects
    // results of an older lookup: if lookup 1 timed out and a later ask began lookup 2, a late
    // answer from 1 is dropped (1 != 2) even though the phase is kLooking again.
    if (generation != m_generation || m_phase != Phase::kLooking) return;  // decided already
    if (found) {
        m_address.sin_addr = address;
        m_phase = Phase::kKnown;
    } else {
        m_phase = Phase::kFailed;
        m_failedAt = NetLoop::NowMs();
        m_why = why;
        QXTRACE("%s: %s", m_host.c_str(), why.c_str());
    }
    // Waiters run in their order; one that arrives meanwhile queues behind.
    m_draining = true;
    while (!m_waiters.empty()) {
        Waiter w = std::move(m_waiters.front());
        m_waiters.pop_front();
        const bool known = m_phase == Phase::kKnown;
        const sockaddr_in a = m_address;
        const std::string reason = m_why;
        // Unlocked because the callback may call When() on this object, which would deadlock
        // otherwise. The waiter has already left the queue, so a time-out that can no longer be
        // cancelled finds no such id and does nothing.
        lock.unlock();
        if (w.timer) NetLoop::Instance().Cancel(w.timer);
        w.then(known, a, reason);
        lock.lock();
    }
    m_draining = false;
}

// Removing the waiter under the lock is what makes it run just once: whichever of this and
// OnLookupDone takes it out calls it. The lookup itself goes on for the others.
void HostAddress::OnWaiterTimeOut(uint64_t id) {
    Then then;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
            if (it->id != id) continue;
            then = std::move(it->then);
            m_waiters.erase(it);
            break;
        }
    }
    if (then) then(false, sockaddr_in{}, "name lookup still running");
}

void HostAddress::When(uint32_t waitMs, Then then) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A recent failure is answered from memory: after a failure at 20000 ms, an ask at 25000 gets
    // the stored reason at once, and one at 30000 starts a new lookup.
    const bool due = m_phase == Phase::kIdle ||
                     (m_phase == Phase::kFailed && NetLoop::NowMs() >= m_failedAt + kRetryMs);
    if (!due && m_phase != Phase::kLooking && !m_draining && m_waiters.empty()) {
        const bool known = m_phase == Phase::kKnown;
        const sockaddr_in a = m_address;
        const std::string why = m_why;
        lock.unlock();
        return then(known, a, why);
    }
    if (due) StartLookupLocked();
    const uint64_t id = m_nextWaiter++;
    uint64_t timer = 0;
    if (waitMs) {
        std::weak_ptr<HostAddress> weak = weak_from_this();
        // The timer may fire before the waiter is queued below, but OnWaiterTimeOut then blocks on
        // m_mutex, still held here, and so finds the entry.
        timer = NetLoop::Instance().After(waitMs, [weak, id] {
            if (auto self = weak.lock()) self->OnWaiterTimeOut(id);
        });
    }
    m_waiters.push_back(Waiter{id, std::move(then), timer});
}

}  // namespace zirovu::net
