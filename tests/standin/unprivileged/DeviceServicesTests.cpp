// The services of a booted device as a client reaches them: lookup through the simulator
// framework, then requests to the endpoint behind the port.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/linux/xpc/PeerLimit.h"
#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "standin/common/ServiceAddress.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimError.h"
#include "vnp/cs/SimServiceContext.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/objc/Runtime.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace {

using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vnp::fnd::ErrorRef;
using vnp::xpc::as;
using vnp::xpc::Dictionary;
using vnp::xpc::ObjectRef;

// An upper bound on a wait, not a delay: a wait returns as soon as its answer is there, so only a
// failing test spends the whole time. A test that expects silence passes call a shorter limit,
// such as 500ms, or it would sit here for thirty seconds.
constexpr auto kServicePatience = 30s;
constexpr const char* kMotion = "com.apple.coredevice.feature.monitormotion";
constexpr const char* kDisplayInfo = "com.apple.coredevice.feature.getdisplayinfo";
constexpr const char* kQueryMotion = "com.apple.coredevice.action.querymotioncapabilities";
constexpr const char* kProviderDomain = "com.apple.dt.CoreDeviceError";

// Walks from the framework bundle to the class, the service context, the device set and at last
// the device. Failures use EXPECT and a null result because gtest's ASSERT macros need a function
// returning void; callers therefore assert on the returned pointer before they use it.
std::shared_ptr<vnp::cs::SimDevice> openDevice(const std::string& setPath, const std::string& udid) {
  auto bundle = vnp::fnd::Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/CoreSimulator.framework");
  EXPECT_TRUE(bundle && bundle->load());
  // The class is looked up by name at run time, so the bundle is loaded first. A failed load is
  // recorded but does not stop the helper; a class that is not found then ends it with null.
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  if (!cls) return nullptr;
  ErrorRef error;
  auto context =
      cls->sharedServiceContextForDeveloperDir(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"), &error);
  auto set = context ? context->deviceSetWithPath(setPath, &error) : nullptr;
  EXPECT_TRUE(set) << (error ? error->description() : "");
  if (!set) return nullptr;
  auto devices = set->devicesByUDID();
  // The parsed UUID is dereferenced without a check, so udid must be well formed, as the ones
  // handed out by the fixture's create are. A well-formed udid that is not in the set gives null.
  auto it = devices.find(*vnp::fnd::UUID::fromString(udid));
  return it == devices.end() ? nullptr : it->second;
}

// Sends the message to the address and gives the reply (an error object when none came), or
// null when nothing came within the limit.
ObjectRef call(const std::string& address, const ObjectRef& message,
               std::chrono::milliseconds limit = kServicePatience) {
  // Each call has a connection of its own, so an interruption or a late reply to one request
  // cannot be mistaken for the answer to the next. Tests that need one connection to last across
  // requests build it themselves.
  auto connection = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address));
  connection->setEventHandler([](const ObjectRef&) {});
  connection->resume();
  // The promise is shared with the reply handler because the wait below may give up first. A reply
  // that arrives after that still finds a live promise to fill, not one that left the stack with
  // this function.
  auto answer = std::make_shared<std::promise<ObjectRef>>();
  auto future = answer->get_future();
  connection->sendWithReply(message, [answer](const ObjectRef& reply) { answer->set_value(reply); });
  // Null means that nothing came in time, while a broken connection comes back as an error object.
  // The knob test depends on the difference: "interrupt" must give an error and "silent" must give
  // null.
  ObjectRef reply = future.wait_for(limit) == std::future_status::ready ? future.get() : nullptr;
  connection->cancel();
  return reply;
}

// A request envelope as the library encodes one, to be spoilt key by key.
std::shared_ptr<Dictionary> envelope(const std::string& udid, const std::string& action = kQueryMotion) {
  // Built anew for each request, so a key spoilt in one case does not carry over to the next. The
  // integer kinds matter as much as the values: the protocol version is an int64, and the same 1
  // as a uint64 is refused.
  auto request = Dictionary::create();
  request->set("CoreDevice.actionIdentifier", vnp::xpc::String::create(action));
  request->set("CoreDevice.deviceIdentifier", vnp::xpc::String::create(udid));
  // Upper-case on purpose: the same identifier in lower case is one of the refused cases. It is
  // also the same for each request, and the service answers repeated requests that carry it.
  request->set("CoreDevice.invocationIdentifier", vnp::xpc::String::create("0F8E3C59-1D2B-4A7E-9C61-3B5D7E2F4A10"));
  request->set("CoreDevice.CoreDeviceDDIProtocolVersion", vnp::xpc::Int64::create(1));
  auto version = Dictionary::create();
  auto components = vnp::xpc::Array::create();
  components->append(vnp::xpc::UInt64::create(506));
  components->append(vnp::xpc::UInt64::create(7));
  // The three version fields have to agree: the components 506 and 7 make a count of 2 and the
  // text "506.7". A count of 3 or the text "506.8" gets the whole request refused, so change them
  // together.
  version->set("components", components);
  version->set("originalComponentsCount", vnp::xpc::Int64::create(2));
  version->set("stringValue", vnp::xpc::String::create("506.7"));
  request->set("CoreDevice.coreDeviceVersion", version);
  request->set("CoreDevice.input", Dictionary::create());
  return request;
}

// The provider error of a reply envelope as "domain code", or "" when it has none.
std::string providerError(const ObjectRef& reply) {
  // An empty string covers both a reply that is no dictionary and one without an error dictionary.
  // An error with fields that cannot be read still shows, as "?" for the domain and -1 for the
  // code, so it is not taken for success. A refused action reads "com.apple.dt.CoreDeviceError 2".
  auto dictionary = as<Dictionary>(reply);
  auto error = dictionary ? as<Dictionary>(dictionary->value("CoreDevice.error")) : nullptr;
  if (!error) return "";
  return error->getString("domain").value_or("?") + " " + std::to_string(error->getInt64("code").value_or(-1));
}

