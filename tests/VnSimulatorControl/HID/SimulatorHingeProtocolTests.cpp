// The hinge stream's shapes: the request as written, events as read, with a sample whose angle
// does not decode kept as a valid sample carrying its error.
#include <gtest/gtest.h>

#include "VnSimulatorControl/CoreDevice/SimulatorHingeProtocol.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"
#include "VnSimulatorControl/XPC/XPCValue.h"

namespace {

using namespace vn;
using Hinge = SimulatorHingeProtocol;
namespace xpc = vnp::xpc;

// Builds the wire form of an angle. The converter's coefficient 1 and constant 0 leave the value
// as it is.
std::shared_ptr<xpc::Dictionary> measurement(double value) {
  auto converter = xpc::Dictionary::create();
  converter->set("coefficient", xpc::Double::create(1));
  converter->set("constant", xpc::Double::create(0));
  auto unit = xpc::Dictionary::create();
  unit->set("symbol", xpc::String::create("°"));
  unit->set("converter", converter);
  auto result = xpc::Dictionary::create();
  result->set("value", xpc::Double::create(value));
  result->set("unit", unit);
  return result;
}

std::shared_ptr<xpc::Dictionary> sample(bool valid, std::optional<double> timestamp, xpc::ObjectRef angle) {
  auto result = xpc::Dictionary::create();
  result->set("isAngleValid", xpc::Bool::create(valid));
  // A missing timestamp or angle is left out of the dictionary altogether, so the decoder meets an
  // absent key and not a null value.
  if (timestamp) result->set("timestamp", xpc::Double::create(*timestamp));
  if (angle) result->set("angle", angle);
  return result;
}

// Nests the samples where the decoder looks for them, under the side channel status, then pushing,
// then elements, with the channel's identifier beside the status.
xpc::ObjectRef event(std::vector<xpc::ObjectRef> samples) {
  auto elements = xpc::Array::create();
  for (auto& s : samples) elements->append(s);
  auto pushing = xpc::Dictionary::create();
  pushing->set("elements", elements);
  auto status = xpc::Dictionary::create();
  status->set("pushing", pushing);
  auto result = xpc::Dictionary::create();
  result->set("XPCSideChannel.uniqueIdentifier", xpc::String::create("side"));
  result->set("CoreDevice.XPCMessageKey.sideChannelStatus", status);
  return result;
}

TEST(SimulatorHingeProtocol, TheStreamRequestWritesADurationAsTwoIntegers) {
  Hinge::StreamInput input{{{0.5, {"°", {1, 0}}}, {5}}, {vnp::fnd::UUID()}};
  auto tree = XPCValue(XPCEncoder().encode(input));
  const auto& actual = tree.get<XPCValue::Dictionary>()->at("actualInput");
  // The interval of 5 is written as a signed 0 followed by an unsigned 5; the order and the
  // integer types are part of the expected form.
  EXPECT_EQ(actual.get<XPCValue::Dictionary>()->at("updateInterval"),
            XPCValue::array({XPCValue::int64(0), XPCValue::uint64(5)}));
}

TEST(SimulatorHingeProtocol, SamplesDecodeValidInvalidOrCarryingTheirAngleError) {
  auto decoded = XPCDecoderImpl(event({sample(true, 1.5, measurement(90)), sample(false, std::nullopt, nullptr),
                                       sample(true, 2.5, xpc::String::create("ninety"))}),
                                {})
                     .decode<Hinge::StreamEvent>();
  EXPECT_EQ(decoded.channel, "side");
  const auto& elements = decoded.status.pushing.elements;
  // Stops the test on a wrong count, since the indexing below could run past the end.
  ASSERT_EQ(elements.size(), 3u);
  const auto* first = std::get_if<Hinge::Sample::Valid>(&elements[0].value);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(std::get<Hinge::Measurement>(first->angle).value, 90);
  EXPECT_TRUE(std::holds_alternative<Hinge::Sample::Invalid>(elements[1].value)) << "an invalid sample reads no angle";
  const auto* third = std::get_if<Hinge::Sample::Valid>(&elements[2].value);
  ASSERT_TRUE(third);
  // The angle holds either a measurement or the error from decoding it, so a string in its place
  // costs only that angle; the sample stays valid and its neighbours are still read.
  EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(third->angle));

  // A time stamp is required once a sample claims a valid angle, and its absence loses the whole
  // event; the invalid sample above decodes without one.
  EXPECT_THROW(XPCDecoderImpl(event({sample(true, std::nullopt, measurement(1))}), {}).decode<Hinge::StreamEvent>(),
               XPCDecodingError)
      << "a missing time stamp fails the event";
}

}  // namespace
