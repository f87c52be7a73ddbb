#include "core/engine/Delivery.h"

#include <cstddef>
#include <cstring>

#include "common/SvcCheck.h"
#include "common/packet/PacketTypes.h"
#include "common/transport/CMailbox.h"
#include "common/transport/TransportTypes.h"

namespace zirovu::core {

Delivery::Delivery(DeliveryOptions options, Done done, BeforeWrite before)
    : m_options(options), m_done(std::move(done)), m_before(std::move(before)) {}

Delivery::~Delivery() {
    Stop();
}

void Delivery::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    for (uint32_t i = 0; i < m_options.threads; ++i) m_threads.emplace_back([this] { Loop(); });
}

// The lock must be free before joining, since Loop needs it to see m_stop. The targets are cleared
// only after the join, when no Loop thread can still refer to one. A second call finds no threads
// and does nothing more.
void Delivery::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads) t.join();
    m_threads.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    m_targets.clear();
}

Delivery::Clock::time_point Delivery::DeadlineFromNow(uint32_t kind) const {
    if (m_options.deadlineMs == kNeverGiveUp) return Clock::time_point::max();
    uint32_t ms = m_options.deadlineMs;
    if (kind == PACKET_ANSWER && m_options.answerDeadlineMs > ms) ms = m_options.answerDeadlineMs;
    return Clock::now() + std::chrono::milliseconds(ms);
}

bool Delivery::MakeRoomForAnswer(Target& t, size_t bytes, std::vector<OutgoingPacket>* givenUp) {
    const auto withinLimit = [&] {
        return t.bytes - t.senderBoundBytes + bytes <= m_options.maxQueuedBytes;
    };
    // The front item that a delivery thread is writing stays, and so does a
    // paused stream's data: it takes none of the limit's room, and a byte
    // stream must never lose any.
    const size_t keep = t.frontInFlight ? 1 : 0;
    for (size_t i = t.items.size(); i > keep && !withinLimit();) {
        --i;
        if (t.items[i].packet.kind == PACKET_ANSWER || t.items[i].room == Room::kBoundedBySender)
            continue;
        Count(t, t.items[i], false);
        givenUp->push_back(std::move(t.items[i].packet));
        t.items.erase(t.items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return withinLimit();
}

bool Delivery::Post(OutgoingPacket packet, Room room) {
    bool refused = false;
    bool queued = false;
    uint64_t generation = 0;
    std::vector<OutgoingPacket> givenUp;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_targets.try_emplace(packet.to).first;
        Target& t = it->second;
        const bool idle = t.items.empty() && !t.busy;
        const size_t size = packet.bytes.size();
        const bool fits = room == Room::kBoundedBySender ||
                          t.bytes - t.senderBoundBytes + size <= m_options.maxQueuedBytes ||
                          (packet.kind == PACKET_ANSWER && MakeRoomForAnswer(t, size, &givenUp));
        if (m_stop || !fits) {
            if (idle) m_targets.erase(it);
            refused = true;
        } else if (!idle) {
            const uint32_t kind = packet.kind;
            t.items.push_back(Item{std::move(packet), DeadlineFromNow(kind), room});
            Count(t, t.items.back(), true);
            m_changed.notify_one();
            queued = true;
        } else {
            t.busy = true;
            generation = t.generation;
        }
    }
    if (m_done) {
        for (const auto& dropped : givenUp) m_done(dropped, kGivenUp);
    }
    if (queued) return true;
    if (refused) {
        if (m_done) m_done(packet, kGivenUp);
        return false;
    }
    DeliverHere(std::move(packet), generation, room);
    return true;
}

void Delivery::Count(Target& t, const Item& item, bool add) {
    const size_t n = item.packet.bytes.size();
    const size_t bound = item.room == Room::kBoundedBySender ? n : 0;
    if (add) {
        t.bytes += n;
        t.senderBoundBytes += bound;
    } else {
        t.bytes -= n;
        t.senderBoundBytes -= bound;
    }
}

void Delivery::DeliverHere(OutgoingPacket packet, uint64_t generation, Room room) {
    int32_t status = kGivenUp;
    const Attempt a = Write(packet, 0, &status);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_targets.find(packet.to);
        if (it == m_targets.end()) return;  // stopped meanwhile
        Target& t = it->second;
        t.busy = false;
        if (t.generation != generation) {
            // Dropped meanwhile: nothing of the target is reported.
            if (t.items.empty()) m_targets.erase(it);
            return;
        }
        if (a == Attempt::kRetry) {
            // Taken or full this instant: first in line for the threads,
            // which wait for the mutex as long as for any packet.
            const uint32_t kind = packet.kind;
            t.items.push_front(Item{std::move(packet), DeadlineFromNow(kind), room});
            Count(t, t.items.front(), true);
            t.notBefore = Clock::time_point();
            m_changed.notify_one();
            return;
        }
        if (t.items.empty())
            m_targets.erase(it);
        else
            m_changed.notify_one();
    }
    if (m_done) m_done(packet, status);
}

