// A thread role checks the thread that asserts it: its holder passes, any other thread aborts the
// process with a line naming the role. The XPC I/O thread's role knows its queue's thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/xpc/Socket.h"
#include "vnbase/threading/ThreadRole.h"

namespace {

struct RoleHolder {
  std::thread::id thread;
};

bool roleHolderIsCurrent(const void* holder) {
  return static_cast<const RoleHolder*>(holder)->thread == std::this_thread::get_id();
}

class ThreadRoleDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(VN_CHECK_THREAD_ROLES)
    GTEST_SKIP() << "built without role checks";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ThreadRoleDeathTest, PassesOnItsHolderAndAbortsNamingItElsewhere) {
  RoleHolder holder{std::this_thread::get_id()};
  const vnbase::ThreadRole role("the test's worker", &roleHolderIsCurrent, &holder);
  role.assertHeld();

  std::thread([&] { holder.thread = std::this_thread::get_id(); }).join();
  EXPECT_DEATH(role.assertHeld(), "Thread role violated: \"the test's worker\" asserted on thread");
}

TEST_F(ThreadRoleDeathTest, TheXPCIOThreadIsHeldOnlyOnItsQueue) {
  using namespace vnp::xpc::seqpacket;
  bool held = false;
  ioQueue().sync([&] {
    ioThread.assertHeld();
    held = true;
  });
  EXPECT_TRUE(held);
  EXPECT_DEATH(ioThread.assertHeld(), "\"the XPC I/O thread\"");
}

}  // namespace