// Null when the reply is no dictionary or holds no output dictionary. Tests pair it with
// providerError, since a refusal must carry an error and no output.
std::shared_ptr<Dictionary> outputOf(const ObjectRef& reply) {
  auto dictionary = as<Dictionary>(reply);
  return dictionary ? as<Dictionary>(dictionary->value("CoreDevice.output")) : nullptr;
}

// A booted device of the runtime and the address of its motion feature.
struct BootedDevice {
  // Declared first and so destroyed last: the device handle below is let go before the fixture
  // that created and booted the device.
  DeviceSetFixture fixture;
  std::string udid;
  std::shared_ptr<vnp::cs::SimDevice> device;

  // The device is booted before it is opened, so a test can look up services at once. A
  // constructor cannot use ASSERT, so the pointer may be null here and each test asserts on it
  // first.
  explicit BootedDevice(const std::string& runtime = "iOS 18.2") {
    udid = fixture.create("Phone", "Test Phone", runtime);
    fixture.boot(udid);
    device = openDevice(fixture.path(), udid);
  }

  std::string addressOf(const std::string& service) {
    ErrorRef error;
    auto port = device->lookup(service, &error);
    // A failed lookup is recorded but does not stop the test; the address then comes out empty
    // unless the port still has one.
    EXPECT_NE(port, 0u) << service << ": " << (error ? error->description() : "");
    // Turns the port name back into the address of the service's endpoint. That address is also
    // the path of a socket file, which is why rawConnect can use it without the library.
    return vnp::mach::addressForName(port).value_or("");
  }
};

TEST(DeviceServiceLookup, VendsWhatTheRuntimeProfileOffersAndRefusesTheRestWith405) {
  struct Case {
    const char* runtime;
    const char* service;
    bool vended;
  };
  // Each service is tried on runtimes on both sides of its first appearance: the motion feature is
  // offered by 18.2 but not 17.5, and the display feature by 17.5 but not 16.4. The made-up name
  // shows that an unknown service is refused in the same way as one the runtime lacks.
  const Case cases[] = {
      {"iOS 18.2", kMotion, true},       {"iOS 18.2", kDisplayInfo, true}, {"iOS 18.2", "com.example.none", false},
      {"iOS 17.5", kMotion, false},      {"iOS 17.5", kDisplayInfo, true}, {"iOS 16.4", kMotion, false},
      {"iOS 16.4", kDisplayInfo, false},
  };
  // Keyed by runtime so that the seven cases boot three devices, not seven. The map's reference
  // starts as a null pointer for a runtime not seen before, and that is what triggers the boot.
  std::map<std::string, std::unique_ptr<BootedDevice>> devices;
  for (const auto& c : cases) {
    auto& booted = devices[c.runtime];
    if (!booted) booted = std::make_unique<BootedDevice>(c.runtime);
    ASSERT_TRUE(booted->device);
    ErrorRef error;
    const auto port = booted->device->lookup(c.service, &error);
    SCOPED_TRACE(std::string(c.runtime) + " " + c.service);
    if (c.vended) {
      ASSERT_NE(port, 0u) << (error ? error->description() : "");
      EXPECT_FALSE(error);
      EXPECT_EQ(booted->device->lookup(c.service, nullptr), port) << "one name per service";
      // The name leads to the service itself: it answers a request.
      auto address = vnp::mach::addressForName(port);
      ASSERT_TRUE(address);
      // Any dictionary will do, because the envelope asks for the motion action. The motion
      // service gives output, while the display service answers with a provider error, and both
      // prove that a service is listening.
      EXPECT_TRUE(as<Dictionary>(call(*address, envelope(booted->udid))));
    } else {
      EXPECT_EQ(port, 0u);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), vnp::cs::kSimErrorDomain);
      EXPECT_EQ(error->code(), vnp::cs::kSimErrorServiceUnsupported);
    }
  }
}

// One SimDevice object is kept across the boot, the shutdown and the second boot. Its lookup must
// therefore follow the device's present state, not the state it had when it was opened.
TEST(DeviceServiceLookup, ADeviceThatIsNotBootedGivesNoPortAndNot405) {
  DeviceSetFixture fixture;
  const auto udid = fixture.create("Phone");
  auto device = openDevice(fixture.path(), udid);
  ASSERT_TRUE(device);
  auto expectNotBooted = [&](const char* when) {
    ErrorRef error;
    EXPECT_EQ(device->lookup(kMotion, &error), 0u) << when;
    // The error is used just below, so a null one must stop here. ASSERT inside a lambda leaves
    // only the lambda; the test itself goes on with its next step.
    ASSERT_TRUE(error) << when;
    EXPECT_EQ(error->domain(), vnp::cs::kSimErrorDomain) << when;
    EXPECT_EQ(error->code(), vnp::cs::kSimErrorIncorrectState) << when << ": " << error->description();
  };
  expectNotBooted("before the first boot");

  fixture.boot(udid);
  EXPECT_NE(device->lookup(kMotion, nullptr), 0u);
  ASSERT_EQ(fixture.vnsim({"shutdown", fixture.path(), udid}).status, 0);
  expectNotBooted("after shutdown");

  // The next boot is reached through a control connection of its own.
  fixture.boot(udid);
  ErrorRef error;
  EXPECT_NE(device->lookup(kMotion, &error), 0u) << (error ? error->description() : "");
}

// Tells two refusals apart by code: 2 for an action the feature does not offer, and 3 for an input
// of the wrong type. Both requests have a sound envelope otherwise, so neither gets the 1 of a
// malformed one.
TEST(DeviceFeatureServices, MotionReportsTheRuntimesCapabilitiesAndRefusesOtherActions) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  const auto address = booted.addressOf(kMotion);

  auto reply = call(address, envelope(booted.udid));
  auto output = outputOf(reply);
  ASSERT_TRUE(output) << providerError(reply);
  EXPECT_EQ(output->count(), 2u);
  EXPECT_EQ(output->getBool("hingeAngle"), false);
  EXPECT_EQ(output->getBool("deviceMotionState"), true);
  EXPECT_FALSE(as<Dictionary>(reply)->contains("CoreDevice.error"));

  EXPECT_EQ(providerError(call(address, envelope(booted.udid, "com.apple.coredevice.action.other"))),
            std::string(kProviderDomain) + " 2");
  // The text looks like an empty object but its type is a string. The refusal is by type, and it
  // comes with the action's own code 3 rather than the envelope's 1.
  auto stringInput = envelope(booted.udid);
  stringInput->set("CoreDevice.input", vnp::xpc::String::create("{}"));
  EXPECT_EQ(providerError(call(address, stringInput)), std::string(kProviderDomain) + " 3");
  // A vended feature that offers no action here yet still checks and answers.
  EXPECT_EQ(providerError(call(booted.addressOf(kDisplayInfo), envelope(booted.udid))),
            std::string(kProviderDomain) + " 2");
}

