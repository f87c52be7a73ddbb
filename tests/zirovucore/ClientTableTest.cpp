// The core's per-client state on its own: what a client may hold, what
// makes room, what is freed and when.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "core/engine/ClientTable.h"

namespace zirovu::core {
namespace {

PrinterPtr Printer(const char* name) {
    auto p = std::make_shared<CorePrinter>();
    p->names.name = name;
    return p;
}

ClientInfo Info(const char* receiver, uint32_t pid) {
    ClientInfo i;
    i.receiver = receiver;
    i.processId = pid;
    i.clientName = "BasicApi";
    return i;
}

TrapRegistration Trap(uint32_t type) {
    TrapRegistration t;
    t.trapType = type;
    t.settings.assign(44, 1);
    return t;
}

TEST(ClientTable, ChannelsMakeRoomByTheLeastRecentlyUsedWithoutRegistration) {
    ClientLimits limits;
    limits.channelsPerClient = 3;
    limits.trapRegistrationsPerClient = 2;
    ClientTable table(limits, false);
    FreedClient freed;
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    PrinterPtr p = Printer("P"), q = Printer("Q");
    StreamId s1 = 0, s2 = 0, s3 = 0, s4 = 0, again = 0;
    std::vector<std::pair<PrinterPtr, StreamId>> retired;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 1, p, &s1, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, p, &s2, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 3, p, &s3, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Trap(101)));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, p, &again, &retired));  // 2 used again
    EXPECT_EQ(s2, again);
    EXPECT_TRUE(retired.empty());
    // Full: 1 holds a registration, 3 is the least recently used of the rest.
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 4, p, &s4, &retired));
    ASSERT_EQ(1u, retired.size());
    EXPECT_EQ(s3, retired[0].second);
    ChannelView v;
    EXPECT_FALSE(table.FindChannel("A", 3, &v));
    EXPECT_TRUE(table.FindChannel("A", 1, &v));
    // Registrations have their own limit; replacing one is no new one.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Trap(102)));
    EXPECT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Trap(102)));
    EXPECT_EQ(ChannelUse::kLimit, table.RegisterTrap("A", 4, Trap(103)));
    // Only 4 holds no registration: it makes room for 5.
    retired.clear();
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 5, p, &again, &retired));
    ASSERT_EQ(1u, retired.size());
    EXPECT_EQ(s4, retired[0].second);
    // A handle used again for another printer starts without registrations
    // (and frees the one it had).
    retired.clear();
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 1, q, &again, &retired));
    EXPECT_NE(s1, again);
    ASSERT_EQ(1u, retired.size());
    EXPECT_EQ(s1, retired[0].second);
    EXPECT_TRUE(table.RegisteredFor(p.get(), 101).empty());
    EXPECT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Trap(103)));
    TrapInterest interest = table.InterestIn(q.get());
    EXPECT_TRUE(interest.jobEvents);
    EXPECT_FALSE(interest.stateChanges || interest.alerts);
    // 5 is the only channel without a registration now: it makes room.
    StreamId s5 = 0;
    ASSERT_TRUE(table.FindChannel("A", 5, &v));
    s5 = v.stream;
    retired.clear();
    EXPECT_EQ(ChannelUse::kOk, table.UseChannel("A", 6, p, &again, &retired));
    ASSERT_EQ(1u, retired.size());
    EXPECT_EQ(s5, retired[0].second);
    EXPECT_TRUE(table.FindChannel("A", 1, &v) && table.FindChannel("A", 2, &v));
}