void Delivery::DropTarget(const std::string& target) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_targets.find(target);
    if (it == m_targets.end()) return;
    it->second.items.clear();
    it->second.bytes = 0;
    it->second.senderBoundBytes = 0;
    ++it->second.generation;
    if (!it->second.busy) m_targets.erase(it);
}

// A packet being written by Loop still counts, as it stays at the front until done; one being
// written by DeliverHere does not.
size_t Delivery::Queued(const std::string& target) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_targets.find(target);
    return it == m_targets.end() ? 0 : it->second.items.size();
}

size_t Delivery::QueuedBytes(const std::string& target) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_targets.find(target);
    return it == m_targets.end() ? 0 : it->second.bytes;
}

// On kRetry the status is left untouched. Runs without the lock, and m_before is called again for
// every retry.
Delivery::Attempt Delivery::Write(const OutgoingPacket& p, uint32_t lockWaitMs, int32_t* status) {
    if (m_before) m_before(p.to);
    std::vector<uint8_t> block(kTransportHeaderSize + p.bytes.size());
    TransportHeader header{};
    header.kind = p.kind;
    std::strncpy(header.from, p.from.c_str(), kMaxReceiverNameLength);
    header.id = p.id;
    header.length = static_cast<uint32_t>(p.bytes.size());
    std::memcpy(block.data(), &header, sizeof(header));
    if (!p.bytes.empty())
        std::memcpy(block.data() + kTransportHeaderSize, p.bytes.data(), p.bytes.size());

    CMailbox target;
    target.SetLockTimeout(lockWaitMs);
    switch (target.OpenForDelivery(MakeReceiverName(p.to.c_str()).c_str(), NAME_SHARED)) {
        case MAILBOX_OK:
            break;
        case MAILBOX_NO_RECEIVER:
            *status = DELIVERY_NO_RECEIVER;
            return Attempt::kDone;
        case MAILBOX_BUSY:
            return Attempt::kRetry;
        case MAILBOX_FAILED:
            *status = DELIVERY_CANNOT_OPEN;
            return Attempt::kDone;
        default:
            *status = DELIVERY_FAILED;
            return Attempt::kDone;
    }
    switch (target.Write(block.data(), static_cast<uint32_t>(block.size()))) {
        case MAILBOX_OK:
            *status = DELIVERY_OK;
            return Attempt::kDone;
        case MAILBOX_TOO_LARGE:
            *status = DELIVERY_TOO_LARGE;
            return Attempt::kDone;
        case MAILBOX_FULL:
        case MAILBOX_BUSY:
            return Attempt::kRetry;
        default:
            *status = DELIVERY_FAILED;
            return Attempt::kDone;
    }
}

void Delivery::Loop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // The target that has waited longest among those ready now.
        const Clock::time_point now = Clock::now();
        auto pick = m_targets.end();
        Clock::time_point nextWake = Clock::time_point::max();
        for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
            Target& t = it->second;
            if (t.busy || t.items.empty()) continue;
            if (t.notBefore > now) {
                if (t.notBefore < nextWake) nextWake = t.notBefore;
                continue;
            }
            if (pick == m_targets.end() || t.notBefore < pick->second.notBefore) pick = it;
        }
        if (pick == m_targets.end()) {
            if (nextWake == Clock::time_point::max())
                m_changed.wait(lock);
            else
                m_changed.wait_until(lock, nextWake);
            continue;
        }
        Target& t = pick->second;
        const std::string name = pick->first;
        t.busy = true;
        t.frontInFlight = true;
        const uint64_t generation = t.generation;
        OutgoingPacket packet = t.items.front().packet;
        const bool late = t.items.front().deadline < now;
        lock.unlock();

        int32_t status = kGivenUp;
        Attempt a = late ? Attempt::kDone : Write(packet, m_options.lockWaitMs, &status);

        lock.lock();
        auto it = m_targets.find(name);
        if (it == m_targets.end()) continue;
        Target& target = it->second;
        target.busy = false;
        target.frontInFlight = false;
        bool report = false;
        if (target.generation == generation && !target.items.empty()) {
            if (a == Attempt::kRetry) {
                target.notBefore = Clock::now() + std::chrono::milliseconds(m_options.retryMs);
            } else {
                Count(target, target.items.front(), false);
                target.items.pop_front();
                target.notBefore = Clock::time_point();
                report = true;
            }
        }
        // Another thread may take this target's next packet while this one
        // reports; the others' packets woke threads when they were posted.
        if (!target.items.empty())
            m_changed.notify_one();
        else if (!target.busy)
            m_targets.erase(it);
        if (report && m_done) {
            lock.unlock();
            m_done(packet, status);
            lock.lock();
        }
    }
}

}  // namespace zirovu::core
