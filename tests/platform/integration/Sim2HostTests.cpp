/*
 * Looks up three C entry points by name in the running program and uses them to turn a port name
 * into an endpoint handle, then into a connection. The connection is proved to work by a round
 * trip to a listener in the same process, whose peers answer each event that allows a reply.
 * Handles returned as raw pointers are released by the test, in step with the objects taken from
 * them.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "vnp/mach/Port.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Handle.h"
#include "vnp/xpc/Sim2Host.h"

namespace {

using namespace vnp::xpc;

// Searches the program itself and the libraries loaded with it; gives null when the name is not
// exported. Closing the handle leaves the symbol valid, since the main program is not unloaded.
template <typename F>
F lookUp(const char* name) {
  void* self = ::dlopen(nullptr, RTLD_NOW);
  void* symbol = self ? ::dlsym(self, name) : nullptr;
  if (self) ::dlclose(self);
  return reinterpret_cast<F>(symbol);
}

TEST(Sim2HostTests, APortNameBecomesAWorkingConnection) {
  auto createEndpoint = lookUp<sim2host::CreateEndpoint>(sim2host::kCreateEndpointSymbol);
  auto createConnection = lookUp<sim2host::CreateConnection>(sim2host::kCreateConnectionSymbol);
  auto enable = lookUp<sim2host::EnableSim2Host>(sim2host::kEnableSim2HostSymbol);
  ASSERT_TRUE(createEndpoint && createConnection && enable);

  vnp::dispatch::Queue queue("test.sim2host");
  auto peers = std::make_shared<std::vector<std::shared_ptr<Connection>>>();
  auto listener = Listener::create("vnsim-test/" + std::to_string(::getpid()) + "/sim2host", queue,
                                   [peers](std::shared_ptr<Connection> peer) {
                                     peers->push_back(peer);
                                     // The peer keeps this handler, so a strong reference inside
                                     // it would form a cycle and the peer would never be freed.
                                     std::weak_ptr<Connection> weak = peer;
                                     peer->setEventHandler([weak](const ObjectRef& event) {
                                       auto reply = Dictionary::createReply(event);
                                       if (auto p = weak.lock(); p && reply) p->send(reply);
                                     });
                                     peer->resume();
                                   });

  EXPECT_EQ(createEndpoint(0x7fffffff, 0, 0), nullptr);  // a name this process does not hold
  EXPECT_EQ(createConnection(nullptr), nullptr);

  void* endpoint = createEndpoint(vnp::mach::nameForAddress(listener->address()), 0, 0);
  ASSERT_NE(as<Endpoint>(objectOfHandle(endpoint)), nullptr);
  void* number = retainedHandle(Int64::create(1));
  EXPECT_EQ(createConnection(number), nullptr);  // not an endpoint
  releaseHandle(number);
  void* handle = createConnection(endpoint);
  releaseHandle(endpoint);
  auto connection = as<Connection>(objectOfHandle(handle));
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(connection->isSim2HostEnabled());
  enable(handle);
  EXPECT_TRUE(connection->isSim2HostEnabled());
  // The connection is used from here on through the shared reference taken above, not through the
  // handle.
  releaseHandle(handle);

  std::promise<ObjectRef> replied;
  connection->setEventHandler([](const ObjectRef&) {});
  connection->resume();
  connection->sendWithReply(Dictionary::create(), [&replied](const ObjectRef& reply) { replied.set_value(reply); });
  auto answer = replied.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(answer.get()->type(), Type::Dictionary);
  connection->cancel();
  listener->cancel();
  // The listener's handler fills peers on this queue, so they are cleared there too rather than
  // from the test's thread.
  queue.sync([peers] { peers->clear(); });
}

}  // namespace
