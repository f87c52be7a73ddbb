/*
 * Routes the operations of one printer to the backends it was built from, by the flags and the
 * order of `m_parts`. Sends go to the part that OwnerOf finds by asking the parts for their
 * channels again on each call, so the answer follows what they offer at that moment. Stream
 * operations carry no channel and therefore go to each part that serves channels. Requests that no
 * part serves complete at once with kNotSupported, so a caller's `done` is not left waiting.
 */
#include "core/backends/composite/CompositeBackend.h"

namespace zirovu::core {

CompositeBackend::CompositeBackend(std::vector<Part> parts) : m_parts(std::move(parts)) {}

void CompositeBackend::Start(BackendEvents* events) {
    for (auto& p : m_parts) p.backend->Start(events);
}

void CompositeBackend::Stop() {
    for (auto& p : m_parts) p.backend->Stop();
}

std::vector<ChannelOffer> CompositeBackend::Channels() const {
    // A channel is offered by the parts that serve channels; what other
    // parts can do on it (status, for one) adds to its mode.
    std::vector<ChannelOffer> out;
    for (const auto& p : m_parts) {
        if (!p.channels) continue;
        for (const auto& c : p.backend->Channels()) {
            bool taken = false;
            for (const auto& o : out) taken = taken || o.chan == c.chan;
            if (!taken) out.push_back(c);
        }
    }
    // A second pass, so that the first has fixed which channels exist. Modes are joined with OR,
    // so counting the owner again changes nothing: 0x1 from the owner and 0x2 from another part
    // give 0x3.
    for (const auto& p : m_parts) {
        for (const auto& c : p.backend->Channels()) {
            for (auto& o : out) {
                if (o.chan == c.chan) o.mode = static_cast<uint16_t>(o.mode | c.mode);
            }
        }
    }
    return out;
}

// Follows the same order as the first pass of Channels, so the owner is the part whose offer was
// listed there. The pointer stays the property of `m_parts`.
PrinterBackend* CompositeBackend::OwnerOf(uint32_t chan) const {
    for (const auto& p : m_parts) {
        if (!p.channels) continue;
        for (const auto& c : p.backend->Channels()) {
            if (c.chan == chan) return p.backend.get();
        }
    }
    return nullptr;
}

void CompositeBackend::GetDeviceId(uint32_t timeoutMs, BytesDone done) {
    for (auto& p : m_parts) {
        // Returning here matters: `done` has been moved away and must not be used again below.
        if (p.deviceId) return p.backend->GetDeviceId(timeoutMs, std::move(done));
    }
    done(BackendResult::kNotSupported, {});
}

// Tries three choices in turn: the owner if it serves status (or the first status part when nobody
// owns the channel), then a status part that lists the channel, then the first status part at all.
void CompositeBackend::GetStatus(uint32_t chan, uint32_t timeoutMs, BytesDone done) {
    PrinterBackend* owner = OwnerOf(chan);
    for (auto& p : m_parts) {
        if (p.status && (owner == nullptr || p.backend.get() == owner))
            return p.backend->GetStatus(chan, timeoutMs, std::move(done));
    }
    for (auto& p : m_parts) {
        if (!p.status) continue;
        for (const auto& c : p.backend->Channels()) {
            if (c.chan == chan) return p.backend->GetStatus(chan, timeoutMs, std::move(done));
        }
    }
    for (auto& p : m_parts) {
        if (p.status) return p.backend->GetStatus(chan, timeoutMs, std::move(done));
    }
    done(BackendResult::kNotSupported, {});
}

void CompositeBackend::Send(StreamId stream, uint32_t chan, std::vector<uint8_t> data,
                            uint32_t timeoutMs, SendDone done) {
    PrinterBackend* owner = OwnerOf(chan);
    if (owner == nullptr) {
        done(BackendResult::kNotSupported, 0);
        return;
    }
    owner->Send(stream, chan, std::move(data), timeoutMs, std::move(done));
}

void CompositeBackend::CloseStream(StreamId stream) {
    for (auto& p : m_parts) {
        if (p.channels) p.backend->CloseStream(stream);
    }
}

void CompositeBackend::PauseStream(StreamId stream) {
    for (auto& p : m_parts) {
        if (p.channels) p.backend->PauseStream(stream);
    }
}

// One channel part that cannot pause makes the whole composite answer false. Without a channel
// part the answer is true.
bool CompositeBackend::PausesStreams() const {
    for (const auto& p : m_parts) {
        if (p.channels && !p.backend->PausesStreams()) return false;
    }
    return true;
}

void CompositeBackend::ResumeStream(StreamId stream) {
    for (auto& p : m_parts) {
        if (p.channels) p.backend->ResumeStream(stream);
    }
}

void CompositeBackend::SetTrapInterest(const TrapInterest& interest) {
    for (auto& p : m_parts) {
        if (p.traps) p.backend->SetTrapInterest(interest);
    }
}

TrapPortInfo CompositeBackend::TrapPort(uint32_t trapType) const {
    for (const auto& p : m_parts) {
        if (p.traps) return p.backend->TrapPort(trapType);
    }
    return TrapPortInfo();
}

// Unlike TrapPort, which stops at the first trap part, this goes on until a part returns true.
bool CompositeBackend::FixedTrapPortRecords(std::vector<std::vector<uint8_t>>* records) const {
    for (const auto& p : m_parts) {
        if (p.traps && p.backend->FixedTrapPortRecords(records)) return true;
    }
    return false;
}

std::string CompositeBackend::Describe() const {
    std::string out;
    for (const auto& p : m_parts) out += (out.empty() ? "" : "; ") + p.backend->Describe();
    return out;
}

}  // namespace zirovu::core