TEST(ClientTable, AClientsStateGoesWithItsReleaseItsProcessAndNoOneElses) {
    ClientTable table(ClientLimits(), false);
    FreedClient freed;
    PrinterPtr p = Printer("P");
    std::vector<std::pair<PrinterPtr, StreamId>> retired;
    StreamId s = 0;
    // Not initialised: nothing.
    EXPECT_EQ(ChannelUse::kUnknownClient, table.UseChannel("Nobody", 1, p, &s, &retired));

    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("B", ::GetCurrentProcessId()), &freed));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 7, p, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 7, Trap(101)));
    StreamId sb = 0;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("B", 7, p, &sb, &retired));
    EXPECT_NE(s, sb) << "the same handle number, another client: another channel";
    EXPECT_EQ(ChannelUse::kUnknownClient, table.RegisterTrap("B", 8, Trap(101)));
    ASSERT_EQ(1u, table.RegisteredFor(p.get(), 101).size());
    EXPECT_EQ("A", table.RegisteredFor(p.get(), 101)[0].client);
    ChannelView v;
    ASSERT_TRUE(table.FindStream(sb, &v));
    EXPECT_EQ("B", v.client);

    // Another process cannot take A's name while A's process runs.
    EXPECT_EQ(InitOutcome::kTaken, table.Initialize(Info("A", 999999), &freed));
    EXPECT_TRUE(table.FindChannel("A", 7, &v));
    // A itself initialising again starts afresh.
    freed = FreedClient();
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    EXPECT_EQ("A", freed.receiver);
    ASSERT_EQ(1u, freed.streams.size());
    EXPECT_EQ(s, freed.streams[0].second);
    EXPECT_EQ(1u, freed.trapPrinters.size());
    EXPECT_FALSE(table.FindChannel("A", 7, &v));

    freed = FreedClient();
    ASSERT_TRUE(table.Release("B", &freed));
    ASSERT_EQ(1u, freed.streams.size());
    EXPECT_EQ(sb, freed.streams[0].second);
    EXPECT_FALSE(table.Release("B", &freed));
    EXPECT_FALSE(table.IsLive("B"));
    bool listed = false;
    for (const auto& c : table.Clients()) listed = listed || (c.receiver == "B" && c.released);
    EXPECT_TRUE(listed);

    // A client whose process has ended goes at the next sweep.
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    char cmd[] = "cmd.exe /c exit 0";
    ASSERT_TRUE(
        ::CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("C", pi.dwProcessId), &freed));
    ::WaitForSingleObject(pi.hProcess, 10000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    auto swept = table.SweepEndedProcesses();
    ASSERT_EQ(1u, swept.size());
    EXPECT_EQ("C", swept[0].receiver);
    EXPECT_TRUE(table.IsLive("A"));
}

TrapRegistration Wanting(uint32_t type, uint32_t pollMs, uint32_t mask, uint32_t severity) {
    TrapRegistration t;
    t.trapType = type;
    t.wanted.pollInterval = pollMs;
    t.wanted.reasonMask = mask;
    t.wanted.minSeverity = severity;
    t.settings = formats::EncodeTrapPortSettings(t.wanted);
    return t;
}

TEST(ClientTable, InterestTakesTheShortestPollAndTheWidestAlertFilterOfThePrintersRegistrations) {
    ClientTable table(ClientLimits(), false);
    FreedClient freed;
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("B", ::GetCurrentProcessId()), &freed));
    PrinterPtr p = Printer("P"), q = Printer("Q");
    StreamId s = 0;
    std::vector<std::pair<PrinterPtr, StreamId>> retired;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 1, p, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, q, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("B", 1, p, &s, &retired));
    EXPECT_FALSE(table.InterestIn(p.get()).Any());

    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Wanting(101, 800, 0, 0)));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Wanting(102, 0, 0x08, 2)));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("B", 1, Wanting(102, 300, 0x20, 3)));
    // Another printer's registration counts only there.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Wanting(102, 50, 0, 0)));
    TrapInterest i = table.InterestIn(p.get());
    EXPECT_TRUE(i.stateChanges);
    EXPECT_TRUE(i.alerts);
    EXPECT_FALSE(i.jobEvents);
    EXPECT_EQ(300u, i.pollIntervalMs);  // 0 is "the default", not the shortest
    EXPECT_EQ(0x28u, i.alertReasonMask);
    EXPECT_EQ(2u, i.alertMinSeverity);
    // One registration for every alert widens the filter to all.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("B", 1, Wanting(102, 300, 0, 1)));
    i = table.InterestIn(p.get());
    EXPECT_EQ(0u, i.alertReasonMask);
    EXPECT_EQ(1u, i.alertMinSeverity);
    EXPECT_EQ(50u, table.InterestIn(q.get()).pollIntervalMs);

    // Per registration: the mask touches a bit, the severity reaches the floor.
    const TrapRegistration jams = Wanting(102, 0, 0x08, 2);
    EXPECT_TRUE(jams.WantsAlert(0x18, 2));
    EXPECT_FALSE(jams.WantsAlert(0x10, 3));
    EXPECT_FALSE(jams.WantsAlert(0x08, 1));
    EXPECT_TRUE(Wanting(102, 0, 0, 0).WantsAlert(0, 0));

    // Deliveries are counted for the registration they went to.
    table.CountDelivered("A", 1, 102);
    table.CountDelivered("A", 1, 102);
    table.CountDelivered("A", 1, 103);  // not registered: nothing counted
    ChannelView v;
    ASSERT_TRUE(table.FindChannel("A", 1, &v));
    ASSERT_EQ(2u, v.traps.size());
    EXPECT_EQ(0u, v.traps[0].sent);
    EXPECT_EQ(2u, v.traps[1].sent);
}

