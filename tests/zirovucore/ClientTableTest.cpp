// The core's per-client state on its own: what a client may hold, what
// makes room, what is freed and when.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "common/SvcCheck.h"
#include "common/transport/CMailbox.h"
#include "core/engine/ClientTable.h"

namespace zirovu::core {
namespace {

// Drives a ClientTable directly, with made-up printers and clients and no service running.
// Initialize makes a client known by its receiver name, UseChannel ties one of its handle numbers
// to a printer and yields a stream id, and RegisterTrap attaches a trap type to that channel, so
// the calls have to come in this order. What the table drops on the way comes back through the
// retired list or a FreedClient, and the tests compare those stream ids with the ones handed out
// earlier.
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

// The settings are 44 filler bytes and the decoded wishes keep their defaults; the tests using
// this depend on the type alone.
TrapRegistration Trap(uint32_t type) {
    TrapRegistration t;
    t.trapType = type;
    t.settings.assign(44, 1);
    return t;
}

// The library never says that it closed a channel: a program that opens,
// registers and closes a channel per job must not fill its limits for good.
TEST(ClientTable, ChannelsMakeRoomByTheLeastRecentlyUsedRegistrationsOrNot) {
    ClientLimits limits;
    limits.channelsPerClient = 3;
    limits.trapRegistrationsPerClient = 2;
    ClientTable table(limits, false);
    FreedClient freed;
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    PrinterPtr p = Printer("P"), q = Printer("Q");
    StreamId s1 = 0, s2 = 0, s3 = 0, s4 = 0, again = 0;
    FreedClient retired;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 1, p, &s1, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, p, &s2, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 3, p, &s3, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Trap(101), &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, p, &again, &retired));  // 2 used again
    EXPECT_EQ(s2, again);
    EXPECT_TRUE(retired.streams.empty());
    // Full: 1 holds a registration, 3 is the least recently used of the rest.
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 4, p, &s4, &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(s3, retired.streams[0].second);
    EXPECT_TRUE(retired.trapPrinters.empty());
    ChannelView v;
    EXPECT_FALSE(table.FindChannel("A", 3, &v));
    EXPECT_TRUE(table.FindChannel("A", 1, &v));
    // Registrations have their own limit; replacing one is no new one.
    retired = FreedClient();
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Trap(102), &retired));
    EXPECT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Trap(102), &retired));
    EXPECT_TRUE(retired.streams.empty());
    // At that limit the least recently used other channel with a
    // registration goes, registrations and all: 1, not 2.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 4, Trap(103), &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(s1, retired.streams[0].second);
    ASSERT_EQ(1u, retired.trapPrinters.size());
    EXPECT_EQ(p, retired.trapPrinters[0]);
    EXPECT_FALSE(table.FindChannel("A", 1, &v));
    EXPECT_TRUE(table.RegisteredFor(p.get(), 101).empty());
    ASSERT_EQ(1u, table.RegisteredFor(p.get(), 103).size());
    // Again: 2 is used less recently than 4 and makes room for 5's.
    retired = FreedClient();
    StreamId s5 = 0;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 5, p, &s5, &retired));
    EXPECT_TRUE(retired.streams.empty());
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 5, Trap(101), &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(s2, retired.streams[0].second);
    EXPECT_TRUE(table.RegisteredFor(p.get(), 102).empty());

    // A handle used again for another printer starts without registrations
    // (and frees the one it had).
    retired = FreedClient();
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 4, q, &again, &retired));
    EXPECT_NE(s4, again);
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(s4, retired.streams[0].second);
    EXPECT_TRUE(table.RegisteredFor(p.get(), 103).empty());
    EXPECT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 4, Trap(103), &retired));
    TrapInterest interest = table.InterestIn(q.get());
    EXPECT_TRUE(interest.jobEvents);
    EXPECT_FALSE(interest.stateChanges || interest.alerts);

    // When every channel holds a registration, the least recently used of
    // them makes room for a new channel all the same.
    ClientLimits two;
    two.channelsPerClient = 2;
    two.trapRegistrationsPerClient = 2;
    ClientTable full(two, false);
    ASSERT_EQ(InitOutcome::kOk, full.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    StreamId first = 0;
    ASSERT_EQ(ChannelUse::kOk, full.UseChannel("A", 1, p, &first, &retired));
    ASSERT_EQ(ChannelUse::kOk, full.RegisterTrap("A", 1, Trap(101), &retired));
    ASSERT_EQ(ChannelUse::kOk, full.UseChannel("A", 2, p, &again, &retired));
    ASSERT_EQ(ChannelUse::kOk, full.RegisterTrap("A", 2, Trap(101), &retired));
    retired = FreedClient();
    ASSERT_EQ(ChannelUse::kOk, full.UseChannel("A", 3, p, &again, &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(first, retired.streams[0].second);
    ASSERT_EQ(1u, retired.trapPrinters.size());
    ASSERT_EQ(1u, full.RegisteredFor(p.get(), 101).size());
    EXPECT_EQ(2u, full.RegisteredFor(p.get(), 101)[0].handle);

    // Only a channel that holds every registration the client may have is
    // refused another.
    ASSERT_EQ(ChannelUse::kOk, full.RegisterTrap("A", 3, Trap(102), &retired));
    ASSERT_EQ(ChannelUse::kOk, full.RegisterTrap("A", 3, Trap(101), &retired));
    EXPECT_EQ(ChannelUse::kLimit, full.RegisterTrap("A", 3, Trap(103), &retired));
    EXPECT_TRUE(full.FindChannel("A", 3, &v));
    EXPECT_EQ(2u, v.traps.size());
}

TEST(ClientTable, AClientsStateGoesWithItsReleaseItsProcessAndNoOneElses) {
    ClientTable table(ClientLimits(), false);
    FreedClient freed;
    PrinterPtr p = Printer("P");
    FreedClient retired;
    StreamId s = 0;
    // Not initialised: nothing.
    EXPECT_EQ(ChannelUse::kUnknownClient, table.UseChannel("Nobody", 1, p, &s, &retired));

    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("A", ::GetCurrentProcessId()), &freed));
    ASSERT_EQ(InitOutcome::kOk, table.Initialize(Info("B", ::GetCurrentProcessId()), &freed));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 7, p, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 7, Trap(101), &retired));
    StreamId sb = 0;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("B", 7, p, &sb, &retired));
    EXPECT_NE(s, sb) << "the same handle number, another client: another channel";
    EXPECT_EQ(ChannelUse::kUnknownClient, table.RegisterTrap("B", 8, Trap(101), &retired));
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

