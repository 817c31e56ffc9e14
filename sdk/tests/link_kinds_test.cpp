// The link kinds and the factory that picks one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/globalcontrol/GlobalCtrl.h"
#include "base/protocol/CommandLink.h"
#include "base/protocol/LinkKinds.h"
#include "link_support.h"

using namespace linktest;

// ------------------------------------------------------------------ factory

TEST_F(LinkTest, LinkObjectOpensOnceAndFactoryChecksItsInput) {
    const __HEADER_COND head{LINK_MODE_TCP, 0x20C04};
    ICommandInterface* link = CreateCommandInstance(&head);
    ASSERT_NE(link, nullptr);
    __CONNECT_COND c = Cond(m_dev.port, 0x20C04);
    ASSERT_EQ(link->OpenConnection(&c).code(), 0u);
    EXPECT_EQ(link->OpenConnection(&c).code(), 12u);
    EXPECT_EQ(link->CloseConnection().code(), 0u);
    EXPECT_EQ(DestroyCommandInstance(link).code(), 0u);
    // An RTSP mode for a command that RTSP does not carry gives a private
    // link, which refuses the mode.
    const __HEADER_COND notRtsp{5, 0x111020};
    ICommandInterface* r = CreateCommandInstance(&notRtsp);
    ASSERT_NE(r, nullptr);
    __CONNECT_COND rc = Cond(m_dev.port, 0x111020);
    rc.dwLinkMode = 5;
    EXPECT_EQ(r->OpenConnection(&rc).code(), 17u);
    EXPECT_EQ(DestroyCommandInstance(r).code(), 0u);
    EXPECT_EQ(CreateCommandInstance(nullptr), nullptr);
    EXPECT_FALSE(DestroyCommandInstance(nullptr).ok());
    // A failed open leaves no long link behind.
    __CONNECT_COND refused = Cond(1, 0x111020);  // nothing listens on port 1
    int id = 77;
    EXPECT_EQ(OpenCommandConnection(&refused, &Sink::Callback, nullptr, &id).code(), 7u);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(GetLongLinkCount(), 0);
    EXPECT_EQ(OpenCommandConnection(nullptr, nullptr, nullptr, &id).code(), 17u);
}
