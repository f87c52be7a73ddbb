// The security attributes given to the named objects shared with the core
// service: read back from a real object, the access list holds exactly the
// local system account and the authenticated users, each with full access.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KernelObjects.h"
#include "SvcCheck.h"

#ifndef EVENT_QUERY_STATE
// Defined here only when the Windows headers have not done so; the event test needs it for its
// read mapping.
#define EVENT_QUERY_STATE 0x0001
#endif

namespace {

using namespace zirovu;

struct Grant {
    std::string sid;
    ACCESS_MASK mask;
    BYTE type;
    bool operator<(const Grant& o) const { return sid < o.sid; }
};

// The access list of a kernel object, one entry per ACE, with generic
// rights mapped through the object's mapping.
std::vector<Grant> DaclOf(HANDLE object, const GENERIC_MAPPING& mapping) {
    // GetSecurityInfo returns one allocation, the descriptor, and dacl points into it. The list
    // must therefore be read before sd is freed, and dacl itself is not freed.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<Grant> grants;
    DWORD rc = ::GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, &dacl, nullptr, &sd);
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
    // EXPECT only records a failure, and ASSERT cannot be used in a function that returns a value,
    // so the early return is written out.
    if (rc != ERROR_SUCCESS) return grants;
    // A null list grants everybody access, unlike an empty list, which grants nobody any. The loop
    // tests for null again because this check does not stop the function.
    EXPECT_NE(dacl, nullptr) << "no access list: everybody may open the object";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
        // An entry of another type is kept with an empty SID and a zero mask. It still counts, so
        // the caller's checks of number and type fail on it instead of passing it over.
        Grant g{"", 0, header->AceType};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            char* text = nullptr;
            // The SID begins at SidStart and runs on past the end of the declared structure, hence
            // the cast of its address. The text is allocated by the call, so it is copied into the
            // grant before being released.
            if (::ConvertSidToStringSidA(reinterpret_cast<PSID>(&ace->SidStart), &text)) {
                g.sid = text;
                ::LocalFree(text);
            }
            // An entry may hold generic bits such as GENERIC_ALL. Mapping turns them into the
            // object's specific rights, so that the result can be compared with a mask like
            // MUTEX_ALL_ACCESS.
            g.mask = ace->Mask;
            ::MapGenericMask(&g.mask, const_cast<GENERIC_MAPPING*>(&mapping));
        }
        grants.push_back(g);
    }
    ::LocalFree(sd);
    return grants;
}

// Count and set are both needed. Two entries for the same account would pass the count of two but
// leave one SID in the set; a third entry repeating an account would pass the set but not the
// count.
void ExpectSystemAndAuthenticatedUsersOnly(const std::vector<Grant>& grants, ACCESS_MASK all) {
    ASSERT_EQ(grants.size(), 2u);
    std::set<std::string> sids;
    for (const auto& g : grants) {
        EXPECT_EQ(g.type, ACCESS_ALLOWED_ACE_TYPE) << g.sid;
        EXPECT_EQ(g.mask, all) << g.sid << " has not exactly full access";
        sids.insert(g.sid);
    }
    EXPECT_EQ(sids, (std::set<std::string>{"S-1-5-18", "S-1-5-11"}));
}

// The process ID keeps test processes running at the same time from meeting in one object. For
// process 1234, "sa-mutex" becomes "Local\zirovu-test-sa-mutex-1234".
std::string UniqueName(const char* what) {
    return std::string("Local\\zirovu-test-") + what + "-" +
           std::to_string(::GetCurrentProcessId());
}

TEST(SharedSecurityAttributes, RecordIsFilledAndNotInheritable) {
    SharedSecurityAttributes sa;
    ASSERT_NE(sa.Get(), nullptr);
    EXPECT_EQ(sa.Get()->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_EQ(sa.Get()->bInheritHandle, FALSE);
    EXPECT_NE(sa.Get()->lpSecurityDescriptor, nullptr);
    EXPECT_TRUE(::IsValidSecurityDescriptor(sa.Get()->lpSecurityDescriptor));
}

TEST(SharedSecurityAttributes, MutexMadeWithItGrantsSystemAndAuthenticatedUsersOnly) {
    SharedSecurityAttributes sa;
    const std::string name = UniqueName("sa-mutex");
    CKernelMutex mutex;
    ASSERT_EQ(mutex.Create(sa.Get(), false, name.c_str()), OBJECT_OK);
    // The fields stand in the order read, write, execute, all. The last one is what GENERIC_ALL
    // turns into, so it has to equal the mask expected below.
    GENERIC_MAPPING mapping = {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
                               STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};
    ExpectSystemAndAuthenticatedUsersOnly(DaclOf(mutex.Handle(), mapping), MUTEX_ALL_ACCESS);

    // This process's user is an authenticated one: full access by name.
    CKernelMutex opened;
    // The first mutex object is still alive here, and it must be: a named kernel object disappears
    // with its last handle.
    EXPECT_EQ(opened.Open(name.c_str()), OBJECT_OK);
}

TEST(SharedSecurityAttributes, EventMadeWithItGrantsSystemAndAuthenticatedUsersOnly) {
    SharedSecurityAttributes sa;
    CKernelEvent event;
    // The temporary name lives until the end of the full expression, so its c_str() stays valid
    // throughout the call.
    ASSERT_EQ(event.Create(sa.Get(), true, false, UniqueName("sa-event").c_str()), OBJECT_OK);
    GENERIC_MAPPING mapping = {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE,
                               STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                               STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
    ExpectSystemAndAuthenticatedUsersOnly(DaclOf(event.Handle(), mapping), EVENT_ALL_ACCESS);
}

}  // namespace
