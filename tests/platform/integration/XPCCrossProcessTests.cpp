/*
 * Runs a request, a passed descriptor and a peer's death across two real processes made from one
 * binary. The test spawns its own executable with an extra environment variable; a static
 * initializer finds it there, serves requests and never returns, so the child runs no tests. In an
 * ordinary run the initializer returns false at once. A byte through a pipe tells the parent that
 * the listener exists before it connects.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "vnp/xpc/Connection.h"

extern char** environ;

namespace {

using namespace vnp::xpc;

constexpr const char* kServeVariable = "VN_TEST_XPC_ECHO_ADDRESS";

// Started again as its own peer, this program serves an echo service at the address, writes one
// byte to descriptor 3 once it listens, and ends when its parent does.
[[maybe_unused]] const bool servingAsPeer = [] {
  const char* address = ::getenv(kServeVariable);
  if (!address) return false;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  vnp::dispatch::Queue queue("test.xpc.peer");
  // The vector keeps accepted connections alive. Their handlers hold only weak references, since a
  // strong one would make a connection own itself through its handler.
  auto peers = std::make_shared<std::vector<std::shared_ptr<Connection>>>();
  auto listener = Listener::create(address, queue, [peers](std::shared_ptr<Connection> peer) {
    peers->push_back(peer);
    std::weak_ptr<Connection> weak = peer;
    peer->setEventHandler([weak](const ObjectRef& event) {
      auto request = as<Dictionary>(event);
      auto reply = Dictionary::createReply(event);
      auto connection = weak.lock();
      if (!request || !reply || !connection) return;
      if (auto fd = as<Fd>(request->value("fd"))) (void)!::write(fd->descriptor(), "from peer", 9);
      reply->set("pid", Int64::create(::getpid()));
      connection->send(reply);
    });
    peer->resume();
  });
  (void)!::write(3, "r", 1);
  for (;;) ::pause();
}();

TEST(XPCCrossProcessTests, RequestsDescriptorsAndPeerDeathCrossProcesses) {
  std::string address = "vnsim-test/" + std::to_string(::getpid()) + "/cross";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate at 3 carries no close-on-exec flag, so the child keeps it across exec while the
  // pipe's original ends close.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::string variable = std::string(kServeVariable) + "=" + address;
  std::vector<char*> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.push_back(variable.data());
  environment.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* arguments[] = {self, nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self, &actions, nullptr, arguments, environment.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte;
  // With the parent's write end closed, a child that dies early gives end of file here, and the
  // assertion fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // listening now
  ::close(ready[0]);

  auto events = std::make_shared<std::promise<ObjectRef>>();
  auto connection = Connection::createFromEndpoint(*Endpoint::create(address));
  connection->setEventHandler([events](const ObjectRef& event) {
    // Other events are dropped because a promise accepts one value only.
    if (event == Error::connectionInvalid()) events->set_value(event);
  });
  connection->resume();

  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  auto request = Dictionary::create();
  request->set("fd", Fd::create(output[1]));
  ::close(output[1]);
  auto replied = std::make_shared<std::promise<ObjectRef>>();
  connection->sendWithReply(request, [replied](const ObjectRef& reply) { replied->set_value(reply); });
  auto reply = replied->get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(as<Dictionary>(reply.get())->getInt64("pid"), child);
  request = nullptr;
  char text[9];
  // The child writes to the descriptor before it sends the reply, so all nine bytes are already in
  // the pipe.
  ASSERT_EQ(::read(output[0], text, sizeof text), 9);
  EXPECT_EQ(std::string(text, 9), "from peer");
  ::close(output[0]);

  ::kill(child, SIGKILL);
  int status;
  ::waitpid(child, &status, 0);
  // The event may fire before this future is taken; the promise keeps its value until then.
  auto invalid = events->get_future();
  ASSERT_EQ(invalid.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(invalid.get(), Error::connectionInvalid());
}

}  // namespace
