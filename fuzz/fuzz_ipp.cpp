// libFuzzer target: arbitrary bytes as an IPP answer, through the parser and
// everything the backend reads from a parsed message; a message that parses
// must also encode again (without its collections) and parse to the same
// attribute names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/backends/ipp/IppChangeDetector.h"
#include "core/backends/ipp/IppJobTracker.h"
#include "core/backends/ipp/IppMessage.h"
#include "core/backends/ipp/IppStatusReader.h"

using namespace zirovu::ipp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Message m;
    std::string error;
    if (!ParseMessage(data, size, &m, &error)) return 0;

    (void)DeviceIdFrom(m);
    const PrinterReading reading = ReadPrinter(m);
    (void)zirovu::formats::EncodeStatus(reading.status);
    (void)ReadNotifications(m, 1);
    ChangeDetector detector;
    detector.Observe(PrinterReading());
    (void)detector.Observe(reading);
    (void)detector.ObserveUnreachable("gone");
    (void)detector.Observe(reading);
    JobTracker jobs;
    (void)jobs.Observe(m, true);
    (void)jobs.Observe(m, false);
    (void)jobs.Observe(Message(), false);

    // Without collection values (not written) and delimiter-only groups, a
    // parsed message round-trips.
    Message plain = m;
    for (Group& g : plain.groups) {
        for (Attribute& a : g.attributes) {
            std::vector<Value> kept;
            for (Value& v : a.values) {
                if (v.tag != kBegCollection) kept.push_back(v);
            }
            a.values = kept;
        }
        std::vector<Attribute> nonEmpty;
        for (Attribute& a : g.attributes) {
            if (!a.values.empty()) nonEmpty.push_back(a);
        }
        g.attributes = nonEmpty;
    }
    std::vector<uint8_t> bytes;
    if (!EncodeMessage(plain, &bytes)) std::abort();
    Message again;
    if (!ParseMessage(bytes.data(), bytes.size(), &again, &error)) std::abort();
    if (again.groups.size() != plain.groups.size()) std::abort();
    for (size_t i = 0; i < plain.groups.size(); ++i) {
        const auto& x = plain.groups[i].attributes;
        const auto& y = again.groups[i].attributes;
        if (x.size() != y.size()) std::abort();
        for (size_t j = 0; j < x.size(); ++j) {
            if (x[j].name != y[j].name || x[j].values.size() != y[j].values.size()) std::abort();
        }
    }
    return 0;
}