// The library does not tell of a close: a client's send that makes a new
// channel on a printer ends the streams of its other channels there that
// are idle, and only those.
TEST(ClientTable, ANewChannelsFirstSendEndsTheIdleStreamsOfTheClientsOthersOnThatPrinter) {
    enum class Other { kIdle, kSending, kRegistered, kOtherPrinter, kOtherClient, kEndedBefore };
    struct Case {
        const char* what;
        Other other;
        bool newChannel;  // the send is the first on its handle
        bool ended;       // the other channel's stream is given to end
    };
    const Case cases[] = {
        {"idle sibling", Other::kIdle, true, true},
        {"sibling with a send in flight", Other::kSending, true, false},
        {"sibling with a trap registration", Other::kRegistered, true, false},
        {"channel on another printer", Other::kOtherPrinter, true, false},
        {"another client's channel", Other::kOtherClient, true, false},
        {"sibling ended once already", Other::kEndedBefore, true, false},
        {"a send on a channel that exists", Other::kIdle, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientTable table(ClientLimits{}, false);
        FreedClient freed;
        ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
        ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("B", ::GetCurrentProcessId()), &freed));
        PrinterPtr p = Printer("P"), q = Printer("Q");
        const char* owner = c.other == Other::kOtherClient ? "B" : "A";
        PrinterPtr printer = c.other == Other::kOtherPrinter ? q : p;
        StreamId first = 0, second = 0;
        std::vector<std::pair<PrinterPtr, StreamId>> retired, ended;
        ASSERT_EQ(ChannelUse::kOk, table.BeginSend(owner, 1, printer, &first, &retired, &ended));
        if (c.other != Other::kSending) table.EndSend(owner, 1, first);
        if (c.other == Other::kRegistered) {
            ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap(owner, 1, Trap(101)));
        }
        if (c.other == Other::kEndedBefore) {
            // 3 stays sending, so that only 1 could be ended again.
            ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 3, p, &second, &retired, &ended));
            ASSERT_EQ(1u, ended.size());
            ended.clear();
        }
        if (!c.newChannel) {
            ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 2, p, &second, &retired, &ended));
            table.EndSend("A", 2, second);
            ended.clear();
        }
        ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 2, p, &second, &retired, &ended));
        EXPECT_TRUE(retired.empty());
        EXPECT_TRUE(table.OwnsStream("A", 2, second));
        if (c.ended) {
            ASSERT_EQ(1u, ended.size());
            EXPECT_EQ(first, ended[0].second);
            EXPECT_EQ(p, ended[0].first);
            EXPECT_FALSE(table.OwnsStream("A", 1, first)) << "an ended stream is owned by none";
            // The channel itself stays: its next send takes its stream again.
            ChannelView v;
            EXPECT_TRUE(table.FindChannel("A", 1, &v));
            StreamId again = 0;
            ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 1, p, &again, &retired, &ended));
            EXPECT_EQ(first, again);
            EXPECT_TRUE(table.OwnsStream("A", 1, first));
        } else {
            EXPECT_TRUE(ended.empty());
            if (c.other != Other::kEndedBefore && c.newChannel) {
                EXPECT_TRUE(table.OwnsStream(owner, 1, first));
            }
        }
    }
}

TEST(ClientTable, AStreamRetiredWhileItsSendWaitsIsOwnedByNone) {
    ClientLimits limits;
    limits.channelsPerClient = 1;
    ClientTable table(limits, false);
    FreedClient freed;
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    PrinterPtr p = Printer("P"), q = Printer("Q");
    StreamId queued = 0, other = 0;
    std::vector<std::pair<PrinterPtr, StreamId>> retired, ended;
    ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 5, p, &queued, &retired, &ended));
    // The handle used for another printer, and a new channel making room:
    // both retire the channel whose send has not reached its printer yet.
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 5, q, &other, &retired));
    ASSERT_EQ(1u, retired.size());
    EXPECT_EQ(queued, retired[0].second);
    EXPECT_FALSE(table.OwnsStream("A", 5, queued));
    EXPECT_TRUE(table.OwnsStream("A", 5, other));
    retired.clear();
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 6, p, &queued, &retired));
    ASSERT_EQ(1u, retired.size());
    EXPECT_FALSE(table.OwnsStream("A", 5, other));
    table.EndSend("A", 5, other);  // of a channel that is gone: nothing happens
    EXPECT_TRUE(table.OwnsStream("A", 6, queued));
}

TEST(ClientTable, TheNumberOfClientsIsBounded) {
    ClientLimits limits;
    limits.clients = 2;
    ClientTable table(limits, false);
    FreedClient freed;
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("A", 0), &freed));
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("B", 0), &freed));
    EXPECT_EQ(InitOutcome::kFull, table.Initialize(Info("C", 0), &freed));
    ASSERT_TRUE(table.Release("A", &freed));
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("C", 0), &freed));
}

}  // namespace
}  // namespace zirovu::core
