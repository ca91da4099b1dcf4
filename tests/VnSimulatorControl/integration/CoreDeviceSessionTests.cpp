#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceSession.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "tests/support/RunTask.h"
#include "tests/support/XPCTestService.h"

namespace {

using namespace vn;
using vn::testing::does;
using vn::testing::runTask;
namespace xpc = vnp::xpc;

struct Motion {
  bool hingeAngle = false;
  bool deviceMotionState = false;
  template <class C, class S>
  static void bridgeFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
};

xpc::ObjectRef answering(xpc::ObjectRef reply) {
  auto request = does("answer");
  xpc::as<xpc::Dictionary>(request)->set("answer", std::move(reply));
  return request;
}

std::shared_ptr<xpc::Dictionary> dictionary(std::initializer_list<std::pair<const char*, xpc::ObjectRef>> entries) {
  auto d = xpc::Dictionary::create();
  for (const auto& [key, value] : entries) d->set(key, value);
  return d;
}

Motion decodeMotion(const xpc::ObjectRef& reply) {
  return SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<Motion>>(reply).output;
}

class CoreDeviceSessionTests : public ::testing::Test {
 protected:
  CoreDeviceSession<Motion> session(double timeout) {
    channel_ = SimulatorXPCChannel::create(service_.connect(), service_.clientQueue);
    return CoreDeviceSession<Motion>(channel_, timeout);
  }

  SimulatorCoreDeviceError readFailure(xpc::ObjectRef request, double timeout = 20) {
    try {
      runTask(session(timeout).read(request, decodeMotion));
    } catch (const SimulatorCoreDeviceError& error) {
      EXPECT_EQ(channel_->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
      return error;
    }
    ADD_FAILURE() << "read succeeded";
    return SimulatorCoreDeviceError::timedOut();
  }

  vn::testing::XPCTestService service_;
  std::shared_ptr<SimulatorXPCChannel> channel_;
};

TEST_F(CoreDeviceSessionTests, ReadDecodesTheAnswerAndCancelsTheChannel) {
  auto output = dictionary({{"hingeAngle", xpc::Bool::create(false)}, {"deviceMotionState", xpc::Bool::create(true)}});
  auto motion = runTask(session(20).read(answering(dictionary({{"CoreDevice.output", output}})), decodeMotion));
  EXPECT_TRUE(motion.deviceMotionState);
  EXPECT_FALSE(motion.hingeAngle);
  EXPECT_EQ(channel_->lifecycle(), SimulatorXPCChannel::Lifecycle::invalidated);
}

TEST_F(CoreDeviceSessionTests, ReadFailuresInCoreDeviceTerms) {
  EXPECT_EQ(readFailure(does("silent"), 0.2), SimulatorCoreDeviceError::timedOut());
  auto provider = dictionary({{"domain", xpc::String::create("com.example")}, {"code", xpc::Int64::create(4)}});
  EXPECT_EQ(readFailure(answering(dictionary({{"CoreDevice.error", provider}}))),
            SimulatorCoreDeviceError::unavailable("com.example (4)"));
  EXPECT_EQ(readFailure(answering(dictionary({{"CoreDevice.output", xpc::Dictionary::create()}}))),
            SimulatorCoreDeviceError::malformed("CoreDevice.output.hingeAngle: Missing key hingeAngle"));
  EXPECT_EQ(readFailure(does("error")), SimulatorCoreDeviceError::unavailable("unknown XPC error"));
  EXPECT_EQ(readFailure(does("close")),
            SimulatorCoreDeviceError::unavailable(*xpc::Error::connectionInvalid()->description()));
}

}  // namespace
