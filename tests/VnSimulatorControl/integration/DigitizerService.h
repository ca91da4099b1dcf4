// A DTUHID digitizer service on a socket that takes every message, and a digitizer transport of a
// 640 x 1136 pixel iPhone at scale 2 connected to it: what was sent, and what was flushed, can be
// read from its DTUHID connection, and what was handed on from the logger.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "VnSimulatorControl/HID/SimulatorHIDTransport.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "vnp/xpc/Connection.h"

namespace vn::testing {

struct DigitizerService {
  // Several may live in one test.
  static inline std::atomic<int> made{0};

  vnp::dispatch::Queue queue{"hid-connection-service"};
  std::string address = "vnsim-test/" + std::to_string(::getpid()) + "/hid/" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/" + std::to_string(made++);
  std::vector<std::shared_ptr<vnp::xpc::Connection>> peers;
  std::shared_ptr<vnp::xpc::Listener> listener = vnp::xpc::Listener::create(address, queue, [this](auto peer) {
    peers.push_back(peer);
    peer->setEventHandler([](const vnp::xpc::ObjectRef&) {});
    peer->resume();
  });
  ~DigitizerService() {
    listener->cancel();
    // A peer accepted before the cancel may still be on its way to the handler: let it land while
    // `peers` lives.
    queue.sync([] {});
  }
};

struct Digitizer {
  static constexpr const char* kFeature = "com.apple.coredevice.feature.remote.hid.digitizer";

  // Its pauses end at once.
  static std::shared_ptr<ManualClock> skippingClock() {
    auto clock = std::make_shared<ManualClock>();
    clock->skipSleeps();
    return clock;
  }

  DigitizerService service;
  std::shared_ptr<SimulatorDTUHIDConnection> dtuhid = SimulatorDTUHIDConnection::create(
      SimulatorXPCChannel::create(vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(service.address)),
                                  vnp::dispatch::Queue("hid-connection-channel")),
      kFeature, skippingClock());
  SimulatorHIDTransport transport = SimulatorHIDTransport::dtuhid(
      SimulatorDigitizerHIDTransport::create(dtuhid, {640, 1136}, 2, ProductFamily::iPhone));
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

}  // namespace vn::testing
