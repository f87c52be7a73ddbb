// The protection of what the library shares with other processes, through
// zIROVU.dll: the access list of its own mailbox (mutex, event, segment) and
// of the shared security attributes names the local system account and the
// authenticated users and nobody else; caller text and the core service's
// text with format directives in them are only ever printed as they are;
// names and data of any length are refused cleanly.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <set>
#include <string>
#include <vector>

#include "CMailbox.h"
#include "LibraryThroughDll.h"
#include "ReliabilityTestUtil.h"
#include "SvcCheck.h"
#include "include/zIROVU.h"

#ifndef EVENT_QUERY_STATE
// Fallback for Windows headers that lack this constant; kEventMapping below needs it for the read
// right.
#define EVENT_QUERY_STATE 0x0001
#endif

namespace zirovu::test {
namespace {

// One entry of an access list in a form that can be compared. Only an allow entry gets its sid and
// mask filled in; any other type keeps an empty sid and a zero mask, so it still counts as an
// entry and fails the checks on type and mask.
struct Grant {
    BYTE type;
    std::string sid;
    ACCESS_MASK mask;
};

// The entries of an access list, generic rights mapped through `mapping`.
std::vector<Grant> GrantsOf(const ACL* dacl, GENERIC_MAPPING mapping) {
    std::vector<Grant> grants;
    // A null list gives an empty result here, although to Windows a null list means full access
    // for everybody and an empty one means access for nobody. Callers therefore have to test for
    // null before they read anything into the result.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(const_cast<ACL*>(dacl), i, reinterpret_cast<void**>(&header))) continue;
        Grant g{header->AceType, "", 0};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            char* text = nullptr;
            // The SID starts in place at SidStart and runs on past the declared struct. The text
            // is allocated by the system and has to go back through LocalFree. If the conversion
            // fails, sid stays empty and the comparison of the SID sets fails.
            if (::ConvertSidToStringSidA(reinterpret_cast<PSID>(&ace->SidStart), &text)) {
                g.sid = text;
                ::LocalFree(text);
            }
            // An entry may hold generic bits or the rights of the object type. Mapping turns
            // GENERIC_ALL into the type's full mask and leaves specific bits alone, so both
            // spellings compare equal to `all`.
            g.mask = ace->Mask;
            ::MapGenericMask(&g.mask, &mapping);
        }
        grants.push_back(g);
    }
    return grants;
}

// The ASSERT macros return from this helper only, not from the test that called it, so the
// callers' clean-up after the call still runs.
void ExpectSystemAndAuthenticatedUsersOnly(const ACL* dacl, GENERIC_MAPPING mapping,
                                           ACCESS_MASK all) {
    ASSERT_NE(dacl, nullptr) << "no access list: everybody may open the object";
    std::vector<Grant> grants = GrantsOf(dacl, mapping);
    // The count is checked as well as the set below: a third entry that repeats one of the two
    // SIDs would vanish in the set, and two entries for the same SID would pass the count but
    // leave the set one short.
    ASSERT_EQ(2u, grants.size());
    std::set<std::string> sids;
    for (const Grant& g : grants) {
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, g.type);
        EXPECT_EQ(all, g.mask) << g.sid;
        sids.insert(g.sid);
    }
    EXPECT_EQ((std::set<std::string>{"S-1-5-18", "S-1-5-11"}), sids);
}

// Reads the access list of an open kernel object and checks it.
void ExpectObjectProtected(HANDLE object, GENERIC_MAPPING mapping, ACCESS_MASK all) {
    // Catches an object that could not be opened, for example because its name differs from the
    // one the library created. The handle needs READ_CONTROL for the query below.
    ASSERT_NE(object, nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              ::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &sd));
    // The list points into the descriptor sd, so it must be checked before sd is freed and is
    // never freed by itself.
    ExpectSystemAndAuthenticatedUsersOnly(dacl, mapping, all);
    ::LocalFree(sd);
}

// The fields stand in the order read, write, execute, all. The last one is what GENERIC_ALL
// becomes, and it has to match the `all` mask that the test passes along with the mapping.
const GENERIC_MAPPING kMutexMapping = {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE,
                                       STANDARD_RIGHTS_WRITE, STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE,
                                       MUTEX_ALL_ACCESS};
