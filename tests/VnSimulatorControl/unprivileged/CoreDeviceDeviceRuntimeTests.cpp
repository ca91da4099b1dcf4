// The library's CoreDevice road against a real booted device: its lookup, its request envelope as
// the device runtime checks it, its reply decoding and its error paths.
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceRequest.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceSession.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceVersion.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDeviceError.h"
#include "VnSimulatorControl/XPC/SimDeviceNamespace.h"
#include "VnSimulatorControl/XPC/SimulatorXPCChannel.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimServiceContext.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using vn::testing::DeviceSetFixture;

// The name is used in three places: the port lookup, the `service` knob that changes how the
// device answers, and the text expected for a runtime that does not offer it. That last one is a
// literal further down, so the two must change together.
constexpr const char* kMotion = "com.apple.coredevice.feature.monitormotion";
constexpr const char* kQueryMotion = "com.apple.coredevice.action.querymotioncapabilities";

// Both fields are optional, so an answer that lacks one stays distinct from an answer of false: an
// empty optional does not equal false, and the checks on the values would fail.
struct Motion {
  std::optional<bool> hingeAngle;
  std::optional<bool> deviceMotionState;
  // S is deduced, so the one list of keys can bind a const or a mutable Motion, whichever way the
  // coder C goes.
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("hingeAngle", self.hingeAngle);
    c.field("deviceMotionState", self.deviceMotionState);
  }
};

// Gives null when the class, the context, the set or the device is not found, and drops the
// framework's error; callers assert on the pointer. The udid must be a well-formed UUID, as the
// parsed value is dereferenced at once.
std::shared_ptr<vnp::cs::SimDevice> openDevice(const std::string& setPath, const std::string& udid) {
  auto bundle = vnp::fnd::Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/CoreSimulator.framework");
  EXPECT_TRUE(bundle && bundle->load());
  // The lookup goes by name in the Objective-C runtime, which knows the class only once the
  // framework is loaded, so the load above must come first.
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  if (!cls) return nullptr;
  vnp::fnd::ErrorRef error;
  auto context =
      cls->sharedServiceContextForDeveloperDir(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"), &error);
  auto set = context ? context->deviceSetWithPath(setPath, &error) : nullptr;
  if (!set) return nullptr;
  auto devices = set->devicesByUDID();
  auto it = devices.find(*vnp::fnd::UUID::fromString(udid));
  return it == devices.end() ? nullptr : it->second;
}

// The lambda holds the device by value, so the device lives as long as any copy of the lookup. A
// failed lookup is handed back in the result's error instead of being thrown here.
SimulatorXPCConnection::Lookup lookupOn(std::shared_ptr<vnp::cs::SimDevice> device) {
  return [device](const std::string& service) {
    SimulatorXPCLookupResult result;
    result.port = device->lookup(service, &result.error);
    return result;
  };
}

// Reads the motion capabilities the way the CoreDevice client does, with the time limit given.
Motion readMotion(const std::shared_ptr<vnp::cs::SimDevice>& device, double timeout = 5) {
  // Every call opens its own connection and session, so a read that failed or timed out leaves
  // nothing behind for the next one.
  auto connection = SimulatorXPCConnection::connect(kMotion, lookupOn(device));
  auto session = CoreDeviceSession<Motion>::create(
      SimulatorXPCChannel::create(connection, vnp::dispatch::Queue("com.quorvel.test.coredevice")), timeout);
  // The envelope is filled by position, so the order here must follow the fields of
  // CoreDeviceRequest. The braces in the middle are the action's empty input.
  CoreDeviceRequest<CoreDeviceEmptyInput> request{
      kQueryMotion, device->UDID().UUIDString(), CoreDeviceVersion::installed(), {}, vnp::fnd::UUID().UUIDString()};
  // The session hands the raw reply to the lambda, which decodes the whole envelope and passes on
  // only its output.
  return vn::testing::runTask(session->read(XPCEncoder().encode(request), [](const vnp::xpc::ObjectRef& reply) {
    return SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<Motion>>(reply).output;
  }));
}

// The plain read comes first because each knob changes how the service answers from then on. No
// knob is taken back; the next one replaces it.
TEST(CoreDeviceAgainstADeviceRuntime, ReadsTheMotionCapabilitiesAndMeetsTheServicesErrors) {
  DeviceSetFixture fixture;
  const auto udid = fixture.create("Phone", "Test Phone", "iOS 18.2");
  fixture.boot(udid);
  auto device = openDevice(fixture.path(), udid);
  ASSERT_TRUE(device);

  const auto motion = readMotion(device);
  EXPECT_EQ(motion.hingeAngle, false);
  EXPECT_EQ(motion.deviceMotionState, true);

  // Puts the words behind the fixed start of the command, giving for example `ctl <set> <udid>
  // service <name> silent`. A failed ASSERT leaves only this lambda, so the test itself would go
  // on.
  auto knob = [&](std::vector<std::string> words) {
    std::vector<std::string> arguments{"ctl", fixture.path(), udid, "service", kMotion};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ASSERT_EQ(DeviceSetFixture::vnsim(arguments).status, 0);
  };
  // A read that succeeds gives nullopt, which equals no error and so fails the comparison. An
  // exception of another type is not caught and ends the test.
  auto failureOf = [&](double timeout) -> std::optional<SimulatorCoreDeviceError> {
    try {
      readMotion(device, timeout);
    } catch (const SimulatorCoreDeviceError& error) {
      return error;
    }
    return std::nullopt;
  };
  knob({"error", "com.example.Failure", "4"});
  // The knob's two words come back joined as "domain (code)": com.example.Failure and 4 make
  // "com.example.Failure (4)".
  EXPECT_EQ(failureOf(5), SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"com.example.Failure (4)"}));
  knob({"malformed"});
  auto malformed = failureOf(5);
  ASSERT_TRUE(malformed);
  EXPECT_TRUE(std::holds_alternative<SimulatorCoreDeviceError::Malformed>(malformed->value()))
      << malformed->description();
  knob({"silent"});
  // The limit is short because the service never answers, so the whole of it is spent waiting.
  EXPECT_EQ(failureOf(0.5), SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{}));
}

