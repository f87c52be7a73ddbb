// A receiver whose segment is left to the core service: the receive thread
// attaches once the segment exists, and a receiver still attaching stops at
// once. Uses the mailbox's service-mode seam, which acts in this process
// only, so nothing else in the prefix sees a service-mode core service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CComEndpoint.h"
#include "CMailbox.h"
#include "CReceiver.h"
#include "SvcCheck.h"
#include "TransportTestUtil.h"

namespace zirovu {
namespace {

using test::Bytes;
using test::CallbackLog;
using test::UniqueName;

class TestEndpoint : public CComEndpoint {
  public:
    CReceiver* Receiver() { return m_receiver.get(); }
};

struct ServiceModeForThisTest {
    ServiceModeForThisTest() { CMailbox::SetServiceModeForTesting(1); }
    ~ServiceModeForThisTest() { CMailbox::SetServiceModeForTesting(-1); }
};

TEST(ServiceModeReceiver, AttachesWhenTheCoreServiceMakesTheSegment) {
    const std::string me = UniqueName("SmMe"), base = MakeReceiverName(me.c_str());
    TestEndpoint endpoint;
    CallbackLog log(&endpoint);
    {
        ServiceModeForThisTest serviceMode;
        ASSERT_EQ(
            endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, &CallbackLog::Callback, &log),
            0);
    }
    TestEndpoint sender;
    CallbackLog sent(&sender);
    ASSERT_EQ(sender.CreateEndpoint(UniqueName("SmSender").c_str(), 1024, NAME_SHARED,
                                    &CallbackLog::Callback, &sent),
              0);
    std::vector<uint8_t> data = Bytes(16, 4);
    ASSERT_EQ(sender.Send(1, 1, me.c_str(), data.data(), 16), 0);
    ASSERT_TRUE(sent.WaitFor(HANDLER_SENT, 1));
    EXPECT_EQ(sent.Of(HANDLER_SENT)[0].status, DELIVERY_CANNOT_OPEN);
    EXPECT_FALSE(endpoint.Receiver()->IsAttached());

    // The core service's part: the segment with its size, head and tail 0.
    const uint32_t total = 4000;
    ScopedHandle mapping(
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, total,
                             (GetNamePrefix(NAME_SHARED, KIND_MEMORY) + base).c_str()));
    ASSERT_TRUE(mapping.IsValid());
    ScopedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_TRUE(view.IsValid());
    std::memcpy(view.Get(), &total, 4);

    ASSERT_TRUE(test::WaitUntil([&] { return endpoint.Receiver()->IsAttached(); }));
    ASSERT_EQ(sender.Send(1, 2, me.c_str(), data.data(), 16), 0);
    ASSERT_TRUE(log.WaitFor(HANDLER_RECEIVED, 1));
    EXPECT_EQ(log.Of(HANDLER_RECEIVED)[0].id, 2u);
    EXPECT_EQ(log.Of(HANDLER_RECEIVED)[0].data, data);
    EXPECT_EQ(sent.Of(HANDLER_SENT)[1].status, DELIVERY_OK);
}

TEST(ServiceModeReceiver, StopsAtOnceWhileStillAttaching) {
    ServiceModeForThisTest serviceMode;
    test::TraceCapture trace;
    TestEndpoint endpoint;
    const std::string me = UniqueName("SmNever");
    ASSERT_EQ(endpoint.CreateEndpoint(me.c_str(), 1024, NAME_SHARED, nullptr, nullptr), 0);
    ASSERT_TRUE(test::WaitForTransportTrace(
        trace, "in CReceiver " + MakeReceiverName(me.c_str()) + ": waiting for the segment"));
    // The segment never comes; closing must not wait for it.
    endpoint.CloseEndpoint();
    EXPECT_EQ(endpoint.Receiver(), nullptr);
    EXPECT_EQ(ReceiverExists(me.c_str()), 0);
}

}  // namespace
}  // namespace zirovu
