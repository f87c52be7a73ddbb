// The IPP backend against ippeveprinter (an IPP Everywhere printer nobody
// here wrote): device ID and status exactly as ipptool reads them, no
// subscriptions (the printer refuses them) and so polling, with a state
// change trap and a job event when the printer starts printing.
#include <gtest/gtest.h>

#include <fstream>

#include "IppBackendFixture.h"
#include "core/formats/StatusBlock.h"
#include "core/formats/TrapData.h"
#include "include/zIROVU.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp::test {
namespace {

using core::BackendResult;

class Ippeveprinter : public PeersTest {};

TEST_F(Ippeveprinter, DeviceIdIsWhatIpptoolReads) {
    const std::string expected = IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-device-id");
    // As test-peers.sh starts it (its CMD: follows the formats it is given).
    ASSERT_EQ(0u, expected.find("MFG:Acme;MDL:Laser 9;")) << expected;
    auto backend = MakeBackend(IppPeers::IppeveUri());
    RecordingEvents events;
    backend->Start(&events);
    Completion c;
    backend->GetDeviceId(3000, c.Callback());
    ASSERT_TRUE(c.Wait(5000));
    EXPECT_EQ(BackendResult::kOk, c.Result());
    EXPECT_EQ(expected, c.Text());
    backend->Stop();
    EXPECT_EQ(1, c.Calls());
}

TEST_F(Ippeveprinter, StatusDecodesToTheStateAndReasonsIpptoolShows) {
    ASSERT_TRUE(IppPeers::WaitUntilIdle(IppPeers::IppeveUri()));
    auto backend = MakeBackend(IppPeers::IppeveUri());
    RecordingEvents events;
    backend->Start(&events);
    const std::string state = IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-state");
    const std::string reasons =
        IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-state-reasons");
    const std::string message =
        IppPeers::IpptoolValue(IppPeers::IppeveUri(), "printer-state-message");
    Completion c;
    backend->GetStatus(kStatusChannel, 3000, c.Callback());
    ASSERT_TRUE(c.Wait(5000));
    ASSERT_EQ(BackendResult::kOk, c.Result());
    formats::PrinterStatus s;
    const auto bytes = c.Bytes();
    ASSERT_TRUE(formats::DecodeStatus(bytes.data(), bytes.size(), &s));
    EXPECT_EQ(state, formats::StateName(s.state));
    std::string joined;
    for (const auto& k : s.reasonKeywords) joined += (joined.empty() ? "" : ",") + k;
    EXPECT_EQ(reasons == "none" ? "" : reasons, joined);
    EXPECT_EQ(message, s.message);
    EXPECT_EQ(static_cast<uint32_t>(QXSOURCE_IPP), s.source);

    // Only the status channel has a status.
    Completion other;
    backend->GetStatus(2, 3000, other.Callback());
    ASSERT_TRUE(other.Wait(1000));
    EXPECT_EQ(BackendResult::kNotSupported, other.Result());
    ASSERT_EQ(1u, backend->Channels().size());
    EXPECT_EQ(kStatusChannel, backend->Channels()[0].chan);
    EXPECT_EQ(QXCHANNEL_MODE_STATUS, backend->Channels()[0].mode);
    backend->Stop();
}

TEST_F(Ippeveprinter, PollsAndRaisesStateChangeAndJobEventWhenItPrints) {
    auto backend = MakeBackend(IppPeers::IppeveUri());
    RecordingEvents events;
    backend->Start(&events);
    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.alerts = true;
    interest.jobEvents = true;
    interest.pollIntervalMs = 300;
    backend->SetTrapInterest(interest);

    // Idle first, so that the print below is a change from idle.
    ASSERT_TRUE(IppPeers::WaitUntilIdle(IppPeers::IppeveUri()));
    // It answers Create-Printer-Subscriptions with operation-not-supported.
    for (int i = 0; i < 100 && backend->Describe().find("polling") == std::string::npos; ++i)
        Sleep(20);
    const core::TrapPortInfo port = backend->TrapPort(101);
    EXPECT_EQ(static_cast<uint32_t>(QXTRAPPORT_STATE_POLLING), port.state);
    EXPECT_EQ(300u, port.pollIntervalMs);
    EXPECT_EQ(IppPeers::IppeveUri(), port.address);
    EXPECT_NE(std::string::npos, backend->Describe().find("0x0501")) << backend->Describe();
    // Unchanged polls raise nothing.
    Sleep(1000);
    EXPECT_EQ(0u, events.Count(101));

    const int printed = IppPeers::RunLinux(
        "printf 'hello' > /tmp/zirovu-ipp-doc.$$ && ipptool -t -f /tmp/zirovu-ipp-doc.$$ "
        "-d filetype=text/plain '" +
        IppPeers::IppeveUri() +
        "' /usr/share/cups/ipptool/print-job.test; r=$?; rm -f /tmp/zirovu-ipp-doc.$$; exit $r");
    ASSERT_EQ(0, printed);
    std::vector<uint8_t> data;
    ASSERT_TRUE(events.WaitFor(
        101, 3000,
        [](const std::vector<uint8_t>& d) {
            formats::StateTrap t;
            return formats::DecodeStateTrap(d.data(), d.size(), &t) &&
                   t.state == QXSTATE_PROCESSING;
        },
        &data));
    formats::StateTrap t;
    ASSERT_TRUE(formats::DecodeStateTrap(data.data(), data.size(), &t));
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_IDLE), t.previousState);

    // The job, from Get-Jobs.
    ASSERT_TRUE(events.WaitFor(103, 3000, [](const std::vector<uint8_t>& d) {
        formats::JobTrap j;
        return formats::DecodeJobTrap(d.data(), d.size(), &j) && j.event == QXJOB_EVENT_CREATED &&
               j.jobId > 0;
    }));

    // Nothing wanted: polling ends.
    backend->SetTrapInterest(core::TrapInterest());
    Sleep(200);
    const size_t before = events.Count(101);
    Sleep(1000);
    EXPECT_EQ(before, events.Count(101));
    backend->Stop();
}

}  // namespace
}  // namespace zirovu::ipp::test
