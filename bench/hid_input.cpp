// The touch road's own costs, each beside a reference measured in the same run: encoding one
// digitizer message with the XPC encoder against building the same tree by hand, and one
// digitizer-transport touch (normalise, track, encode, write and await it) against sending a prebuilt
// dictionary one-way with a barrier on a channel to the same service (a listener in this process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <future>

#include "VnSimulatorControl/HID/SimulatorDigitizerHIDTransport.h"
#include "vnp/xpc/Connection.h"

namespace {

using namespace vn;
namespace xpc = vnp::xpc;
constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";

template <class T>
Task<void> fulfil(Task<T> task, std::promise<void>* done) {
  co_await std::move(task);
  done->set_value();
}

// Runs a task to its end from the benchmark's thread.
void run(Task<void> task, const Strand& strand) {
  std::promise<void> done;
  auto finished = done.get_future();
  asio::co_spawn(strand.executor(), fulfil(std::move(task), &done), asio::detached);
  finished.wait();
}

IndigoDigitizerEvent touchEvent() { return {{0.3125, 0.352}, std::nullopt, DigitizerEventType::position, 0, 0}; }

xpc::ObjectRef handBuilt(const IndigoDigitizerEvent& event) {
  auto point = xpc::Dictionary::create();
  point->set("x", xpc::Double::create(event.pointOne.x));
  point->set("y", xpc::Double::create(event.pointOne.y));
  auto payload = xpc::Dictionary::create();
  payload->set("pointOne", point);
  payload->set("eventType", xpc::UInt64::create(static_cast<std::uint64_t>(event.eventType)));
  payload->set("edge", xpc::UInt64::create(event.edge));
  payload->set("target", xpc::UInt64::create(event.target));
  auto message = xpc::Dictionary::create();
  message->set("messageType", xpc::String::create("IndigoDigitizerEvent"));
  message->set("isBarrier", xpc::Bool::create(false));
  message->set("featureIdentifier", xpc::String::create(kDigitizer));
  message->set("payload", payload);
  return message;
}

void EncodeByHandReference(benchmark::State& state) {
  const auto event = touchEvent();
  for (auto _ : state) benchmark::DoNotOptimize(handBuilt(event));
}
BENCHMARK(EncodeByHandReference);

void EncodeDigitizerMessage(benchmark::State& state) {
  const DTUHIDMessage<IndigoDigitizerEvent> message{"IndigoDigitizerEvent", false, kDigitizer, touchEvent()};
  for (auto _ : state) benchmark::DoNotOptimize(XPCEncoder().encode(message));
}
BENCHMARK(EncodeDigitizerMessage);

// A service that takes every message and answers none: what the device's digitizer does with
// one-way touches.
struct Service {
  vnp::dispatch::Queue queue{"bench-service"};
  std::string address = "vnsim-bench/" + std::to_string(::getpid()) + "/digitizer";
  std::vector<std::shared_ptr<xpc::Connection>> peers;
  std::shared_ptr<xpc::Listener> listener = xpc::Listener::create(address, queue, [this](auto peer) {
    peers.push_back(peer);
    peer->setEventHandler([](const xpc::ObjectRef&) {});
    peer->resume();
  });

  std::shared_ptr<SimulatorXPCChannel> channel() {
    auto channel = SimulatorXPCChannel::create(xpc::Connection::createFromEndpoint(xpc::Endpoint(address)),
                                               vnp::dispatch::Queue("bench-channel"));
    channel->activate([](const SimulatorXPCEvent&) {});
    return channel;
  }
};

Service& service() {
  static Service* shared = new Service();
  return *shared;
}

Task<void> sendPrebuilt(std::shared_ptr<SimulatorXPCChannel> channel, xpc::ObjectRef message) {
  channel->send(message);
  co_await channel->sendBarrier();
}

void SendPrebuiltWithBarrierReference(benchmark::State& state) {
  auto channel = service().channel();
  const auto message = handBuilt(touchEvent());
  const Strand strand;
  for (auto _ : state) run(sendPrebuilt(channel, message), strand);
  channel->cancel();
}
BENCHMARK(SendPrebuiltWithBarrierReference)->UseRealTime();

void DigitizerTransportSendTouch(benchmark::State& state) {
  auto channel = service().channel();
  auto connection = SimulatorDTUHIDConnection::create(channel, kDigitizer, continuousClock());
  auto transport = SimulatorDigitizerHIDTransport::create(connection, {640, 1136}, 2, ProductFamily::iPhone);
  const Strand strand;
  for (auto _ : state) {
    run(transport->sendTouch(SimulatorHIDDirection::down, 100, 200, SimulatorHIDEdge::none, std::nullopt), strand);
  }
  channel->cancel();
}
BENCHMARK(DigitizerTransportSendTouch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