TEST(DeviceFeatureServices, RejectMalformedRequestEnvelopesWithAProviderError) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  const auto address = booted.addressOf(kMotion);
  using Spoil = std::function<void(Dictionary&)>;
  // Returns the nested dictionary itself, shared with the request, so that setting a key on it
  // changes the request about to be sent.
  auto version = [](Dictionary& request) { return as<Dictionary>(request.value("CoreDevice.coreDeviceVersion")); };
  // Each case spoils a good envelope in one way, so a refusal can be put down to that change. To
  // add a case, keep the rest of the envelope valid; the loop expects code 1 whatever the change
  // was.
  const std::pair<const char*, Spoil> cases[] = {
      {"action missing", [](Dictionary& r) { r.set("CoreDevice.actionIdentifier", nullptr); }},
      {"input missing", [](Dictionary& r) { r.set("CoreDevice.input", nullptr); }},
      {"version missing", [](Dictionary& r) { r.set("CoreDevice.coreDeviceVersion", nullptr); }},
      {"protocol version 2",
       [](Dictionary& r) { r.set("CoreDevice.CoreDeviceDDIProtocolVersion", vnp::xpc::Int64::create(2)); }},
      {"protocol version as uint64",
       [](Dictionary& r) { r.set("CoreDevice.CoreDeviceDDIProtocolVersion", vnp::xpc::UInt64::create(1)); }},
      {"device as data", [](Dictionary& r) { r.set("CoreDevice.deviceIdentifier", vnp::xpc::Data::create({1})); }},
      {"another device",
       [](Dictionary& r) {
         // Well formed but not the booted device: the service must compare the identifier with its
         // own, not just check its shape.
         r.set("CoreDevice.deviceIdentifier", vnp::xpc::String::create("00000000-0000-0000-0000-000000000000"));
       }},
      {"lower-case invocation",
       [](Dictionary& r) {
         r.set("CoreDevice.invocationIdentifier", vnp::xpc::String::create("0f8e3c59-1d2b-4a7e-9c61-3b5d7e2f4a10"));
       }},
      {"invocation not a UUID",
       [](Dictionary& r) { r.set("CoreDevice.invocationIdentifier", vnp::xpc::String::create("0F8E3C59")); }},
      {"components as int64",
       [&](Dictionary& r) {
         // The same numbers 506 and 7 as in the good envelope, so the count and the text still
         // agree and just the integer type is wrong.
         auto components = vnp::xpc::Array::create();
         components->append(vnp::xpc::Int64::create(506));
         components->append(vnp::xpc::Int64::create(7));
         version(r)->set("components", components);
       }},
      {"component count off",
       [&](Dictionary& r) { version(r)->set("originalComponentsCount", vnp::xpc::Int64::create(3)); }},
      {"text unlike components",
       [&](Dictionary& r) { version(r)->set("stringValue", vnp::xpc::String::create("506.8")); }},
      {"extra key", [](Dictionary& r) { r.set("CoreDevice.extra", vnp::xpc::Bool::create(true)); }},
  };
  for (const auto& [name, spoil] : cases) {
    auto request = envelope(booted.udid);
    spoil(*request);
    auto reply = call(address, request);
    EXPECT_EQ(providerError(reply), std::string(kProviderDomain) + " 1") << name;
    EXPECT_FALSE(outputOf(reply)) << name;
  }
  EXPECT_TRUE(outputOf(call(address, envelope(booted.udid)))) << "the service still answers good requests";
}

// A knob stays in force until the next one replaces it, so the order of the steps matters and
// "normal" has to come last. The service's address is looked up once and stays good through them
// all, even after the interruption.
TEST(DeviceFeatureServices, TestControlKnobsDriveTheClientsErrorPaths) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  const auto address = booted.addressOf(kMotion);
  // Appends the words to a fixed start, giving for example: ctl, the set path, the udid, service,
  // the motion feature, error, com.example.Failure, 4. It expects success, so the refused words at
  // the end of the test are run without it.
  auto knob = [&](std::vector<std::string> words) {
    std::vector<std::string> arguments{"ctl", booted.fixture.path(), booted.udid, "service", kMotion};
    arguments.insert(arguments.end(), words.begin(), words.end());
    auto result = DeviceSetFixture::vnsim(arguments);
    EXPECT_EQ(result.status, 0) << result.errorOutput;
  };

  knob({"error", "com.example.Failure", "4"});
  EXPECT_EQ(providerError(call(address, envelope(booted.udid))), "com.example.Failure 4");

  knob({"malformed"});
  auto reply = as<Dictionary>(call(address, envelope(booted.udid)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->count(), 0u) << "neither output nor error";

  knob({"interrupt"});
  // The client gets the interruption as the reply to its request, in the form of an error object,
  // and not as a dictionary with a provider error inside.
  auto interrupted = as<vnp::xpc::Error>(call(address, envelope(booted.udid)));
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->kind(), vnp::xpc::Error::Kind::ConnectionInterrupted);

  knob({"silent"});
  // The short limit keeps the test quick, since here running out of time is the expected result.
  // Null also rules out an error object, so the connection was neither answered nor broken within
  // that time.
  EXPECT_FALSE(call(address, envelope(booted.udid), 500ms)) << "no answer at all";

  knob({"normal"});
  EXPECT_TRUE(outputOf(call(address, envelope(booted.udid))));

  // Knobs only for what exists, in the words the usage gives.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"error", "X"}, {"loud"}, {"error", "X", "4x"}}) {
    std::vector<std::string> arguments{"ctl", booted.fixture.path(), booted.udid, "service", kMotion};
    arguments.insert(arguments.end(), bad.begin(), bad.end());
    // Three ways to be wrong: an error without its code, a word that is no knob, and a code that
    // starts as a number but does not end as one, "4x".
    EXPECT_EQ(DeviceSetFixture::vnsim(arguments).status, 1) << bad[0];
  }
}