TEST(CoreDeviceAgainstADeviceRuntime, ARuntimeWithoutTheMotionFeatureMakesItUnsupported) {
  DeviceSetFixture fixture;
  const auto udid = fixture.create("Phone", "Test Phone", "iOS 17.5");
  fixture.boot(udid);
  auto device = openDevice(fixture.path(), udid);
  ASSERT_TRUE(device);
  {
    // The connect itself throws, before there is a session or a request; the service is missing
    // already at the lookup.
    auto error =
        thrown<SimulatorXPCConnectionError>([&] { SimulatorXPCConnection::connect(kMotion, lookupOn(device)); });
    EXPECT_TRUE(error.isServiceUnsupported());
    // Wrapping the connection error turns a missing service into the capability message, with the
    // service's name at its end.
    EXPECT_EQ(SimulatorCoreDeviceError::connection(error).description(),
              "Simulator CoreDevice capability not supported: com.apple.coredevice.feature.monitormotion");
  }
}

TEST(CoreDeviceAgainstADeviceRuntime, TheConnectorAsksOnlyABootedDevice) {
  DeviceSetFixture fixture;
  const auto udid = fixture.create("Phone", "Test Phone", "iOS 18.2");
  auto device = openDevice(fixture.path(), udid);
  ASSERT_TRUE(device);
  vnp::dispatch::Queue queue("com.quorvel.test.namespace");
  // The connector is made while the device is shut down and used again after the boot, so it must
  // not settle on the state it first saw.
  SimulatorXPCConnector connector(std::make_shared<SimDeviceNamespace>(device, queue));
  {
    auto error = thrown<SimulatorXPCConnectionError>([&] { connector.connect(kMotion); });
    EXPECT_EQ(error,
              SimulatorXPCConnectionError(SimulatorXPCConnectionError::NotBooted{kMotion, TargetState::shutdown}));
  }

  fixture.boot(udid);
  // The boot is started outside the connector, so the connect below waits until the connector has
  // seen it finish; before that it could still be refused as not booted.
  vn::testing::runTask(connector.bootFinished(), Strand(queue));
  auto channel = SimulatorXPCChannel::create(connector.connect(kMotion), queue);
  EXPECT_TRUE(channel->connection()->isSim2HostEnabled());
  channel->cancel();
}

}  // namespace
