// The display report, its pushes and the touchscreen list, decoded from XPC trees as the device
// sends them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"
#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"
#include "VnSimulatorControl/Display/SimulatorDisplayUpdatesProtocol.h"
#include "vnp/fnd/UUID.h"

namespace {

using namespace vn;
namespace xpc = vnp::xpc;
using DictRef = std::shared_ptr<xpc::Dictionary>;

// NaN and infinity are valid XPC doubles, so decoding lets them through and a later check has to
// refuse them. That check runs before the one for negative sizes: a NaN origin beside a width of
// -1 is reported as a non-finite coordinate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

xpc::ObjectRef str(std::string_view text) { return xpc::String::create(text); }

// A rectangle travels as two pairs, [[x, y], [w, h]], and all four numbers must be doubles.
// Integers are refused while decoding.
xpc::ObjectRef bounds(double x, double y, double w, double h) {
  auto outer = xpc::Array::create();
  auto origin = xpc::Array::create();
  origin->append(xpc::Double::create(x));
  origin->append(xpc::Double::create(y));
  auto size = xpc::Array::create();
  size->append(xpc::Double::create(w));
  size->append(xpc::Double::create(h));
  outer->append(origin);
  outer->append(size);
  return outer;
}

// The kind is expressed by which key is present, not by a value: the dictionary holds exactly one
// entry, whose content is an empty dictionary.
xpc::ObjectRef kind(bool integrated) {
  auto type = xpc::Dictionary::create();
  type->set(integrated ? "integrated" : "external", xpc::Dictionary::create());
  return type;
}

// A record of an active integrated display, 640 x 1136 at scale 2.
DictRef record(std::string id, std::optional<bool> active = true, std::optional<std::string> backlight = "activeOn") {
  auto r = xpc::Dictionary::create();
  r->set("uniqueId", str(id));
  r->set("name", str("Display"));
  // An empty optional leaves the key out altogether. Rows depend on this, because whether the
  // records have an activity or a usable backlight decides if a report is read as legacy.
  if (active) r->set("active", xpc::Bool::create(*active));
  if (backlight) r->set("backlightState", str(*backlight));
  r->set("primary", xpc::Bool::create(false));
  r->set("bounds", bounds(0, 0, 640, 1136));
  // The scale is an integer although the bounds are doubles; a string in its place fails with the
  // path to this key.
  r->set("pointScale", xpc::Int64::create(2));
  r->set("currentOrientation", str("rot0"));
  r->set("type", kind(true));
  return r;
}

// Records are listed in the order given, so sorting is left to the decoder. Passing false for
// current makes a report fail even if its records are sound.
DictRef report(std::vector<DictRef> records, bool current = true) {
  auto output = xpc::Dictionary::create();
  output->set("current", xpc::Bool::create(current));
  auto list = xpc::Array::create();
  for (auto& r : records) list->append(r);
  output->set("displays", list);
  return output;
}

// Direct replies wrap the report in this envelope, which is why decoding errors in them start with
// CoreDevice.output. Pushed reports are not wrapped.
xpc::ObjectRef reply(const xpc::ObjectRef& output) {
  auto envelope = xpc::Dictionary::create();
  envelope->set("CoreDevice.output", output);
  return envelope;
}

// The text a CoreDevice error carries after its case's own words.
std::string textOf(const SimulatorCoreDeviceError& error) {
  if (error.is<SimulatorCoreDeviceError::TimedOut>()) return "timed out";
  const std::string& text = error.description();
  // Cuts at the first colon and space, so "Invalid simulator CoreDevice response: Too many HID
  // services" becomes "Too many HID services" and later colons, as in a decoding path, survive.
  // The description has to contain that separator, which is why a time-out is answered before this
  // point.
  return text.substr(text.find(": ") + 2);
}

// Flattens a report to one line so that a table can compare all four cases as text. Displays keep
// their order, with + for active, ? for unknown activity and - for the rest: an active A and an
// inactive B give "displays: A+ B-".
std::string reportOutcome(const SimulatorDisplayReport& report) {
  using R = SimulatorDisplayReport;
  if (const auto* failed = std::get_if<R::Failed>(&report.value())) return "failed: " + textOf(failed->error);
  if (const auto* displays = std::get_if<R::Displays>(&report.value())) {
    std::string text = "displays:";
    for (const auto& d : displays->displays) {
      text += " " + d.uniqueID + (d.isActive() ? "+" : d.activity == SimulatorDisplayActivity::unknown ? "?" : "-");
    }
    return text;
  }
  // Legacy entries have no identity to print, so only their number is shown.
  if (const auto* legacy = std::get_if<R::Legacy>(&report.value())) {
    return "legacy: " + std::to_string(legacy->integrated.size());
  }
  // Transitioning is the one case left here, hence the unchecked access. The incoming display may
  // be absent even so, and then reads as "none".
  const auto& incoming = std::get<R::Transitioning>(report.value()).incoming;
  return "transitioning: " + (incoming ? incoming->uniqueID : std::string("none"));
}

// Changes the dictionary it was given, not a copy, since only the pointer is copied. Each row
// therefore builds a new record; a shared one would carry the change into other rows.
template <class F>
DictRef with(DictRef r, F&& change) {
  change(*r);
  return r;
}

// The rows also fix the order of the checks. The whole tree is decoded first, so a bad scale type
// is reported with its path even when the report is not current. Next comes whether it is current,
// then the limit of 32 records, and only then the records' own values. When several faults meet,
// the text shows which check came first.
TEST(SimulatorDisplayProtocolTests, ReportsDecodeOrFailWithTheirText) {
  std::vector<DictRef> many;
  // Only D100 is active and the others are off, so none of these records suggests a transition.
  // Numbering from 100 keeps the identities equally long, which makes their text order the same as
  // their numeric order.
  for (int i = 0; i < 33; ++i)
    many.push_back(record("D" + std::to_string(100 + i), i == 0, i == 0 ? "activeOn" : "off"));
  std::vector<DictRef> thirtyTwo(many.begin(), many.begin() + 32);
  // Forty records that are also marked as not current break two rules at once; the expected text
  // shows that the count is checked second.
  std::vector<DictRef> forty = many;
  for (int i = 33; i < 40; ++i) forty.push_back(record("D" + std::to_string(100 + i), false, "off"));
  // The limits are 1024 bytes for an identity and for a name. An identity that is too long shares
  // its error text with an empty, missing or repeated one.
  const std::string long1024(1024, 'x');
  const std::string long1025(1025, 'x');
  struct Row {
    const char* name;
    xpc::ObjectRef reply;
    std::string expected;
  };
  // An explicit activity that is false beside a lit backlight (activeOn or activeDimmed) means a
  // transition, and the incoming display is named only if it is integrated. If no record has an
  // explicit activity, backlights decide: activeDimmed gives active, inactiveOn gives inactive,
  // unknown gives unknown. If no backlight says more than unknown either, the report is legacy and
  // counts integrated displays alone. Mixing records with and without activity fails. Empty bounds
  // are accepted for an inactive display, but not for an active or a legacy integrated one.
  const Row rows[] = {
      {"one display", reply(report({record("A")})), "displays: A+"},
      {"sorted by identity", reply(report({record("C", false, "off"), record("A"), record("B", false, "inactiveOn")})),
       "displays: A+ B- C-"},
      {"no records", reply(report({})), "displays:"},
      {"not current is checked first", reply(report(forty, false)), "failed: Report is not current"},
      {"32 records", reply(report(thirtyTwo)), "displays: " + [&] {
         // Spells out "D100+ D101- D102-" and so on up to D131, matching the one active record.
         std::string t;
         for (int i = 0; i < 32; ++i) t += std::string(i ? " " : "") + "D" + std::to_string(100 + i) + (i ? "-" : "+");
         return t;
       }()},
      {"33 records", reply(report(many)), "failed: Too many displays"},
      {"a record that does not decode, though not current",
       reply(report({with(record("A"), [](auto& r) { r.set("pointScale", str("2")); })}, false)),
       "failed: CoreDevice.output.displays.Index 0.pointScale: Expected int64, found string"},
      {"identity of 1024 bytes", reply(report({record(long1024)})), "displays: " + long1024 + "+"},
      {"identity of 1025 bytes", reply(report({record(long1025)})), "failed: Duplicate or empty display identity"},
      {"empty identity", reply(report({record("")})), "failed: Duplicate or empty display identity"},
      {"repeated identity", reply(report({record("A"), record("A", false)})),
       "failed: Duplicate or empty display identity"},
      {"no identity", reply(report({with(record("A"), [](auto& r) { r.set("uniqueId", nullptr); })})),
       "failed: Duplicate or empty display identity"},
      {"name of 1025 bytes", reply(report({with(record("A"), [&](auto& r) { r.set("name", str(long1025)); })})),
       "failed: name"},
      {"scale 0", reply(report({with(record("A"), [](auto& r) { r.set("pointScale", xpc::Int64::create(0)); })})),
       "failed: Invalid display scale"},
      {"type without entry", reply(report({with(record("A"), [](auto& r) { r.set("type", xpc::Dictionary::create()); })})),
       "failed: Invalid display type"},
      {"type with two entries", reply(report({with(record("A"), [](auto& r) {
         // A sound integrated entry does not rescue the type: a second key makes it ambiguous,
         // whatever that key holds.
         auto type = xpc::Dictionary::create();
         type->set("integrated", xpc::Dictionary::create());
         type->set("external", xpc::Int64::create(1));
         r.set("type", type);
       })})),
       "failed: Invalid display type"},
      {"three numbers", reply(report({with(record("A"), [](auto& r) {
         // All values are proper doubles, so decoding succeeds and the wrong number of them is
         // found afterwards. That is why the text has no path, unlike the integer bounds further
         // down.
         auto outer = xpc::Array::create();
         auto first = xpc::Array::create();
         for (int i = 0; i < 3; ++i) first->append(xpc::Double::create(0));
         auto second = xpc::Array::create();
         second->append(xpc::Double::create(1));
         second->append(xpc::Double::create(1));
         outer->append(first);
         outer->append(second);
         r.set("bounds", outer);
       })})),
       "failed: Invalid bounds"},
      {"NaN beside a negative size", reply(report({with(record("A"), [](auto& r) { r.set("bounds", bounds(kNaN, 0, -1, 5)); })})),
       "failed: Non-finite coordinate"},
      {"infinite", reply(report({with(record("A"), [](auto& r) { r.set("bounds", bounds(0, 0, kInf, 5)); })})),
       "failed: Non-finite coordinate"},
      {"negative size", reply(report({with(record("A"), [](auto& r) { r.set("bounds", bounds(0, 0, -1, 5)); })})),
       "failed: Negative size"},
      {"huge bounds are numbers all the same",
       reply(report({with(record("A"), [](auto& r) { r.set("bounds", bounds(0, 0, 1e308, 1e308)); })})), "displays: A+"},
      {"empty bounds of an inactive display",
       reply(report({record("A"), with(record("B", false, "off"), [](auto& r) { r.set("bounds", bounds(0, 0, 0, 0)); })})),
       "displays: A+ B-"},
      {"empty bounds of an active display",
       reply(report({with(record("A"), [](auto& r) { r.set("bounds", bounds(0, 0, 0, 0)); })})),
       "failed: Active display has empty bounds"},
      {"bounds as integers",
       reply(report({with(record("A"), [](auto& r) {
         // Integers fail during decoding, and the path points at the first offending number: pair
         // 0, item 0.
         auto outer = xpc::Array::create();
         for (int i = 0; i < 2; ++i) {
           auto pair = xpc::Array::create();
           pair->append(xpc::Int64::create(0));
           pair->append(xpc::Int64::create(1));
           outer->append(pair);
         }
         r.set("bounds", outer);
       })})),
       "failed: CoreDevice.output.displays.Index 0.bounds.Index 0.Index 0: Expected double, found int64"},
      {"unknown orientation",
       reply(report({with(record("A"), [](auto& r) { r.set("currentOrientation", str("ROT90")); })})),
       "failed: CoreDevice.output.displays.Index 0.currentOrientation: Cannot initialize from invalid String value ROT90"},
      {"a display without activity beside one with",
       reply(report({record("A"), record("B", std::nullopt, "off")})), "failed: Display has no activity"},
      {"legacy", reply(report({record("A", std::nullopt, std::nullopt), record("B", std::nullopt, "unknown")})),
       "legacy: 2"},
      {"legacy without integrated displays",
       reply(report({with(record("A", std::nullopt, std::nullopt), [](auto& r) { r.set("type", kind(false)); })})),
       "legacy: 0"},
      {"legacy with an empty integrated display",
       reply(report({with(record("A", std::nullopt, std::nullopt), [](auto& r) { r.set("bounds", bounds(0, 0, 640, 0)); })})),
       "failed: Invalid integrated display geometry"},
      {"backlights only", reply(report({record("A", std::nullopt, "activeDimmed"), record("B", std::nullopt, "inactiveOn")})),
       "displays: A+ B-"},
      {"unknown activity", reply(report({record("A", std::nullopt, "unknown"), record("B", std::nullopt, "activeOn")})),
       "displays: A? B+"},
      {"a backlight without layout activity that is none of the five",
       reply(report({record("A", std::nullopt, "bright"), record("B", std::nullopt, "off")})),
       "failed: Unknown backlight state"},
      {"no backlight and no activity beside a backlight",
       reply(report({record("A", std::nullopt, std::nullopt), record("B", std::nullopt, "off")})),
       "failed: Display has no activity"},
      {"transition with the incoming display",
       reply(report({record("A", false, "activeDimmed"), record("B", true, "activeOn")})), "transitioning: B"},
      {"transition whose incoming display is external",
       reply(report({record("A", false, "activeDimmed"),
                     with(record("B", true), [](auto& r) { r.set("type", kind(false)); })})),
       "transitioning: none"},
      {"transition: records after the undecided one are not validated",
       reply(report({record("A", false, "activeOn"), with(record("B", true), [](auto& r) { r.set("pointScale", xpc::Int64::create(0)); })})),
       "transitioning: none"},
      {"a provider error", [] {
         // The envelope holds an error and no output at all. The provider's error must come
         // through as domain and code, not as a missing output key.
         auto envelope = xpc::Dictionary::create();
         auto error = xpc::Dictionary::create();
         error->set("domain", str("com.example"));
         error->set("code", xpc::Int64::create(3));
         envelope->set("CoreDevice.error", error);
         return envelope;
       }(),
       "failed: com.example (3)"},
      {"not a dictionary", xpc::Int64::create(1), "failed: Expected dictionary, found int64"},
  };
  for (const auto& row : rows) {
    // Faults come back as a failed report instead of being thrown, even when the reply is not a
    // dictionary at all.
    EXPECT_EQ(reportOutcome(SimulatorDisplayProtocol::report(row.reply)), row.expected) << row.name;
  }
}

TEST(SimulatorDisplayProtocolTests, ReadsTheRecordsValues) {
  // Bounds, scale, orientation and the primary flag all differ from what record() sets, so a value
  // that was ignored or fixed in the decoder would show up.
  auto r = record("A");
  r->set("bounds", bounds(10, 20, 1179, 2556));
  r->set("pointScale", xpc::Int64::create(3));
  r->set("currentOrientation", str("rot90"));
  r->set("primary", xpc::Bool::create(true));
  const auto decoded = SimulatorDisplayProtocol::report(reply(report({r})));
  const auto& displays = std::get<SimulatorDisplayReport::Displays>(decoded.value()).displays;
  // Stops the test here if the list is empty, because the next check reads its first element.
  ASSERT_EQ(displays.size(), 1u);
  // The bounds stay as sent, in pixels: 1179 x 2556 at scale 3 is not reduced to 393 x 852 points.
  // The text rot90 becomes clockwise.
  EXPECT_EQ(displays[0],
            (SimulatorDisplay{"A", "Display", SimulatorDisplayActivity::active, true, true,
                              vnp::cg::CGRectMake(10, 20, 1179, 2556), 3, SimulatorDisplayRotation::clockwise}));
}

// A push names its channel and nests its reports under status, pushing and elements. The reports
// go in bare, without the output envelope of a direct reply.
xpc::ObjectRef push(const std::string& channel, std::vector<DictRef> elements) {
  auto message = xpc::Dictionary::create();
  message->set("XPCSideChannel.uniqueIdentifier", str(channel));
  auto status = xpc::Dictionary::create();
  auto pushing = xpc::Dictionary::create();
  auto list = xpc::Array::create();
  for (auto& element : elements) list->append(element);
  pushing->set("elements", list);
  status->set("pushing", pushing);
  message->set("CoreDevice.XPCMessageKey.sideChannelStatus", status);
  return message;
}

TEST(SimulatorDisplayUpdatesProtocolTests, PushesGiveTheirLastElement) {
  const vnp::fnd::UUID channel;
  const std::string text = channel.UUIDString();
  // Covers pushes that are accepted as messages. An unsound report inside one still comes back as
  // a failed report, whereas a fault in the message itself is thrown and is covered by the second
  // helper.
  auto element = [&](const xpc::ObjectRef& message) {
    auto pushed = SimulatorDisplayUpdatesProtocol::report(message, channel);
    return pushed ? reportOutcome(*pushed) : std::string("nothing");
  };
  // An empty list is a valid push that has nothing to tell, so the result is an empty optional and
  // not an error.
  EXPECT_EQ(element(push(text, {})), "nothing");
  EXPECT_EQ(element(push(text, {report({record("A")}), report({record("B")}), report({record("C")})})), "displays: C+");
  EXPECT_EQ(element(push(text, {report({record("A")}, false)})), "failed: Report is not current");
  EXPECT_EQ(element(push(text, {report({record("A"), record("A")})})), "failed: Duplicate or empty display identity");

  auto refused = [&](const xpc::ObjectRef& message) {
    try {
      SimulatorDisplayUpdatesProtocol::report(message, channel);
    } catch (const SimulatorCoreDeviceError& error) {
      return textOf(error);
    }
    return std::string("accepted");
  };
  // The identifier is compared as text, not as a UUID: the same channel in lower case is refused
  // just like a foreign one.
  std::string lower = text;
  // The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
  // char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(refused(push(lower, {report({record("A")})})), "Unexpected side channel");
  EXPECT_EQ(refused(push(vnp::fnd::UUID().UUIDString(), {report({record("A")})})), "Unexpected side channel");
  // The broken element stands first and a sound one last, so a decoder that looked only at the
  // last element would accept this push.
  auto undecodable = with(record("A"), [](auto& r) { r.set("name", xpc::Int64::create(1)); });
  EXPECT_NE(refused(push(text, {report({undecodable}), report({record("B")})})), "accepted")
      << "every element is decoded, though only the last is used";
  // With every key missing, the error names the channel identifier, so that is the key looked up
  // first.
  EXPECT_EQ(refused(xpc::Dictionary::create()),
            "XPCSideChannel.uniqueIdentifier: Missing key XPCSideChannel.uniqueIdentifier");
}

// Null or empty arguments leave their key out, which lets a row describe a service that lacks an
// ID or a display identity.
DictRef service(xpc::ObjectRef page, xpc::ObjectRef usage, std::optional<std::uint64_t> id,
                std::optional<std::string> display) {
  auto s = xpc::Dictionary::create();
  if (page) s->set("PrimaryUsagePage", page);
  if (usage) s->set("PrimaryUsage", usage);
  if (id) s->set("_ServiceID", xpc::UInt64::create(*id));
  if (display) s->set("displayUUID", str(*display));
  return s;
}

// The reader recognises a touchscreen by page 13 and usage 4, both unsigned. With a signed page of
// the same value the service is skipped without an error.
DictRef touchscreen(std::uint64_t id, std::optional<std::string> display) {
  return service(xpc::UInt64::create(13), xpc::UInt64::create(4), id, std::move(display));
}

// The list sits directly in the reply, with no output envelope, so error paths here start at
// connectedServices.
xpc::ObjectRef services(std::vector<DictRef> list) {
  auto reply = xpc::Dictionary::create();
  auto array = xpc::Array::create();
  for (auto& s : list) array->append(s);
  reply->set("connectedServices", array);
  return reply;
}

TEST(SimulatorTouchscreenProtocolTests, TouchscreensAreValidatedAndSorted) {
  // Has neither an ID nor a display identity. It must be passed over before those are looked at,
  // or every list that contains it would fail.
  auto keyboard = service(xpc::UInt64::create(1), xpc::UInt64::create(6), std::nullopt, std::nullopt);
  auto read = [](const xpc::ObjectRef& reply) {
    try {
      std::string text;
      for (const auto& t : SimulatorTouchscreenProtocol::touchscreens(reply)) {
        text += (text.empty() ? "" : " ") + t.displayUniqueID + "=" + std::to_string(t.digitizerTarget);
      }
      return text;
    } catch (const SimulatorCoreDeviceError& error) {
      // The full description is kept here, because its opening words tell an unsupported
      // capability from an invalid response.
      return error.description();
    }
  };
  // The limit of 256 applies to all services, not just touchscreens, so keyboards are enough to
  // reach it. Each list repeats one shared dictionary, which works because reading leaves it
  // unchanged.
  std::vector<DictRef> full(256, keyboard);
  std::vector<DictRef> over(257, keyboard);
  struct Row {
    const char* name;
    xpc::ObjectRef reply;
    std::string expected;
  };
  // The target is the low byte of the service ID: 257 gives 1 and 511 gives 255, while 256 and 512
  // give 0 and count as no target. The 512 row also lacks an identity, so the target is evidently
  // checked first. Identities missing from some touchscreens make the response invalid, but
  // missing from all of them they mean an unsupported capability. Two services equal in both
  // target and identity are reported as a target clash, so that check precedes the one for
  // identities.
  const Row rows[] = {
      {"sorted, low bytes", services({touchscreen(511, "B"), keyboard, touchscreen(257, "A")}), "A=1 B=255"},
      {"none", services({keyboard}), ""},
      {"256 services", services(full), ""},
      {"257 services", services(over), "Invalid simulator CoreDevice response: Too many HID services"},
      {"id 256", services({touchscreen(256, "A")}),
       "Invalid simulator CoreDevice response: HID service has no explicit touchscreen target"},
      {"id 512 without identity", services({touchscreen(512, std::nullopt)}),
       "Invalid simulator CoreDevice response: HID service has no explicit touchscreen target"},
      {"signed page", services({service(xpc::Int64::create(13), xpc::UInt64::create(4), 300, "A")}), ""},
      {"partial", services({touchscreen(257, std::nullopt), touchscreen(258, "B")}),
       "Invalid simulator CoreDevice response: Partial touchscreen display identities"},
      {"no identities", services({touchscreen(257, std::nullopt), touchscreen(258, std::nullopt)}),
       "Simulator CoreDevice capability not supported: Touchscreen display identities"},
      {"same target", services({touchscreen(257, "A"), touchscreen(257, "A")}),
       "Invalid simulator CoreDevice response: Ambiguous touchscreen target"},
      {"same identity", services({touchscreen(257, "A"), touchscreen(258, "A")}),
       "Invalid simulator CoreDevice response: Ambiguous touchscreen display identity"},
      {"empty identity", services({touchscreen(257, "")}),
       "Invalid simulator CoreDevice response: Invalid touchscreen display identity"},
      {"identity of 1025 bytes", services({touchscreen(257, std::string(1025, 'x'))}),
       "Invalid simulator CoreDevice response: Invalid touchscreen display identity"},
      {"service id as int64",
       services({with(touchscreen(257, "A"), [](auto& s) { s.set("_ServiceID", xpc::Int64::create(257)); })}),
       "Invalid simulator CoreDevice response: connectedServices.Index 0._ServiceID: Expected uint64, found int64"},
      {"no list", xpc::Dictionary::create(),
       "Invalid simulator CoreDevice response: connectedServices: Missing key connectedServices"},
  };
  for (const auto& row : rows) EXPECT_EQ(read(row.reply), row.expected) << row.name;
}

}  // namespace