// A DTUHID message as the library encodes one.
std::shared_ptr<Dictionary> dtuhid(const std::string& type, const std::string& feature,
                                   std::shared_ptr<Dictionary> payload, bool barrier = false) {
  // The payload is shared and not copied here, so a caller should build a new one for each message
  // it means to alter. The barrier flag matters to the receiver: the orientation service withholds
  // its answer when the flag is set.
  auto message = Dictionary::create();
  message->set("messageType", vnp::xpc::String::create(type));
  message->set("isBarrier", vnp::xpc::Bool::create(barrier));
  message->set("featureIdentifier", vnp::xpc::String::create(feature));
  message->set("payload", payload);
  return message;
}

// Both values are uint64. The pair 0 and 2, sent with the barrier flag, is what the tests use as a
// probe, and the device's journal records it under that name.
std::shared_ptr<Dictionary> keyPayload(std::uint64_t usage, std::uint64_t state) {
  auto payload = Dictionary::create();
  payload->set("usageCode", vnp::xpc::UInt64::create(usage));
  payload->set("state", vnp::xpc::UInt64::create(state));
  return payload;
}

// Reads the record of what the device took or refused, which is how one-way messages can be
// checked at all. A failed command is recorded first; if its output is not JSON, parse throws and
// gtest fails the test.
nlohmann::json journalOf(BootedDevice& booted) {
  auto result = DeviceSetFixture::vnsim({"ctl", booted.fixture.path(), booted.udid, "journal"});
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  return nlohmann::json::parse(result.output);
}

TEST(DeviceInput, TheDigitizerAnswersItsProbeTakesOneWayTouchesAndJournalsRefusals) {
  constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  const auto address = booted.addressOf(kDigitizer);
  // A keyboard message type under the digitizer's feature name: that is the probe's form, and the
  // digitizer service answers it. A new message is built at each call.
  auto probe = [&] { return dtuhid("IndigoKeyboardButtonEvent", kDigitizer, keyPayload(0, 2), true); };
  EXPECT_TRUE(as<Dictionary>(call(address, probe())));

  auto connection = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address));
  connection->setEventHandler([](const ObjectRef&) {});
  connection->resume();
  // Sends a touch at a fixed point, given as fractions of the screen: 200/640 and 400/1136. The
  // journal turns them back into pixels 200 and 400. With int64Target the target keeps its value 0
  // but has the wrong type, which is enough for a refusal.
  auto touch = [&](std::uint64_t eventType, bool int64Target = false) {
    auto point = Dictionary::create();
    point->set("x", vnp::xpc::Double::create(200.0 / 640));
    point->set("y", vnp::xpc::Double::create(400.0 / 1136));
    auto payload = Dictionary::create();
    payload->set("pointOne", point);
    payload->set("eventType", vnp::xpc::UInt64::create(eventType));
    payload->set("edge", vnp::xpc::UInt64::create(0));
    payload->set("target", int64Target ? ObjectRef(vnp::xpc::Int64::create(0)) : vnp::xpc::UInt64::create(0));
    connection->send(dtuhid("IndigoDigitizerEvent", kDigitizer, payload));
  };
  // A touch, its release and a malformed touch. None of them has a reply, so the sender cannot
  // learn here that the third was refused; that shows in the journal alone.
  touch(0);
  touch(2);
  touch(0, true);
  std::promise<void> written;
  // The probe that follows goes over another connection, so the touches must have left this one
  // first. Without this wait the probe could overtake them and the journal could be read too
  // early.
  connection->sendBarrier([&] { written.set_value(); });
  written.get_future().wait();
  // The device reads in order: once a probe is answered, the touches before it were taken.
  EXPECT_TRUE(as<Dictionary>(call(address, probe())));
  connection->cancel();

  auto journal = journalOf(booted);
  // Five entries for five messages: the first probe, the start, the end, the refusal and the
  // second probe. A refused message takes its place in the order like the others.
  ASSERT_EQ(journal.size(), 5u) << journal.dump();
  EXPECT_EQ(journal[0]["event"], "probe");
  EXPECT_EQ(journal[1]["event"], "start");
  EXPECT_EQ(journal[1]["pixel"], nlohmann::json::array({200.0, 400.0}));
  EXPECT_EQ(journal[1]["target"], 0);
  EXPECT_EQ(journal[2]["event"], "end");
  EXPECT_EQ(journal[3]["rejected"], "payload.target is a int64, not a uint64");

  // The probe's answer waits for the knob.
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", booted.fixture.path(), booted.udid, "dtuhid.probeDelayMs", "300"}).status,
            0);
  // A limit of 100ms against a delay of 300ms, so the call must give up with null. The next call
  // has the full patience and sees that the answer does come.
  EXPECT_FALSE(call(address, probe(), 100ms)) << "answered before the delay";
  EXPECT_TRUE(as<Dictionary>(call(address, probe())));
  EXPECT_EQ(DeviceSetFixture::vnsim({"ctl", booted.fixture.path(), booted.udid, "dtuhid.probeDelayMs", "x"}).status, 1);
}

