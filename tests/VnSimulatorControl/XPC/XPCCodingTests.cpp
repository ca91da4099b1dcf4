/*
 * Exercises the XPC coding layer in both directions: values become XPC objects through XPCEncoder,
 * and XPCDecoderImpl reads them back. Records list their fields once in codingFields, and small
 * helpers do the round trips and pick failures apart into path, text and case. The tests fix the
 * wire types, the treatment of absent values, the error paths and the nesting limit. Containers
 * are also driven by hand, and XPCValue is compared with the objects it mirrors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnSimulatorControl/XPC/XPCDecoder.h"
#include "VnSimulatorControl/XPC/XPCEncoder.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/UUID.h"
#include "vnp/xpc/Connection.h"

namespace {

using vn::testing::thrown;
using namespace vn;
namespace xpc = vnp::xpc;

// One field list serves both encoding and decoding. S is a template parameter so that self can be
// const or mutable as the direction needs.
struct Bounds {
  double x = 0;
  double y = 0;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
  }
  bool operator==(const Bounds&) const = default;
};

// The order in codingFields is the order of the keys in the encoded dictionary, which the
// round-trip test relies on. label and bounds are left out when they are empty.
struct Display {
  std::string name;
  std::optional<std::string> label;
  std::optional<Bounds> bounds;
  bool active = false;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("name", self.name);
    c.field("label", self.label);
    c.field("bounds", self.bounds);
    c.field("active", self.active);
  }
  bool operator==(const Display&) const = default;
};

struct Report {
  std::vector<Display> displays;
  // Inside a list an absent value can't be left out without shifting those after it, so it travels
  // as an XPC null.
  std::vector<std::optional<std::int64_t>> slots;
  // The two levels differ: an empty outer optional leaves the key out, while a present outer one
  // holding an empty inner one can't be encoded as a field.
  std::optional<std::optional<std::string>> note;
  std::map<std::string, Bytes> blobs;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("displays", self.displays);
    c.field("slots", self.slots);
    c.field("note", self.note);
    c.field("blobs", self.blobs);
  }
  bool operator==(const Report&) const = default;
};

// Starts both ways at an empty coding path, so a failure's path is relative to the value itself.
template <class T>
T roundTrip(const T& value) {
  return XPCDecoderImpl(XPCEncoder().encode(value), {}).decode<T>();
}

template <class T>
T decoded(const xpc::ObjectRef& object) {
  return XPCDecoderImpl(object, {}).decode<T>();
}

std::string pathText(const XPCCodingPath& path) {
  std::string text;
  for (const auto& key : path) text += (text.empty() ? "" : ".") + key.stringValue;
  return text;
}

// Runs the decode and gives the failure's path, description and case.
template <class F>
std::tuple<std::string, std::string, XPCDecodingError::Case> decodingFailure(F&& decode) {
  // The description and the case are returned apart, because several failures share a case and
  // differ in their text alone.
  auto error = thrown<XPCDecodingError>(decode);
  return {pathText(error.context().codingPath), error.context().debugDescription, error.value()};
}

// Sets the entries in the order given, which matters where a test looks at the order of the keys.
std::shared_ptr<xpc::Dictionary> dictionary(std::initializer_list<std::pair<const char*, xpc::ObjectRef>> entries) {
  auto d = xpc::Dictionary::create();
  for (const auto& [key, value] : entries) d->set(key, value);
  return d;
}

TEST(XPCCodingTests, RecordsRoundTripAndAbsentOptionalsLeaveTheirKeysOut) {
  // Covers both states of each optional, two nulls in a row inside a list, and an empty blob
  // beside a filled one.
  Report report{
      .displays = {{"main", "Built-in", Bounds{1.5, -2}, true}, {"second", std::nullopt, std::nullopt, false}},
      .slots = {1, std::nullopt, std::nullopt, -7},
      .note = std::optional<std::string>("n"),
      .blobs = {{"empty", {}}, {"three", {1, 2, 3}}},
  };
  EXPECT_EQ(roundTrip(report), report);
  Report bare;
  EXPECT_EQ(roundTrip(bare), bare);

  auto object = xpc::as<xpc::Dictionary>(XPCEncoder().encode(report));
  ASSERT_NE(object, nullptr);
  // The second display has neither label nor bounds, so its dictionary should hold two keys.
  auto second = xpc::as<xpc::Dictionary>(xpc::as<xpc::Array>(object->value("displays"))->at(1));
  EXPECT_FALSE(second->contains("label"));
  EXPECT_FALSE(second->contains("bounds"));
  auto slots = xpc::as<xpc::Array>(object->value("slots"));
  EXPECT_EQ(slots->at(1)->type(), xpc::Type::Null);
  // An empty blob is still written as a data object of length 0, so it stays distinct from an
  // absent one.
  EXPECT_EQ(xpc::as<xpc::Data>(xpc::as<xpc::Dictionary>(object->value("blobs"))->value("empty"))->bytes().size(), 0u);
  EXPECT_FALSE(xpc::as<xpc::Dictionary>(XPCEncoder().encode(bare))->contains("note"));

  // The keys of a record arrive in the order it wrote them.
  std::vector<std::string> keys;
  for (const auto& entry : second->entries()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "active"}));
}

TEST(XPCCodingTests, AbsentValuesInsideAnOptionalOrAList) {
  // A list of absent values is a list of nulls, and reads back as absent values.
  auto nulls = xpc::as<xpc::Array>(XPCEncoder().encode(std::vector<std::optional<std::string>>(2)));
  ASSERT_EQ(nulls->count(), 2u);
  EXPECT_EQ(nulls->at(0)->type(), xpc::Type::Null);
  EXPECT_EQ(decoded<std::vector<std::optional<std::string>>>(nulls), std::vector<std::optional<std::string>>(2));

  // A present field holding an absent value wrote nothing: an encoding error, not a missing key.
  Report report;
  // The outer optional is present here, so the field is encoded, but its inner value produces no
  // object. The error's path therefore ends at the field.
  report.note = std::optional<std::string>();
  {
    auto error = thrown<XPCEncodingError>([&] { XPCEncoder().encode(report); });
    EXPECT_EQ(error.context().debugDescription, "Nested value did not encode any XPC object");
    EXPECT_EQ(pathText(error.context().codingPath), "note");
  }
  {
    // The same failure at the top level has its own text and an empty path, since no field
    // encloses the value.
    auto error = thrown<XPCEncodingError>([&] { XPCEncoder().encode(std::optional<int>()); });
    EXPECT_EQ(error.context().debugDescription, "Value did not encode any XPC object");
    EXPECT_TRUE(error.context().codingPath.empty());
  }
  // Each element converts to a present outer optional. The first holds an empty inner one, which
  // as a list element becomes null instead of the error that the note field gives.
  auto nested = xpc::as<xpc::Array>(
      XPCEncoder().encode(std::vector<std::optional<std::optional<int>>>{std::optional<int>(), std::optional<int>(3)}));
  EXPECT_EQ(nested->at(0)->type(), xpc::Type::Null);
  EXPECT_EQ(xpc::as<xpc::Int64>(nested->at(1))->value(), 3);
}

template <class T>
void expectLimitsRoundTrip() {
  for (T value : {std::numeric_limits<T>::min(), T(0), std::numeric_limits<T>::max()}) {
    EXPECT_EQ(roundTrip(value), value) << xpc_detail::integerName<T>();
    auto object = XPCEncoder().encode(value);
    // Width doesn't travel: signed types become int64 and unsigned types uint64, so the range has
    // to be checked again on decoding.
    EXPECT_EQ(object->type(), std::is_signed_v<T> ? xpc::Type::Int64 : xpc::Type::UInt64);
  }
}

TEST(XPCCodingTests, EveryIntegerWidthRoundTripsAtItsLimits) {
  expectLimitsRoundTrip<std::int8_t>();
  expectLimitsRoundTrip<std::int16_t>();
  expectLimitsRoundTrip<std::int32_t>();
  expectLimitsRoundTrip<std::int64_t>();
  // Where int64_t is long, long long is a distinct type of the same width and needs support of its
  // own.
  expectLimitsRoundTrip<long long>();
  expectLimitsRoundTrip<std::uint8_t>();
  expectLimitsRoundTrip<std::uint16_t>();
  expectLimitsRoundTrip<std::uint32_t>();
  expectLimitsRoundTrip<std::uint64_t>();
  // Widening the byte 0xFF without its sign would give 255 here.
  EXPECT_EQ(xpc::as<xpc::Int64>(XPCEncoder().encode(std::int8_t(-1)))->value(), -1);  // sign-extended
}

// Two rules apply in turn. The XPC type must match exactly, so a uint64 holding 1 is refused as
// Int64 although it would fit; then the value must fit the width, so 2147483648 is refused as
// Int32, whose maximum is 2147483647.
TEST(XPCCodingTests, ScalarsAreReadOnlyFromTheirOwnTypeAndWithinTheirWidth) {
  using Case = XPCDecodingError::Case;
  struct Row {
    const char* name;
    std::function<void()> decode;
    std::string description;
    Case errorCase;
  };
  auto i64 = [](std::int64_t v) { return xpc::Int64::create(v); };
  auto u64 = [](std::uint64_t v) { return xpc::UInt64::create(v); };
  // Type errors are TypeMismatch, while values out of range and ill-formed text are DataCorrupted.
  // The last row's text ends in 0xC3, which opens a two-byte UTF-8 sequence that never gets its
  // second byte.
  const Row rows[] = {
      {"300 as Int8", [&] { decoded<std::int8_t>(i64(300)); }, "300 does not fit in Int8",
       XPCDecodingError::DataCorrupted{}},
      {"-129 as Int8", [&] { decoded<std::int8_t>(i64(-129)); }, "-129 does not fit in Int8",
       XPCDecodingError::DataCorrupted{}},
      {"40000 as Int16", [&] { decoded<std::int16_t>(i64(40000)); }, "40000 does not fit in Int16",
       XPCDecodingError::DataCorrupted{}},
      {"2^31 as Int32", [&] { decoded<std::int32_t>(i64(2147483648)); }, "2147483648 does not fit in Int32",
       XPCDecodingError::DataCorrupted{}},
      {"256 as UInt8", [&] { decoded<std::uint8_t>(u64(256)); }, "256 does not fit in UInt8",
       XPCDecodingError::DataCorrupted{}},
      {"65536 as UInt16", [&] { decoded<std::uint16_t>(u64(65536)); }, "65536 does not fit in UInt16",
       XPCDecodingError::DataCorrupted{}},
      {"2^32 as UInt32", [&] { decoded<std::uint32_t>(u64(4294967296)); }, "4294967296 does not fit in UInt32",
       XPCDecodingError::DataCorrupted{}},
      {"uint64 as Int64", [&] { decoded<std::int64_t>(u64(1)); }, "Expected int64, found uint64",
       XPCDecodingError::TypeMismatch{}},
      {"int64 as UInt32", [&] { decoded<std::uint32_t>(i64(1)); }, "Expected uint64, found int64",
       XPCDecodingError::TypeMismatch{}},
      {"int64 as double", [&] { decoded<double>(i64(1)); }, "Expected double, found int64",
       XPCDecodingError::TypeMismatch{}},
      {"string as float", [&] { decoded<float>(xpc::String::create("1")); }, "Expected double, found string",
       XPCDecodingError::TypeMismatch{}},
      {"int64 as bool", [&] { decoded<bool>(i64(1)); }, "Expected bool, found int64", XPCDecodingError::TypeMismatch{}},
      {"data as text", [&] { decoded<std::string>(xpc::Data::create({})); }, "Expected string, found data",
       XPCDecodingError::TypeMismatch{}},
      {"text as data", [&] { decoded<Bytes>(xpc::String::create("")); }, "Expected data, found string",
       XPCDecodingError::TypeMismatch{}},
      {"data as uuid", [&] { decoded<vnp::fnd::UUID>(xpc::Data::create({})); }, "Expected uuid, found data",
       XPCDecodingError::TypeMismatch{}},
      {"array as record", [&] { decoded<Bounds>(xpc::Array::create()); }, "Expected dictionary, found array",
       XPCDecodingError::TypeMismatch{}},
      {"dictionary as list", [&] { decoded<std::vector<int>>(xpc::Dictionary::create()); },
       "Expected array, found dictionary", XPCDecodingError::TypeMismatch{}},
      {"ill-formed text", [&] { decoded<std::string>(xpc::String::create("caf\xc3")); }, "String is not valid UTF-8",
       XPCDecodingError::DataCorrupted{}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [path, description, errorCase] = decodingFailure(row.decode);
    EXPECT_EQ(description, row.description);
    // Compares which alternative is held, not its contents.
    EXPECT_EQ(errorCase.index(), row.errorCase.index());
    // Each row decodes a bare value, so there is no key to name.
    EXPECT_EQ(path, "");
  }
  // The limits themselves must still be accepted: 127 and -128 pass where 300 and -129 fail.
  EXPECT_EQ(decoded<std::int8_t>(i64(127)), 127);
  EXPECT_EQ(decoded<std::int8_t>(i64(-128)), -128);
}

TEST(XPCCodingTests, FloatsTravelAsTheDoubleOfTheirOwnValue) {
  auto object = XPCEncoder().encode(0.1f);
  EXPECT_EQ(xpc::as<xpc::Double>(object)->value(), static_cast<double>(0.1f));
  // 0.1f is about 0.1000000015 as a double, which differs from the double 0.1. The encoder must
  // widen the float's own value and not go through its decimal text.
  EXPECT_NE(xpc::as<xpc::Double>(object)->value(), 0.1);
  // In the other direction the double 0.1 is rounded to the nearest float, which is 0.1f.
  EXPECT_EQ(decoded<float>(xpc::Double::create(0.1)), 0.1f);
  vnp::fnd::UUID uuid;
  EXPECT_EQ(roundTrip(uuid), uuid);
  EXPECT_EQ(xpc::as<xpc::UUID>(XPCEncoder().encode(uuid))->bytes(), uuid.bytes());
}

TEST(XPCCodingTests, FailuresNameTheirPath) {
  // A null bounds argument leaves the key out, so the record stays valid and a failure can come
  // only from what a test adds.
  auto display = [](xpc::ObjectRef bounds) {
    auto d = dictionary({{"name", xpc::String::create("d")}, {"active", xpc::Bool::create(true)}});
    if (bounds) d->set("bounds", bounds);
    return d;
  };
  auto displays = xpc::Array::create();
  displays->append(display(nullptr));
  // The first display is valid, so the failure lies at index 1, where y is a string and not a
  // double. The path names each step down to it.
  displays->append(display(dictionary({{"x", xpc::Double::create(1)}, {"y", xpc::String::create("2")}})));
  auto report =
      dictionary({{"displays", displays}, {"slots", xpc::Array::create()}, {"blobs", xpc::Dictionary::create()}});
  auto [path, description, errorCase] = decodingFailure([&] { decoded<Report>(report); });
  EXPECT_EQ(path, "displays.Index 1.bounds.y");
  EXPECT_EQ(description, "Expected double, found string");

  // A missing key is reported at the record's path; the key travels beside it.
  {
    // Both slots and blobs are missing. Fields are read in codingFields order, so slots is the one
    // reported.
    auto error = thrown<XPCDecodingError>([&] { decoded<Report>(dictionary({{"displays", xpc::Array::create()}})); });
    const auto* missing = std::get_if<XPCDecodingError::KeyNotFound>(&error.value());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(error.context().debugDescription, "Missing key slots");
    EXPECT_EQ(missing->key.stringValue, "slots");
    EXPECT_TRUE(error.context().codingPath.empty());
  }

  // An XPC null under an optional field is a wrong type, not an absent field.
  auto nullLabel = display(nullptr);
  // Absence of a field is shown by a missing key. Inside a list, null is the mark for an absent
  // value, so the same object is accepted there.
  nullLabel->set("label", xpc::Null::shared());
  std::tie(path, description, errorCase) = decodingFailure([&] { decoded<Display>(nullLabel); });
  EXPECT_EQ(path, "label");
  EXPECT_EQ(description, "Expected string, found null");
  EXPECT_TRUE(std::holds_alternative<XPCDecodingError::TypeMismatch>(errorCase));
}

TEST(XPCCodingTests, ListsAndKeyedContainersByHand) {
  auto two = xpc::Array::create();
  two->append(xpc::Int64::create(1));
  two->append(xpc::Null::shared());
  // The container is given the path it sits at, and its errors add the index to it.
  XPCUnkeyedDecodingContainer list(two, {{"list", std::nullopt}});
  // A false answer must leave the position where it is, since the next decode still reads the 1. A
  // true answer, two lines on, consumes the null and reaches the end.
  EXPECT_FALSE(list.decodeNil());
  EXPECT_EQ(list.decode<int>(), 1);
  EXPECT_TRUE(list.decodeNil());
  EXPECT_TRUE(list.isAtEnd());
  auto [path, description, errorCase] = decodingFailure([&] { list.decode<int>(); });
  // Both elements have been consumed, so the failed read names index 2, one past the last.
  EXPECT_EQ(path, "list.Index 2");
  EXPECT_EQ(description, "Array has no element at index 2");
  EXPECT_TRUE(std::holds_alternative<XPCDecodingError::ValueNotFound>(errorCase));

  auto d = dictionary({{"b", xpc::Null::shared()}, {"a", xpc::Int64::create(1)}});
  XPCKeyedDecodingContainer keyed(d, {});
  EXPECT_EQ(keyed.allKeys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(keyed.contains("b"));
  // The key is present, and a null under it doesn't count as nil, in line with the label field
  // above. A key that isn't there makes decodeNil throw, while decodeIfPresent returns nothing.
  EXPECT_FALSE(keyed.decodeNil("b"));
  EXPECT_THROW(keyed.decodeNil("c"), XPCDecodingError);
  EXPECT_EQ(keyed.decodeIfPresent<int>("c"), std::nullopt);
  EXPECT_EQ(keyed.superDecoder("a").codingPath.back().stringValue, "a");

  // Containers written by hand share the objects they write into.
  auto box = std::make_shared<XPCBox>();
  // The box is where the encoder puts its result, so the test can look at the object after writing
  // through several containers.
  XPCEncoderImpl encoder(box, {});
  auto outer = encoder.container();
  auto inner = outer.nestedUnkeyedContainer("items");
  inner.encode(std::string("x"));
  inner.encodeNil();
  // Asking for the keyed container again must return the same dictionary, so "n" lands beside
  // "items" and doesn't replace it.
  encoder.container().encode(2, "n");
  // The box already holds a dictionary, and one value can't be a list as well.
  EXPECT_THROW(encoder.unkeyedContainer(), XPCEncodingError);
  auto expected = xpc::Array::create();
  expected->append(xpc::String::create("x"));
  expected->append(xpc::Null::shared());
  EXPECT_TRUE(xpc::equal(box->object, dictionary({{"items", expected}, {"n", xpc::Int64::create(2)}})));
}

TEST(XPCCodingTests, XPCValueMirrorsAnyObject) {
  // A connection has no value to mirror, so XPCValue keeps just the name of its type.
  auto connection = xpc::Connection::createFromEndpoint(*xpc::Endpoint::create("nowhere"));
  auto list = xpc::Array::create();
  // These bytes fail when decoded as std::string, but the mirror accepts them and puts U+FFFD, the
  // bytes EF BF BD, in place of the broken sequence.
  list->append(xpc::String::create("caf\xc3"));
  list->append(connection);
  list->append(xpc::Null::shared());
  auto object = dictionary({{"list", list}, {"u", xpc::UInt64::create(3)}, {"d", xpc::Data::create({9})}});
  XPCValue expected = XPCValue::dictionary({
      {"list", XPCValue::array({XPCValue::string("caf\xef\xbf\xbd"), XPCValue::other("connection"), XPCValue::null()})},
      {"u", XPCValue::uint64(3)},
      {"d", XPCValue::data({9})},
  });
  EXPECT_EQ(XPCValue(object), expected);
  EXPECT_EQ(decoded<XPCValue>(object), expected);
  // The number alone doesn't make two values equal; the XPC type counts too.
  EXPECT_NE(XPCValue::uint64(3), XPCValue::int64(3));
  // Equality follows the floating-point rule that NaN differs from itself, so a mirror holding NaN
  // doesn't equal its own copy.
  EXPECT_NE(XPCValue::double_(NAN), XPCValue::double_(NAN));
  EXPECT_EQ(XPCValue::double_(0.5), XPCValue(xpc::Double::create(0.5)));
}

// Recursive through its vector, so the depth of the data sets the depth of the decoder's calls.
struct Node {
  std::vector<Node> children;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("children", self.children);
  }
};

TEST(XPCCodingTests, DeepTreesFailInsteadOfRecursingWithoutBound) {
  // Deeper than any peer may send: the wire stops earlier, but trees also come from elsewhere.
  auto top = xpc::Dictionary::create();
  auto current = top;
  // Each round adds a list and a record inside it, so the tree is far past the limit of 256
  // levels.
  for (int i = 0; i < 5000; ++i) {
    auto children = xpc::Array::create();
    auto child = xpc::Dictionary::create();
    children->append(child);
    current->set("children", children);
    current = child;
  }
  // Completes the innermost record, so a missing key can't be the reason for the failure.
  current->set("children", xpc::Array::create());
  auto [path, description, errorCase] = decodingFailure([&] { decoded<Node>(top); });
  EXPECT_EQ(description, "Nesting deeper than 256 levels");
  EXPECT_TRUE(std::holds_alternative<XPCDecodingError::DataCorrupted>(errorCase));
  // Building a mirror walks the tree without going through a record's fields, so it needs the same
  // limit.
  EXPECT_THROW(XPCValue{top}, XPCDecodingError);

  // A single level still decodes, which shows that the type itself is accepted and depth was the
  // cause.
  auto shallow = dictionary({{"children", xpc::Array::create()}});
  EXPECT_TRUE(decoded<Node>(shallow).children.empty());
}

}  // namespace