const GENERIC_MAPPING kEventMapping = {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
                                       STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                                       STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
const GENERIC_MAPPING kSectionMapping = {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                                         STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
                                         STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE,
                                         SECTION_ALL_ACCESS};

// A printer whose every name and text is made of format directives.
constexpr char kHostileConfig[] = R"json({
  "printers": [
    {
      "name": "VARNO LaserPro 5200",
      "port": "LPT1:",
      "provider": "ProvParallel",
      "providerPrinter": "LPT1:",
      "deviceId": "MFG:VARNO;CMD:PJL,PCLXL,PCL,POSTSCRIPT;MDL:LaserPro 5200;CLS:PRINTER;DES:VARNO LaserPro 5200 PS;",
      "channels": [ { "chan": 2, "mode": 7, "status": "10000000" } ],
      "send": "echo"
    },
    {
      "name": "Evil %s%n printer",
      "port": "EVIL%n%s",
      "provider": "Prov%n%s%x",
      "providerPrinter": "%s%n%p%s%n",
      "deviceId": "MFG:%n%n%s%s;MDL:%x%x%x;",
      "channels": [ { "chan": 2, "mode": 7, "status": "256e2573" } ],
      "send": "echo",
      "traps": [ { "type": 101, "dataText": "%s%n%s%n", "text": "%n%n%n" } ]
    }
  ]
})json";

class Security : public LibraryThroughDll {
  protected:
    Security() : LibraryThroughDll(kHostileConfig) {}
};

TEST_F(Security, OwnMailboxObjectsGrantSystemAndAuthenticatedUsersOnly) {
    // All three objects share this base name and differ only in what stands before it: the sync
    // prefix with "Mutex_" or "Event_", or the memory prefix alone.
    const std::string base = MakeReceiverName(OwnReceiver().c_str());
    const std::string sync = GetNamePrefix(NAME_SHARED, KIND_SYNC);
    const std::string memory = GetNamePrefix(NAME_SHARED, KIND_MEMORY);
    {
        SCOPED_TRACE("mutex");
        HANDLE h = ::OpenMutexA(READ_CONTROL, FALSE, (sync + "Mutex_" + base).c_str());
        ExpectObjectProtected(h, kMutexMapping, MUTEX_ALL_ACCESS);
        // Still reached with a null handle, because the failed ASSERT inside the helper does not
        // end this test.
        if (h != nullptr) ::CloseHandle(h);
    }
    {
        SCOPED_TRACE("event");
        HANDLE h = ::OpenEventA(READ_CONTROL, FALSE, (sync + "Event_" + base).c_str());
        ExpectObjectProtected(h, kEventMapping, EVENT_ALL_ACCESS);
        if (h != nullptr) ::CloseHandle(h);
    }
    {
        SCOPED_TRACE("segment");
        HANDLE h = ::OpenFileMappingA(READ_CONTROL, FALSE, (memory + base).c_str());
        ExpectObjectProtected(h, kSectionMapping, SECTION_ALL_ACCESS);
        if (h != nullptr) ::CloseHandle(h);
    }
    {
        SCOPED_TRACE("the shared security attributes themselves");
        SharedSecurityAttributes sa;
        ASSERT_NE(sa.Get(), nullptr);
        EXPECT_FALSE(sa.Get()->bInheritHandle);
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        // The list stays part of the descriptor and is not freed here. If the descriptor has none,
        // dacl stays null and the helper reports it.
        ASSERT_TRUE(::GetSecurityDescriptorDacl(sa.Get()->lpSecurityDescriptor, &present, &dacl,
                                                &defaulted));
        EXPECT_TRUE(present);
        // The attributes belong to no object type yet, so generic rights in them need some mapping
        // to be compared; the mutex's serves here.
        ExpectSystemAndAuthenticatedUsersOnly(dacl, kMutexMapping, MUTEX_ALL_ACCESS);
    }
}

TEST_F(Security, FormatDirectivesInCallerTextArePrintedAsTheyAre) {
    // Used as a format, this would make %s and %x read arguments that were never passed and %n
    // write through one. The trace would then differ from the name, or the process would crash.
    const std::string name = "%s%n%s%n%s%n%x%p";
    struct Case {
        unsigned long nameType;
        const char* what;
    } types[] = {{QXNAME_PORT, "port"}, {QXNAME_PRINTER, "Windows printer"}, {QXNAME_IPX, "IPX"}};
    for (const Case& t : types) {
        SCOPED_TRACE(t.what);
        watchdog_.Step(std::string("format directives, ") + t.what);
        TraceCapture trace;
        unsigned char id[64];
        int length = sizeof(id);
        // EXPECT_GT(0, x) asks for a negative result: no printer has this name, so each of the
        // three calls must fail, yet still trace the name in full.
        EXPECT_GT(0, VQXGetDeviceID(t.nameType, name.c_str(), id, &length));
        QXCHANNELINFO list[8];
        length = sizeof(list);
        EXPECT_GT(0, VQXGetAvailableChannel(t.nameType, name.c_str(), list, &length));
        EXPECT_GT(0, VQXOpenChannel(t.nameType, name.c_str(), 2));
        const std::string type = std::to_string(t.nameType);
        EXPECT_TRUE(trace.Contains("BEGIN VQXGetDeviceID( type=" + type + ", pname=" + name));
        EXPECT_TRUE(
            trace.Contains("BEGIN VQXGetAvailableChannel( type=" + type + ", pname=" + name));
        EXPECT_TRUE(trace.Contains("BEGIN VQXOpenChannel( type=" + type + ", pname=" + name +
                                   ", channel=00000002 )"));
    }
    ExpectLibraryWorks("after the format directives");
}

