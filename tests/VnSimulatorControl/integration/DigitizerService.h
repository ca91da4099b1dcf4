// A DTUHID digitizer service on a socket that takes every message, and a digitizer transport of a
// 640 x 1136 pixel iPhone at scale 2 connected to it: what was sent, and what was flushed, can be
// read from its DTUHID connection, and what was handed on from the logger.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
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
    peer->setEventHandler([gate = gate_](const vnp::xpc::ObjectRef&) { gate->pass(); });
    peer->resume();
  });

  // Held, the service's handler keeps the next message, so the service soon takes no more and
  // the socket fills; released, it takes them all again.
  void hold() { gate_->close(); }
  void release() { gate_->open(); }

  ~DigitizerService() {
    release();
    listener->cancel();
    // A peer accepted before the cancel may still be on its way to the handler: let it land while
    // `peers` lives.
    queue.sync([] {});
  }

 private:
  struct Gate {
    std::mutex lock;
    std::shared_future<void> opened = ready();
    std::promise<void> opening;
    bool closed = false;

    static std::shared_future<void> ready() {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    }
    void pass() {
      std::shared_future<void> until;
      {
        std::lock_guard guard(lock);
        until = opened;
      }
      until.wait();
    }
    void close() {
      std::lock_guard guard(lock);
      if (closed) return;
      closed = true;
      opening = std::promise<void>();
      opened = opening.get_future().share();
    }
    void open() {
      std::lock_guard guard(lock);
      if (!closed) return;
      closed = false;
      opening.set_value();
    }
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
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
  std::shared_ptr<ManualClock> clock = skippingClock();  // its sleepsTaken() are the flush pauses
  std::shared_ptr<SimulatorDTUHIDConnection> dtuhid = SimulatorDTUHIDConnection::create(
      SimulatorXPCChannel::create(vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(service.address)),
                                  vnp::dispatch::Queue("hid-connection-channel")),
      kFeature, clock);
  SimulatorHIDTransport transport = SimulatorHIDTransport::dtuhid(
      SimulatorDigitizerHIDTransport::create(dtuhid, {640, 1136}, 2, ProductFamily::iPhone));
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

}  // namespace vn::testing