// Follows one orientation through the device: it enters as a property list in a vendor report, and
// is then read from the orientation service, the state dump and the journal.
TEST(DeviceInput, AVendorReportTurnsTheDeviceAndTheOrientationServiceReadsItBack) {
  constexpr const char* kVendor = "com.apple.coredevice.feature.remote.hid.vendordefined";
  constexpr const char* kOrientation = "com.apple.coredevice.feature.remote.devicecontrol.orientation";
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  auto request = [] {
    auto payload = Dictionary::create();
    payload->set("currentOrientation", Dictionary::create());
    return dtuhid("OrientationRequest", kOrientation, payload);
  };
  // Looks the service up and asks afresh each time, so that the second reading cannot be a
  // remembered one. "none" and "no reply" keep a reply without an orientation apart from no
  // dictionary at all.
  auto orientation = [&] {
    auto reply = as<Dictionary>(call(booted.addressOf(kOrientation), request()));
    return reply ? reply->getString("currentDeviceOrientation").value_or("none") : "no reply";
  };
  EXPECT_EQ(orientation(), "portrait");

  // The value is written "landscape-left" in the report and in the journal, but "landscapeLeft" in
  // the service's answer and in the dump. The device translates between the two, so a test must
  // use the form of the place it reads from.
  vnp::cf::Dict report{{"provider", "com.apple.Virtualization.VirtualMachines"},
                       {"source", "orientation-picker-control"},
                       {"type", "enum"},
                       {"value", "landscape-left"}};
  auto payload = Dictionary::create();
  payload->set("usagePage", vnp::xpc::UInt64::create(0xFF61));
  payload->set("usage", vnp::xpc::UInt64::create(0x5B));
  payload->set("version", vnp::xpc::UInt64::create(0));
  payload->set("data", vnp::xpc::Data::create(*vnp::fnd::PropertyListSerialization::dataWithPropertyList(
                           report, vnp::fnd::PropertyListFormat::binary)));
  // Sent with reply only to know it was taken.
  EXPECT_TRUE(as<Dictionary>(call(booted.addressOf(kVendor), dtuhid("IndigoVendorDefinedEvent", kVendor, payload))));
  EXPECT_EQ(orientation(), "landscapeLeft");

  // Any other shape gets a reply without the orientation.
  auto wrong = request();
  // Only the barrier flag differs from the request that worked, so the lack of an orientation in
  // the reply can come from nothing else.
  wrong->set("isBarrier", vnp::xpc::Bool::create(true));
  auto reply = as<Dictionary>(call(booted.addressOf(kOrientation), wrong));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->contains("currentDeviceOrientation"));

  auto dump = DeviceSetFixture::vnsim({"ctl", booted.fixture.path(), booted.udid, "dump"});
  ASSERT_EQ(dump.status, 0) << dump.errorOutput;
  EXPECT_EQ(nlohmann::json::parse(dump.output)["input"]["deviceOrientation"], "landscapeLeft");
  auto journal = journalOf(booted);
  ASSERT_GE(journal.size(), 3u);
  // The report is the second entry, since the orientation was read once before it was sent.
  // Another message placed before the report in this test would move the index.
  EXPECT_EQ(journal[1]["value"], "landscape-left");
}

// Spawns through the device and gives the completion's error and pid.
std::pair<ErrorRef, pid_t> spawnOn(vnp::cs::SimDevice& device, const std::string& path, const vnp::cf::Dict& options) {
  // One queue serves both callbacks. The termination callback does nothing, because callers care
  // just about how the spawn itself ended; they watch a process's death through processGone.
  vnp::dispatch::Queue queue("com.quorvel.test.spawn");
  auto done = std::make_shared<std::promise<std::pair<ErrorRef, pid_t>>>();
  device.spawnAsyncWithPath(
      path, options, queue, [](int) {}, queue,
      [done](ErrorRef error, pid_t pid) {
        done->set_value({error, pid});
      });
  auto future = done->get_future();
  EXPECT_EQ(future.wait_for(kServicePatience), std::future_status::ready);
  return future.get();
}

// A process that has ended but was not yet reaped still has its stat file, with state Z after the
// name in brackets, as in "123 (sleep) Z". It counts as gone, or a test would wait for a parent
// that may be slow to reap. No file gives empty text, which means gone too.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  return text.empty() || text.find(") Z") != std::string::npos;
}