TEST_F(Security, FormatDirectivesInTheCoreServicesTextArePrintedAsTheyAre) {
    TraceCapture trace;
    unsigned char id[512];
    int length = sizeof(id);
    ASSERT_EQ(0, VQXGetDeviceID(QXNAME_PORT, "EVIL%n%s", id, &length));
    EXPECT_EQ("MFG:%n%n%s%s;MDL:%x%x%x;",
              std::string(reinterpret_cast<char*>(id), static_cast<size_t>(length)));
    // The provider comes first and its printer name in brackets, both straight from the
    // configuration: "Prov%n%s%x" and "%s%n%p%s%n".
    EXPECT_TRUE(trace.Contains("in RUVazav resolved = Prov%n%s%x(%s%n%p%s%n)"));

    const int handle = VQXOpenChannel(QXNAME_PORT, "EVIL%n%s", 2);
    ASSERT_GT(handle, 0);
    const std::vector<uint8_t> data = {'%', 's', '%', 'n', '%', 's', '%', 'n'};
    EXPECT_EQ(8, VQXSend(handle, data.data(), 8));
    EXPECT_EQ(data, ReceiveOne(handle));
    unsigned char status[16];
    length = sizeof(status);
    ASSERT_EQ(4, VQXGetStatus(handle, status, &length));
    // The configured status "256e2573" is hex for the bytes 25 6e 25 73, which read as the text
    // "%n%s".
    EXPECT_EQ("%n%s", std::string(reinterpret_cast<char*>(status), 4));
    unsigned char settings[QXTRAPPORT_SETTINGS_SIZE] = {};
    ASSERT_EQ(0, VQXSetTrapPort(handle, 101, settings));
    ASSERT_TRUE(sim_.RaiseTrap(handle, 101, {'%', 'n', '%', 's'}));
    unsigned char trapData[16];
    // The trap arrives on its own time, so the call is repeated until it returns the 4 bytes
    // raised. The length is set anew for each try because the call may overwrite it.
    ASSERT_TRUE(WaitFor([&] {
        length = sizeof(trapData);
        return VQXGetTrapData(handle, 101, trapData, &length) == 4;
    }));
    EXPECT_EQ("%n%s", std::string(reinterpret_cast<char*>(trapData), 4));
    EXPECT_EQ(0, VQXCloseChannel(handle));
    ExpectLibraryWorks("after the printer with format directives");
}

TEST_F(Security, NamesAndDataOfAnyLengthAreRefusedCleanly) {
    // Opened before the long names are tried, so that the send and the close further down also
    // show that an existing channel survives the refusals.
    const int handle = OpenLaser();
    ASSERT_GT(handle, 0);
    struct Case {
        const char* what;
        size_t size;
    } sizes[] = {{"a name of 300 characters", 300},
                 {"a name longer than the resolver's mailbox", 70000},
                 {"a name of a megabyte", 1 << 20}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.what);
        watchdog_.Step(c.what);
        const std::string name(c.size, 'N');
        unsigned char id[64];
        int length = sizeof(id);
        for (unsigned long type : {QXNAME_PORT, QXNAME_IPX}) {
            DWORD start = ::GetTickCount();
            EXPECT_GT(0, VQXGetDeviceID(type, name.c_str(), id, &length));
            QXCHANNELINFO list[8];
            length = sizeof(list);
            EXPECT_GT(0, VQXGetAvailableChannel(type, name.c_str(), list, &length));
            EXPECT_GT(0, VQXOpenChannel(type, name.c_str(), 2));
            // One limit for the three calls together, each allowed the request time-out plus 1500
            // ms. The unsigned subtraction stays right even when the tick count wraps to zero in
            // between.
            EXPECT_LT(::GetTickCount() - start, 3 * (RequestTimeout() + 1500));
        }
    }
    {
        SCOPED_TRACE("data larger than the provider's mailbox");
        std::vector<unsigned char> data(200000, 0x5A);
        DWORD start = ::GetTickCount();
        EXPECT_EQ(QXER_COMMUNICATION, VQXSend(handle, data.data(), static_cast<int>(data.size())));
        EXPECT_LT(::GetTickCount() - start, 1000u) << "refused by the first try, not by time-out";
    }
    EXPECT_EQ(0, VQXCloseChannel(handle));
    ExpectLibraryWorks("after the long names");
}

}  // namespace
}  // namespace zirovu::test