// A process id that names no process could never be seen to end, so it is
// refused; one that cannot be opened is known to have ended when its
// mailbox is gone (nobody holds the mailbox's named mutex any more).
TEST(ClientTable, ClientsThatCouldNeverBeSeenToEndAreRefusedOrGoWithTheirMailbox) {
    const std::string pid = std::to_string(::GetCurrentProcessId());
    // No process has this id: ids are multiples of four below it.
    const uint32_t noSuchProcess = 0x7FFFFFF1u;
    struct Case {
        uint32_t processId;
        bool withMailbox;
        InitOutcome outcome;
        bool sweptWhileMailboxLives;
    };
    const Case cases[] = {
        {0, true, InitOutcome::kNoProcess, false},
        {0xFFFFFFFFu, true, InitOutcome::kNoProcess, false},
        {noSuchProcess, false, InitOutcome::kOk, true},
        {noSuchProcess, true, InitOutcome::kOk, false},
        {::GetCurrentProcessId(), false, InitOutcome::kOk, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        const std::string receiver = "EndCase" + std::to_string(i) + "_" + pid;
        const std::string mutexName = AddNamePrefix(
            ("Mutex_" + MakeReceiverName(receiver.c_str())).c_str(), NAME_SHARED, KIND_SYNC);
        HANDLE mailbox =
            c.withMailbox ? ::CreateMutexA(nullptr, FALSE, mutexName.c_str()) : nullptr;
        ClientTable table(ClientLimits(), false);
        FreedClient freed;
        ClientInfo info = Info("", c.processId);
        info.receiver = receiver;
        EXPECT_EQ(c.outcome, table.Initialize(info, &freed));
        if (c.outcome == InitOutcome::kOk) {
            EXPECT_EQ(c.sweptWhileMailboxLives ? 1u : 0u, table.SweepEndedProcesses().size());
            EXPECT_EQ(!c.sweptWhileMailboxLives, table.IsLive(receiver));
        } else {
            EXPECT_FALSE(table.IsLive(receiver));
            EXPECT_TRUE(table.LiveClients().empty());
        }
        if (mailbox != nullptr) ::CloseHandle(mailbox);
        // Its mailbox gone: a client whose process could not be opened goes.
        if (c.outcome == InitOutcome::kOk && c.processId == noSuchProcess) {
            table.SweepEndedProcesses();
            EXPECT_FALSE(table.IsLive(receiver));
        }
    }
}

// Fills the decoded wishes and the encoded settings from the same values, so both forms of the
// registration agree.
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
    FreedClient retired;
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 1, p, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 2, q, &s, &retired));
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("B", 1, p, &s, &retired));
    EXPECT_FALSE(table.InterestIn(p.get()).Any());

    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Wanting(101, 800, 0, 0), &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 1, Wanting(102, 0, 0x08, 2), &retired));
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("B", 1, Wanting(102, 300, 0x20, 3), &retired));
    // Another printer's registration counts only there.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("A", 2, Wanting(102, 50, 0, 0), &retired));
    TrapInterest i = table.InterestIn(p.get());
    EXPECT_TRUE(i.stateChanges);
    EXPECT_TRUE(i.alerts);
    EXPECT_FALSE(i.jobEvents);
    EXPECT_EQ(300u, i.pollIntervalMs);  // 0 is "the default", not the shortest
    EXPECT_EQ(0x28u, i.alertReasonMask);
    EXPECT_EQ(2u, i.alertMinSeverity);
    // One registration for every alert widens the filter to all.
    ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap("B", 1, Wanting(102, 300, 0, 1), &retired));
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
        FreedClient retired;
        std::vector<std::pair<PrinterPtr, StreamId>> ended;
        ASSERT_EQ(ChannelUse::kOk, table.BeginSend(owner, 1, printer, &first, &retired, &ended));
        if (c.other != Other::kSending) table.EndSend(owner, 1, first);
        if (c.other == Other::kRegistered) {
            ASSERT_EQ(ChannelUse::kOk, table.RegisterTrap(owner, 1, Trap(101), &retired));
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
        EXPECT_TRUE(retired.streams.empty());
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
    FreedClient retired;
    std::vector<std::pair<PrinterPtr, StreamId>> ended;
    ASSERT_EQ(ChannelUse::kOk, table.BeginSend("A", 5, p, &queued, &retired, &ended));
    // The handle used for another printer, and a new channel making room:
    // both retire the channel whose send has not reached its printer yet.
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 5, q, &other, &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_EQ(queued, retired.streams[0].second);
    EXPECT_FALSE(table.OwnsStream("A", 5, queued));
    EXPECT_TRUE(table.OwnsStream("A", 5, other));
    retired = FreedClient();
    ASSERT_EQ(ChannelUse::kOk, table.UseChannel("A", 6, p, &queued, &retired));
    ASSERT_EQ(1u, retired.streams.size());
    EXPECT_FALSE(table.OwnsStream("A", 5, other));
    table.EndSend("A", 5, other);  // of a channel that is gone: nothing happens
    EXPECT_TRUE(table.OwnsStream("A", 6, queued));
}

TEST(ClientTable, TheNumberOfClientsIsBounded) {
    ClientLimits limits;
    limits.clients = 2;
    ClientTable table(limits, false);
    FreedClient freed;
    const uint32_t pid = ::GetCurrentProcessId();
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("A", pid), &freed));
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("B", pid), &freed));
    EXPECT_EQ(InitOutcome::kFull, table.Initialize(Info("C", pid), &freed));
    ASSERT_TRUE(table.Release("A", &freed));
    EXPECT_EQ(InitOutcome::kOk, table.Initialize(Info("C", pid), &freed));
}

}  // namespace
}  // namespace zirovu::core
