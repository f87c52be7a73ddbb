// IppStatusReader: what the backend takes from a printer's IPP answers: the
// IEEE 1284 device ID, the published status (printer-state, -reasons,
// -message and the marker attributes) and the events of Get-Notifications.
//
// Platform-free. Thread safety: plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backends/ipp/IppMessage.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"

namespace zirovu::ipp {

// Supplies below this percentage count as low when the printer does not
// say (marker-low-levels).
constexpr int16_t kDefaultLowLevel = 10;

// The device ID: printer-device-id when the printer has one, else
// "MFG:<first word>;MDL:<rest>;" made from printer-make-and-model; "" when
// the printer gives neither.
std::string DeviceIdFrom(const Message& response);

// One reading of the printer group of a Get-Printer-Attributes answer.
struct PrinterReading {
    formats::PrinterStatus status;   // source QXSOURCE_IPP
    std::vector<int16_t> lowLevels;  // per supply, from marker-low-levels or the default
};
PrinterReading ReadPrinter(const Message& response);

// The events of one Get-Notifications answer for one subscription.
struct NotificationBatch {
    std::vector<formats::JobTrap> jobEvents;
    bool printerChanged = false;     // a printer-* event: read the printer again
    int32_t lastSequence = 0;        // highest notify-sequence-number seen (0: none)
    int32_t getIntervalSeconds = 0;  // notify-get-interval, 0 when absent
};
NotificationBatch ReadNotifications(const Message& response, int32_t subscriptionId);

}  // namespace zirovu::ipp
