// The own mailbox's size from the machine's "ReceiverSize" setting. Changes
// the registry of the whole prefix: registered with the "machine" lock.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "CRegistryKey.h"
#include "RegistryFixture.h"
#include "SvcCheck.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::RegistrySettings;

// Sets up the registry for each case, creates an endpoint and reads the resulting size back by
// opening its mailbox from outside. Each case has its own settings object and receiver name, so no
// mailbox is shared between cases.
TEST(ReceiverSizeSetting, CapacityComesFromTheRegistryUnlessGiven) {
    struct Case {
        const char* name;
        std::function<void(RegistrySettings&)> set;
        // Only -1 asks the registry; a missing, zero or negative value there (0xFFFFFFFB reads as
        // -5) gives 8192. Any other size leaves the registry out, and 0 and -7 become 1024.
        int32_t size;
        uint32_t capacity;
    } cases[] = {
        {"no settings key", [](RegistrySettings& r) { r.DeleteKey(kSettingsKey); }, -1, 8192},
        {"no value", [](RegistrySettings& r) { r.DeleteValue(kSettingsKey, "ReceiverSize"); }, -1,
         8192},
        {"zero", [](RegistrySettings& r) { r.SetDword(kSettingsKey, "ReceiverSize", 0); }, -1,
         8192},
        {"negative",
         [](RegistrySettings& r) { r.SetDword(kSettingsKey, "ReceiverSize", 0xFFFFFFFBu); }, -1,
         8192},
        {"set", [](RegistrySettings& r) { r.SetDword(kSettingsKey, "ReceiverSize", 3000); }, -1,
         3000},
        {"explicit size wins",
         [](RegistrySettings& r) { r.SetDword(kSettingsKey, "ReceiverSize", 3000); }, 5000, 5000},
        {"explicit zero", [](RegistrySettings&) {}, 0, 1024},
        {"explicit negative", [](RegistrySettings&) {}, -7, 1024},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrySettings registry;
        c.set(registry);
        const std::string name = test::UniqueName("MsSize" + std::to_string(index++) + "_");
        CComEndpoint endpoint;
        ASSERT_EQ(endpoint.CreateEndpoint(name.c_str(), c.size, NAME_SHARED, nullptr, nullptr), 0);
        CMailbox probe;
        ASSERT_EQ(probe.Open(MakeReceiverName(name.c_str()).c_str(), NAME_SHARED), MAILBOX_OK);
        // The capacity counts packet data only. The segment adds 44 for the transport header and
        // 20 for the mailbox's own, so 3000 gives 3064.
        EXPECT_EQ(probe.Total(), c.capacity + 44 + 20);
    }
}

}  // namespace
}  // namespace zirovu
