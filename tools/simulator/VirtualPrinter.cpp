/*
 * Holds one printer's configuration and lets part of it change at run time. Channels are found by
 * a linear search on chan, where the first match counts. The methods that touch channels or the
 * send behaviour take the lock and copy data in or out, so no reference to guarded data leaves the
 * class.
 */
#include "VirtualPrinter.h"

#include <cstring>

#include "Hex.h"

namespace zirovu::sim {

VirtualPrinter::VirtualPrinter(PrinterConfig config) : m_config(std::move(config)) {}

bool VirtualPrinter::IsNamed(const std::string& name) const {
    // Port and IPX name may be empty in the configuration; without this test an empty name would
    // match every printer lacking one.
    if (name.empty()) return false;
    return EqualsIgnoreCase(name, m_config.name) || EqualsIgnoreCase(name, m_config.port) ||
           EqualsIgnoreCase(name, m_config.ipxName) ||
           EqualsIgnoreCase(name, m_config.providerPrinter);
}

std::vector<PeerChannelRecord> VirtualPrinter::ChannelRecords() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<PeerChannelRecord> records;
    for (const auto& c : m_config.channels) records.push_back(PeerChannelRecord{c.chan, c.mode});
    return records;
}

bool VirtualPrinter::HasChannel(uint32_t chan, uint16_t* mode) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& c : m_config.channels) {
        if (c.chan == chan) {
            if (mode != nullptr) *mode = c.mode;
            return true;
        }
    }
    return false;
}

bool VirtualPrinter::Status(uint32_t chan, std::vector<uint8_t>* status) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& c : m_config.channels) {
        if (c.chan == chan) {
            *status = c.status;
            return true;
        }
    }
    return false;
}

bool VirtualPrinter::SetStatus(uint32_t chan, const std::vector<uint8_t>& status) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& c : m_config.channels) {
        if (c.chan == chan) {
            c.status = status;
            return true;
        }
    }
    return false;
}

bool VirtualPrinter::ReplyFor(const uint8_t* data, size_t length,
                              std::vector<uint8_t>* reply) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // Rules are tried in configuration order and compare only the start of the data, so the first
    // match wins: with a rule for 1B ahead of one for 1B 40, the second is never reached. The
    // length test comes first to keep memcmp inside the data.
    for (const auto& rule : m_config.replies) {
        if (rule.when.size() <= length &&
            std::memcmp(rule.when.data(), data, rule.when.size()) == 0) {
            *reply = rule.reply;
            return true;
        }
    }
    switch (m_config.send) {
        case SendBehaviour::Echo:
            reply->assign(data, data + length);
            return true;
        case SendBehaviour::Reply:
            *reply = m_config.sendReply;
            return true;
        // No answer leaves *reply untouched and returns false, unlike Reply with empty bytes,
        // which returns true.
        case SendBehaviour::None:
            break;
    }
    return false;
}

void VirtualPrinter::SetSendBehaviour(SendBehaviour behaviour, const std::vector<uint8_t>& reply) {
    // Both fields change under one lock, so ReplyFor cannot pair the new behaviour with the old
    // bytes. The rules still take precedence.
    std::lock_guard<std::mutex> lock(m_lock);
    m_config.send = behaviour;
    m_config.sendReply = reply;
}

}  // namespace zirovu::sim