// A peer's raw socket to the service's socket file; invalid when it cannot connect.
vnp::posix::Descriptor rawConnect(const std::string& path) {
  // A sequenced-packet socket keeps message bounds, so one recv gives one whole message and 0
  // means the end. The callers' reading of replies and notices rests on this.
  vnp::posix::Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that the zero byte after it survives: with Linux's
  // 108 bytes, a path of 107 fits and one of 108 is turned down. Copying more would run past the
  // field.
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

// Counts the entries of the process's descriptor directory. The process must be alive and readable
// by this user, since opening the directory throws otherwise.
std::size_t openDescriptorsOf(int pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// Peers that connect and ask nothing cannot take the runtime's descriptors: past the bound its
// peers keep, the earliest of them goes, told why, and a new client is served at once.
TEST(DeviceServicePeers, IdleConnectionsPastTheBoundGoEarliestFirstAndANewClientIsServed) {
  constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  BootedDevice booted;  // the runtime keeps this process's descriptor limit
  ASSERT_TRUE(booted.device);
  // Worked out from this process's own limit, which the runtime shares, so the test fits whatever
  // limit the machine sets. The number of connections made below is given relative to it.
  const std::size_t bound = vnp::xpc::PeerLimit::forDescriptorLimit(descriptors.rlim_cur);
  const auto address = booted.addressOf(kDigitizer);
  const auto runtimes = booted.fixture.liveRuntimes();
  // Exactly one runtime must be alive, so that the descriptor count at the end is taken from the
  // process that serves these connections.
  ASSERT_EQ(runtimes.size(), 1u);

  // A client of the platform's own that connected first and asked nothing hears why it went.
  auto told = std::make_shared<std::promise<ObjectRef>>();
  auto first = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address));
  first->setEventHandler([told](const ObjectRef& event) {
    if (as<vnp::xpc::Error>(event)) told->set_value(event);
  });
  first->resume();
  auto connected = std::make_shared<std::promise<void>>();
  // The raw peers must not start until this client is connected. Otherwise some could get in ahead
  // of it, and it would no longer be the earliest, the one that has to go first.
  first->sendBarrier([connected] { connected->set_value(); });
  ASSERT_EQ(connected->get_future().wait_for(kServicePatience), std::future_status::ready);

  std::vector<vnp::posix::Descriptor> idle;
  // With the client above, 301 peers more than the bound, so that both that client and the first
  // raw peer are surely pushed out. The raw ends stay open in this process, so its own descriptor
  // limit must have room for them as well.
  for (std::size_t i = 0; i < bound + 300; ++i) {
    idle.push_back(rawConnect(address));
    ASSERT_TRUE(idle.back()) << i << ": " << std::strerror(errno);
  }
  auto heard = told->get_future();
  ASSERT_EQ(heard.wait_for(kServicePatience), std::future_status::ready);
  const auto error = as<vnp::xpc::Error>(heard.get());
  EXPECT_EQ(error->kind(), vnp::xpc::Error::Kind::ConnectionInvalid);
  EXPECT_NE(error->description().value_or("").find("dropped the connection: the service holds the most connections"),
            std::string::npos)
      << error->description().value_or("");
  EXPECT_NE(error->description().value_or("").find(address), std::string::npos) << "the service is named";

  // The earliest raw peer got the same last word, then the end.
  std::vector<std::uint8_t> buffer(vnp::xpc::wire::kMaxInlineSize);
  pollfd readable{idle.front().get(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 30'000), 1);
  const ssize_t count = ::recv(idle.front().get(), buffer.data(), buffer.size(), 0);
  ASSERT_GT(count, 0);
  const auto notice = vnp::xpc::wire::decode({buffer.data(), static_cast<std::size_t>(count)}, {});
  EXPECT_TRUE(notice.header.flags & vnp::xpc::wire::kDropped);
  EXPECT_TRUE(as<vnp::xpc::Error>(notice.body));
  // Nothing follows the notice: a result of 0 is an orderly end, not an error or a further
  // message.
  EXPECT_EQ(::recv(idle.front().get(), buffer.data(), buffer.size(), 0), 0);

  // A new client asks and is answered; the runtime holds the bound's worth of peers, not every one.
  auto probe = dtuhid("IndigoKeyboardButtonEvent", kDigitizer, keyPayload(0, 2), true);
  EXPECT_TRUE(as<Dictionary>(call(address, probe)));
  // The allowance of 100 is for the runtime's own descriptors besides its peers. Had it kept each
  // connection, it would hold more than bound + 300 and fail this.
  EXPECT_LT(openDescriptorsOf(runtimes.front()), bound + 100) << "the bound is " << bound;
  first->cancel();
}

// Whether the datagram a service sent is its notice of the end, and with what words.
std::optional<std::string> noticeIn(const std::vector<std::uint8_t>& datagram) {
  // Separates three results: no value for an ordinary reply, text for a notice, and an empty
  // string for a notice whose body is no error. The caller can so tell "not refused" from "refused
  // without a reason".
  const auto message = vnp::xpc::wire::decode(datagram, {});
  if (!(message.header.flags & vnp::xpc::wire::kDropped)) return std::nullopt;
  auto said = as<vnp::xpc::Error>(message.body);
  return said ? said->description().value_or("") : "";
}

// One client process that opens connections past the bound and asks on each is refused at accept,
// told why; another process's client that asked before all of them is still answered.
TEST(DeviceServicePeers, APeerProcessAskingOnEveryConnectionIsRefusedPastTheBoundAndAnotherIsKept) {
  constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  BootedDevice booted;  // the runtime keeps this process's descriptor limit
  ASSERT_TRUE(booted.device);
  const std::size_t bound = vnp::xpc::PeerLimit::forDescriptorLimit(descriptors.rlim_cur);
  const auto address = booted.addressOf(kDigitizer);
  auto probe = [&] { return dtuhid("IndigoKeyboardButtonEvent", kDigitizer, keyPayload(0, 2), true); };

  auto errors = std::make_shared<std::promise<ObjectRef>>();
  auto client = vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address));
  // More than one error event may reach the handler, and setting a promise twice throws. The once
  // flag keeps the first event and lets later ones pass.
  client->setEventHandler([errors, once = std::make_shared<std::once_flag>()](const ObjectRef& event) {
    if (as<vnp::xpc::Error>(event)) std::call_once(*once, [&] { errors->set_value(event); });
  });
  client->resume();
  // Asks on the long-lived client, unlike call, which would open a new connection. The point is
  // whether this very connection keeps its place, so a new one would prove nothing.
  auto ask = [&] {
    auto answer = std::make_shared<std::promise<ObjectRef>>();
    client->sendWithReply(probe(), [answer](const ObjectRef& reply) { answer->set_value(reply); });
    auto future = answer->get_future();
    return future.wait_for(kServicePatience) == std::future_status::ready ? future.get() : nullptr;
  };
  ASSERT_TRUE(as<Dictionary>(ask()));

  // The other process waits for each answer, so every connection it holds has asked more recently
  // than this process's client. It ends 0 once it was refused, told why.
  const auto request = vnp::xpc::wire::encode({.id = 1, .flags = vnp::xpc::wire::kExpectsReply}, probe().get()).bytes;
  const std::size_t connections = bound + 50;
  // Just the forking thread lives on in the child, so the child uses raw sockets and a request
  // encoded beforehand, not the library's connections. It leaves by _exit, so the fixture's
  // cleanup does not run a second time there.
  const pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    // Connections are held until the process ends, so that they add up to the bound. The exit
    // status tells the parent what went wrong: 10 could not connect, 12 no answer, 13 refused with
    // other words, 14 never refused.
    std::vector<vnp::posix::Descriptor> held;
    std::vector<std::uint8_t> reply(vnp::xpc::wire::kMaxInlineSize);
    bool refused = false;
    for (std::size_t i = 0; i < connections; ++i) {
      held.push_back(rawConnect(address));
      if (!held.back()) ::_exit(10);
      (void)::send(held.back().get(), request.data(), request.size(), MSG_NOSIGNAL);  // refused ones may be closed
      pollfd readable{held.back().get(), POLLIN, 0};
      if (::poll(&readable, 1, 30'000) != 1) ::_exit(12);
      // A refused connection closed with the request unread: the reset comes before the notice.
      ssize_t count = ::recv(held.back().get(), reply.data(), reply.size(), 0);
      // The first recv takes the pending reset off the socket, and the second then reads the
      // notice that was already queued. Without the retry a proper refusal would count as no
      // answer.
      if (count < 0 && errno == ECONNRESET) count = ::recv(held.back().get(), reply.data(), reply.size(), 0);
      if (count <= 0) ::_exit(12);
      const auto notice = noticeIn({reply.begin(), reply.begin() + count});
      // The words matter, not just the refusal: this one must say that the peers already there
      // have asked. A connection dropped for being idle gets a different reason and would fail
      // here.
      if (notice && notice->find("every one of them has asked") == std::string::npos) ::_exit(13);
      refused = refused || notice;
    }
    ::_exit(refused ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(flooder, &status, 0), flooder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was not refused so: " << status;

  const ObjectRef answer = ask();
  EXPECT_TRUE(as<Dictionary>(answer)) << (as<vnp::xpc::Error>(answer)
                                              ? as<vnp::xpc::Error>(answer)->description().value_or("")
                                              : "no answer");
  auto heard = errors->get_future();
  // A timeout at zero wait is the good result: no error event has reached the client. The streamed
  // get runs only when the expectation fails, when the event is there, so it does not block.
  EXPECT_EQ(heard.wait_for(0s), std::future_status::timeout)
      << as<vnp::xpc::Error>(heard.get())->description().value_or("");
  client->cancel();
}

// A process that hoards connections made by many short-lived processes, each handed to it before
// its maker ends, says nothing on them: however many makers, the clients that asked keep their
// places and are answered, and the hoard's own earliest go.
TEST(DeviceServicePeers, ConnectionsMadeByManyProcessesAndHandedToOneNeverPushOutClientsThatAsk) {
  constexpr const char* kDigitizer = "com.apple.coredevice.feature.remote.hid.digitizer";
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  BootedDevice booted;  // the runtime keeps this process's descriptor limit
  ASSERT_TRUE(booted.device);
  const std::size_t bound = vnp::xpc::PeerLimit::forDescriptorLimit(descriptors.rlim_cur);
  const auto address = booted.addressOf(kDigitizer);
  auto probe = [&] { return dtuhid("IndigoKeyboardButtonEvent", kDigitizer, keyPayload(0, 2), true); };

  // Six connections of one process, as the streaming tool holds, each asking.
  auto errors = std::make_shared<std::promise<std::string>>();
  // One flag and one promise for the six clients together: the first error on any of them is
  // enough to fail the test, and a second must not set the promise again.
  auto once = std::make_shared<std::once_flag>();
  std::vector<std::shared_ptr<vnp::xpc::Connection>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(vnp::xpc::Connection::createFromEndpoint(vnp::xpc::Endpoint(address)));
    clients.back()->setEventHandler([errors, once](const ObjectRef& event) {
      if (auto error = as<vnp::xpc::Error>(event)) {
        std::call_once(*once, [&] { errors->set_value(error->description().value_or("")); });
      }
    });
    clients.back()->resume();
  }
  // Asks on each client in turn and counts the dictionaries that come back, so an error object or
  // a timeout lowers the count. Run once before the hoard, it also makes each client a peer that
  // has asked.
  auto askEach = [&] {
    std::size_t answered = 0;
    for (auto& client : clients) {
      auto answer = std::make_shared<std::promise<ObjectRef>>();
      client->sendWithReply(probe(), [answer](const ObjectRef& reply) { answer->set_value(reply); });
      auto future = answer->get_future();
      if (future.wait_for(kServicePatience) == std::future_status::ready && as<Dictionary>(future.get())) ++answered;
    }
    return answered;
  };
  ASSERT_EQ(askEach(), clients.size());

  // The hoarder takes each connection over a socket pair from a child that made it and ended.
  int done[2];
  // Carries one byte from the hoarder: 'h' when the first of its connections was told to go, 'n'
  // when it was not. If the hoarder ends early, the pipe closes and the parent reads nothing.
  ASSERT_EQ(::pipe(done), 0);
  const std::size_t connections = bound + 200;
  const pid_t hoarder = ::fork();
  ASSERT_GE(hoarder, 0);
  if (hoarder == 0) {
    ::close(done[0]);
    std::vector<vnp::posix::Descriptor> held;
    for (std::size_t i = 0; i < connections; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) ::_exit(10);
      // A new process makes each connection, so the process that connected is never the one that
      // holds it. A service that counted by maker would see many small peers here, not one large
      // one.
      const pid_t maker = ::fork();
      if (maker == 0) {
        auto made = rawConnect(address);
        if (!made) ::_exit(1);
        const int fd = made.get();
        // The descriptor travels beside one byte of ordinary data. The receiver checks for both: a
        // datagram of length 1 and exactly one descriptor with it.
        char byte = 0;
        iovec vector{&byte, 1};
        // The buffer must be aligned for its header and sized with the padding, while the length
        // set below leaves the padding at the end out. On 64-bit Linux that is 24 bytes of space
        // and a length of 20 for one descriptor.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &header, 0) == 1 ? 0 : 2);
      }
      ::close(pair[1]);
      std::vector<vnp::posix::Descriptor> taken;
      std::uint8_t byte;
      pollfd handed{pair[0], POLLIN, 0};
      if (maker < 0 || ::poll(&handed, 1, 30'000) != 1 ||
          vnp::xpc::seqpacket::receiveDatagram(pair[0], {&byte, 1}, taken) != 1 || taken.size() != 1) {
        ::_exit(11);
      }
      ::close(pair[0]);
      ::waitpid(maker, nullptr, 0);
      // By now the maker has ended and been reaped. The connection lives on because this process
      // holds its descriptor, which the kernel kept alive while it was in the datagram.
      held.push_back(std::move(taken.front()));
    }
    // Once the service reached its bound, the first of the hoard is told to go.
    std::vector<std::uint8_t> notice(vnp::xpc::wire::kMaxInlineSize);
    pollfd readable{held.front().get(), POLLIN, 0};
    const ssize_t count =
        ::poll(&readable, 1, 60'000) == 1 ? ::recv(held.front().get(), notice.data(), notice.size(), 0) : -1;
    // Any other message or an end without words does not count: the hoard's earliest connection
    // must have received the notice itself.
    const bool told = count > 0 && noticeIn({notice.begin(), notice.begin() + count});
    (void)!::write(done[1], told ? "h" : "n", 1);
    // The hoarder must stay alive while the parent asks again. If it ended, its connections would
    // close and free their places, and the clients' answers would prove nothing. The parent ends
    // it with SIGKILL.
    for (;;) ::pause();
  }
  ::close(done[1]);
  char byte = 0;
  // The parent closed its own writing end first. Otherwise this read would wait for ever on a
  // hoarder that ended without writing.
  EXPECT_EQ(::read(done[0], &byte, 1), 1) << "the hoarder could not make its connections";
  ::close(done[0]);
  EXPECT_EQ(byte, 'h') << "the first of the hoard was not told to go";

  EXPECT_EQ(askEach(), clients.size()) << "every client that asked is still answered";
  auto heard = errors->get_future();
  EXPECT_EQ(heard.wait_for(0s), std::future_status::timeout) << heard.get();
  ::kill(hoarder, SIGKILL);
  ::waitpid(hoarder, nullptr, 0);
  for (auto& client : clients) client->cancel();
}

TEST(DeviceSpawn, MalformedOptionsCompleteWithAnErrorAndSpawnNothing) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  const std::string marker = booted.fixture.path() + ".spawned";
  const std::string program = booted.fixture.path() + ".program";
  // The script leaves an empty marker file when it runs. That catches a spawn that reports an
  // error but starts the program all the same.
  std::ofstream(program) << "#!/bin/sh\n: > " << marker << "\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  using vnp::cf::Array;
  using vnp::cf::Dict;
  // One fault in each: a number among the arguments, a zero byte in a text, "=" in a variable's
  // name, and values of the wrong type or range. The strings with a zero byte are built with their
  // length, 3, since a plain literal would end at the zero.
  const Dict cases[] = {
      {{"arguments", Array{program, 7}}},
      {{"arguments", Array{program, std::string("a\0b", 3)}}},
      {{"environment", Dict{{"A=B", "c"}}}},
      {{"environment", Dict{{"A", std::string("c\0d", 3)}}}},
      {{"stdout", "1"}},
      {{"stderr", -4}},
      {{"standalone", "yes"}},
  };
  for (bool standalone : {false, true}) {
    // Each entry is copied, so that adding the standalone option leaves the table as it was. The
    // entry with its own bad standalone value keeps it in both rounds.
    for (auto options : cases) {
      if (!options.contains("standalone")) options["standalone"] = standalone;
      auto [error, pid] = spawnOn(*booted.device, program, options);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), vnp::cs::kSimErrorDomain);
      EXPECT_EQ(pid, 0);
    }
  }
  // The program would run in another process: give it the time to leave its mark.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove(program);
}

