// A link stays attached to its UART for as long as the guard Attach() returns is kept, wherever
// the guard is moved; when the guard goes, or the link goes first, the link lets go of the UART
// and every watch and timer made for it or its transport ends, so that the machine and the
// poller may go after it. (Under ASan a guard that outlived its link would touch freed memory.)
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "app/open_link.h"
#include "platform/host/link/link.h"
#include "platform/host/link/tcp_listen_transport.h"
#include "platform/host/poller.h"
#include "platform/pc/machine.h"

namespace {

class AttachmentTest : public ::testing::Test {
 protected:
  AttachmentTest() : poller(machine.clock()) {
    host::LinkResult opened = host::OpenLink(host::TcpListenTransport::Open("", 0), 1);
    EXPECT_EQ(opened.error, "");
    link = std::move(opened.link);
  }

  pc::Machine machine;  // virtual time
  host::Poller poller;
  std::unique_ptr<host::Link> link;
};

TEST_F(AttachmentTest, TheLinkIsAttachedWhileTheGuardIsKeptWhereverItIsMoved) {
  ASSERT_TRUE(link);
  host::Link::Attached kept;
  {
    host::Link::Attached first = link->Attach(machine, 1, poller);
    EXPECT_TRUE(link->attached());
    EXPECT_EQ(poller.watch_count(), 1u);  // the listener
    kept = std::move(first);
  }
  EXPECT_TRUE(link->attached()) << "the guard moved from has nothing to detach";
  EXPECT_EQ(poller.watch_count(), 1u);
  kept = host::Link::Attached();
  EXPECT_FALSE(link->attached());
  EXPECT_EQ(poller.watch_count(), 0u);
}

TEST_F(AttachmentTest, ALinkThatGoesFirstDetachesItselfAndLeavesTheGuardNothingToDo) {
  ASSERT_TRUE(link);
  host::Link::Attached attachment = link->Attach(machine, 1, poller);
  link.reset();
  EXPECT_EQ(poller.watch_count(), 0u);
}

TEST_F(AttachmentTest, APortWithoutAUartLeavesTheLinkUnattached) {
  ASSERT_TRUE(link);
  pc::MachineConfig config;
  config.com[0].model = pc::UartModel::None;
  pc::Machine bare(config);
  host::Poller bare_poller(bare.clock());
  const host::Link::Attached attachment = link->Attach(bare, 1, bare_poller);
  EXPECT_FALSE(link->attached());
  EXPECT_EQ(bare_poller.watch_count(), 0u);
}

}  // namespace
