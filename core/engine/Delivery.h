// The core's sending side: every answer and notification goes into a queue
// of its target receiver, and a few delivery threads write the queues'
// front packets into the targets' mailboxes. One target never holds up
// another: a delivery waits for a target's mailbox mutex only briefly
// (a client may keep it, or be stopped while holding it), and a target whose
// mutex is taken or whose mailbox is full is tried again a little later
// while the threads serve the other targets. Packets to one target leave in
// the order they were posted. A packet that cannot be written before its
// deadline, and packets beyond a target's queue limit, are given up (and
// reported as given up), so that a client that stops reading costs bounded
// memory; data whose sender bounds them (a stream that pauses while the
// queue is full) are never refused and do not take the limit's room. Data
// go before answers: an answer waits as long as the client waits for it
// (answerDeadlineMs, when that is longer than deadlineMs), and an answer
// that finds the queue at its limit makes room by giving up the newest
// notifications queued before it (never a paused stream's data); a
// notification at the limit is given up itself. A packet posted while its
// target has nothing queued is written at once on the posting thread if the
// target's mutex is free that instant (no wait: the poster may be a receive
// thread that others need), and otherwise queued as any other.
//
// Thread safety: Post, DropTarget and Queued from any thread; Start and
// Stop from one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/CorePackets.h"

namespace zirovu::core {

// A deadline of packets that are tried until they fit (the simulator).
constexpr uint32_t kNeverGiveUp = 0xFFFFFFFFu;

struct DeliveryOptions {
    uint32_t threads = 3;
    uint32_t lockWaitMs = 20;     // for the target's mailbox mutex, per try
    uint32_t retryMs = 20;        // after a full mailbox or a taken mutex
    uint32_t deadlineMs = 10000;  // a packet not written by then is given up
    // An answer's deadline when longer than deadlineMs (the clients' own
    // request time-out: an answer later than that is waited for by no one).
    uint32_t answerDeadlineMs = 0;
    size_t maxQueuedBytes = 1 << 20;  // per target
};

class Delivery {
  public:
    // Status -1: given up (deadline, queue limit, target dropped).
    static constexpr int32_t kGivenUp = -1;
    using Done = std::function<void(const OutgoingPacket&, int32_t status)>;
    // Called before each write to a target (service mode: its segment).
    using BeforeWrite = std::function<void(const std::string& target)>;

    Delivery(DeliveryOptions options, Done done, BeforeWrite before = nullptr);
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    void Start();
    // Ends the threads; undelivered packets are dropped without a report.
    void Stop();

    // What bounds a packet's room in its target's queue: the limit, which
    // the packets of kWithinLimit share; or its sender, for data whose
    // sender stops its source while the queue is above a mark (a paused
    // stream). Those are never refused and leave the limit's room to the
    // others, so that the last reads that landed before a pause lose
    // nothing and answers still fit beside them.
    enum class Room { kWithinLimit, kBoundedBySender };

    // Queues the packet. Returns false (and reports it given up) when the
    // delivery is stopped, or for kWithinLimit when the limit's room is used
    // up.
    bool Post(OutgoingPacket packet, Room room = Room::kWithinLimit);
    // Forgets every packet queued for the target (it released or ended).
    void DropTarget(const std::string& target);
    size_t Queued(const std::string& target) const;
    // The bytes queued for the target (also those being written now), of
    // both kinds of room.
    size_t QueuedBytes(const std::string& target) const;
    size_t MaxQueuedBytes() const { return m_options.maxQueuedBytes; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        OutgoingPacket packet;
        Clock::time_point deadline;
        Room room = Room::kWithinLimit;
    };
    struct Target {
        std::deque<Item> items;
        size_t bytes = 0;
        size_t senderBoundBytes = 0;  // of `bytes`, those of kBoundedBySender
        bool busy = false;
        bool frontInFlight = false;  // a thread writes items.front() now
        Clock::time_point notBefore;
        uint64_t generation = 0;  // bumped by DropTarget
    };
    enum class Attempt { kDone, kRetry };

    void Loop();
    // Writes one packet, waiting up to lockWaitMs for the target's mutex;
    // kRetry when the target is busy or full.
    Attempt Write(const OutgoingPacket& p, uint32_t lockWaitMs, int32_t* status);
    // Post's write on the posting thread, the target marked busy by Post.
    void DeliverHere(OutgoingPacket packet, uint64_t generation, Room room);
    static void Count(Target& t, const Item& item, bool add);
    Clock::time_point DeadlineFromNow(uint32_t kind) const;
    // Takes notifications off the back of the target's queue (never the
    // one being written, nor a paused stream's data) until `bytes` more fit
    // the limit; false when they cannot.
    bool MakeRoomForAnswer(Target& t, size_t bytes, std::vector<OutgoingPacket>* givenUp);

    const DeliveryOptions m_options;
    Done m_done;
    BeforeWrite m_before;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Target> m_targets;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace zirovu::core