// Talks to the runtime's services directly, without SimDevice in between. The checks seen here are
// therefore the runtime's own and do not depend on what the client side would have stopped.
TEST(DeviceSpawn, TheRuntimeRefusesMalformedRequests) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  // The address is derived from the device's directory, its udid and the service's name, not
  // looked up through the device.
  auto address = [&](const char* service) {
    return vnsim::serviceAddress(booted.fixture.path() + "/" + booted.udid, booted.udid, service);
  };
  auto request = [](const char* command, std::vector<std::pair<const char*, ObjectRef>> entries) {
    auto message = Dictionary::create();
    message->set("command", vnp::xpc::String::create(command));
    for (auto& [key, value] : entries) message->set(key, value);
    return message;
  };
  auto arguments = vnp::xpc::Array::create();
  // A number where the arguments should be text; the spawn request is otherwise complete, with a
  // path that exists.
  arguments->append(vnp::xpc::Int64::create(1));
  const std::pair<const char*, std::shared_ptr<Dictionary>> cases[] = {
      {"control", request("spawn", {})},
      {"control", request("spawn", {{"path", vnp::xpc::String::create("/bin/true")}, {"arguments", arguments}})},
      {"control", request("spawn", {{"path", vnp::xpc::String::create("/bin/true")},
                                    {"arguments", vnp::xpc::Array::create()},
                                    {"stdout", vnp::xpc::Int64::create(1)}})},
      {"control", request("post", {})},
      {"notify", request("register", {})},
      {"notify", request("post", {{"name", vnp::xpc::String::create("x")}})},
  };
  for (const auto& [service, message] : cases) {
    auto reply = as<Dictionary>(call(address(service), message));
    ASSERT_TRUE(reply) << service;
    // The refusal has to be a reply with an error entry. A dropped connection would give an error
    // object instead of a dictionary and stop at the assertion above.
    EXPECT_TRUE(reply->value("error")) << service;
  }
}

TEST(DeviceSpawn, ADeviceRuntimeThatIsKilledTakesItsProcessesWithIt) {
  BootedDevice booted;
  ASSERT_TRUE(booted.device);
  auto [error, pid] =
      spawnOn(*booted.device, "/bin/sleep", {{"arguments", vnp::cf::Array{"/bin/sleep", "60"}}, {"standalone", false}});
  ASSERT_FALSE(error) << error->description();
  ASSERT_FALSE(processGone(pid));
  std::ifstream file(booted.fixture.path() + "/" + booted.udid + "/runtime.pid");
  int runtime = 0;
  file >> runtime;
  // A file that is absent or unreadable leaves 0 here. The test must stop then, because kill with
  // 0 signals the caller's whole process group, the test included.
  ASSERT_GT(runtime, 0);
  ::kill(runtime, SIGKILL);
  // The process goes some time after the runtime does, so its state is polled, not read once.
  EXPECT_TRUE(vn::testing::eventually([&] { return processGone(pid); }, kServicePatience));
}

}  // namespace
