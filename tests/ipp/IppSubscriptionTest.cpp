// The IPP backend against the CUPS scheduler, which supports subscriptions
// with the ippget pull method: a state change trap within 2 s of
// cupsdisable, back with cupsenable, job events for a job submitted with lp,
// and the subscription cancelled when nobody wants traps and on Stop
// (checked with ipptool: the scheduler no longer knows it).
#include <gtest/gtest.h>

#include <fstream>

#include "IppBackendFixture.h"
#include "core/formats/TrapData.h"
#include "include/zIROVUFormats.h"

namespace zirovu::ipp::test {
namespace {

using core::BackendResult;

class CupsScheduler : public PeersTest {
  protected:
    void SetUp() override {
        PeersTest::SetUp();
        ASSERT_EQ(0, IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue()));
    }
    void TearDown() override { IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue()); }

    // The subscription the backend holds, from its description.
    static int Subscription(core::PrinterBackend& b) {
        const std::string d = b.Describe();
        const size_t at = d.find("subscription ");
        return at == std::string::npos ? 0 : std::atoi(d.c_str() + at + 13);
    }

    static bool WaitActive(core::PrinterBackend& b) {
        for (int i = 0; i < 150; ++i) {
            if (b.TrapPort(101).state == QXTRAPPORT_STATE_ACTIVE && Subscription(b) > 0)
                return true;
            Sleep(20);
        }
        return false;
    }

    // 0 iff the scheduler answers Get-Subscription-Attributes for it with
    // client-error-not-found.
    static int SchedulerForgot(int subscription) {
        return IppPeers::RunLinux(
            "t=/tmp/zirovu-sub.$$.test; cat > $t <<'EOF'\n"
            "{\n NAME \"Get-Subscription-Attributes\"\n OPERATION Get-Subscription-Attributes\n"
            " GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri\n"
            " ATTR integer notify-subscription-id $sub\n"
            " ATTR name requesting-user-name zirovu\n STATUS client-error-not-found\n}\n"
            "EOF\nipptool -d sub=" +
            std::to_string(subscription) + " '" + IppPeers::CupsdUri() +
            "' $t; r=$?; rm -f $t; exit $r");
    }
};

bool IsState(const std::vector<uint8_t>& d, uint32_t state) {
    formats::StateTrap t;
    return formats::DecodeStateTrap(d.data(), d.size(), &t) && t.state == state;
}

TEST_F(CupsScheduler, StateChangesAndJobEventsThroughASubscription) {
    auto backend = MakeBackend(IppPeers::CupsdUri());
    RecordingEvents events;
    backend->Start(&events);
    core::TrapInterest all;
    all.stateChanges = all.alerts = all.jobEvents = true;
    all.pollIntervalMs = 250;
    backend->SetTrapInterest(all);
    ASSERT_TRUE(WaitActive(*backend)) << backend->Describe();
    EXPECT_EQ(0u, backend->TrapPort(101).pollIntervalMs);
    Sleep(500);  // the first reading is the baseline
    EXPECT_EQ(0u, events.Count(101));

    ASSERT_EQ(0, IppPeers::Cups("cupsdisable -r 'for the test' " + IppPeers::CupsdQueue()));
    std::vector<uint8_t> data;
    ASSERT_TRUE(events.WaitFor(
        101, 2000, [](const std::vector<uint8_t>& d) { return IsState(d, QXSTATE_STOPPED); },
        &data))
        << backend->Describe();
    formats::StateTrap t;
    ASSERT_TRUE(formats::DecodeStateTrap(data.data(), data.size(), &t));
    EXPECT_EQ(static_cast<uint32_t>(QXSTATE_IDLE), t.previousState);
    EXPECT_NE(0u, t.added & QXREASON_PAUSED);
    EXPECT_EQ("for the test", t.text);

    ASSERT_EQ(0, IppPeers::Cups("cupsenable " + IppPeers::CupsdQueue()));
    ASSERT_TRUE(events.WaitFor(
        101, 2000, [](const std::vector<uint8_t>& d) { return IsState(d, QXSTATE_IDLE); }));

    ASSERT_EQ(0, IppPeers::Cups("sh -c \"echo page | lp -d " + IppPeers::CupsdQueue() +
                                " -t zirovu-job\""));
    ASSERT_TRUE(events.WaitFor(103, 3000, [](const std::vector<uint8_t>& d) {
        formats::JobTrap j;
        return formats::DecodeJobTrap(d.data(), d.size(), &j) && j.event == QXJOB_EVENT_CREATED &&
               j.jobId > 0 && j.text.find("zirovu-job") == 0;
    }));
    ASSERT_TRUE(events.WaitFor(103, 5000, [](const std::vector<uint8_t>& d) {
        formats::JobTrap j;
        return formats::DecodeJobTrap(d.data(), d.size(), &j) && j.event == QXJOB_EVENT_COMPLETED &&
               j.jobState == 9;
    }));
    backend->Stop();
}

TEST_F(CupsScheduler, SubscriptionIsCancelledWhenNobodyWantsTrapsAndOnStop) {
    auto backend = MakeBackend(IppPeers::CupsdUri());
    RecordingEvents events;
    backend->Start(&events);
    core::TrapInterest jobs;
    jobs.jobEvents = true;
    jobs.pollIntervalMs = 250;
    backend->SetTrapInterest(jobs);
    ASSERT_TRUE(WaitActive(*backend));
    const int first = Subscription(*backend);
    ASSERT_NE(0, SchedulerForgot(first));  // it is there

    backend->SetTrapInterest(core::TrapInterest());
    EXPECT_EQ(0, Subscription(*backend));
    bool forgot = false;
    for (int i = 0; i < 20 && !forgot; ++i) forgot = SchedulerForgot(first) == 0;
    EXPECT_TRUE(forgot);

    // Only job events are wanted: a state change raises nothing.
    backend->SetTrapInterest(jobs);
    ASSERT_TRUE(WaitActive(*backend));
    const int second = Subscription(*backend);
    EXPECT_NE(first, second);
    Sleep(500);
    ASSERT_EQ(0, IppPeers::Cups("cupsdisable " + IppPeers::CupsdQueue()));
    Sleep(1500);
    EXPECT_EQ(0u, events.Count(101));
    backend->Stop();
    EXPECT_EQ(0, SchedulerForgot(second));
}

TEST_F(CupsScheduler, SubscriptionIsRenewedBeforeItsLeaseEnds) {
    // A lease of 3 s, renewed every 750 ms: the scheduler still knows the
    // same subscription well after its first lease would have ended.
    auto backend = MakeBackend(IppPeers::CupsdUri(), {{"leaseSeconds", "3"}});
    RecordingEvents events;
    backend->Start(&events);
    core::TrapInterest interest;
    interest.stateChanges = true;
    interest.pollIntervalMs = 200;
    backend->SetTrapInterest(interest);
    ASSERT_TRUE(WaitActive(*backend));
    const int subscription = Subscription(*backend);
    Sleep(5000);
    EXPECT_EQ(subscription, Subscription(*backend)) << backend->Describe();
    EXPECT_NE(0, SchedulerForgot(subscription));
    backend->Stop();
}

}  // namespace
}  // namespace zirovu::ipp::test
