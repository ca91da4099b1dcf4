// The booted device's displays as test control sets and dumps them: the values other tests work
// their expectations out from.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using vn::testing::CommandResult;
using vn::testing::DeviceSetFixture;

// Each test builds one of these to get its own booted device and talks to it only through control
// commands. Commands go through `ctl`, which hands back the raw result; `answer` builds on it for
// commands that must succeed, and `dump` builds on `answer` to parse the device's state as JSON. A
// test changes something with a command, then takes a fresh dump, because a parsed dump is a
// snapshot that later commands do not update.
struct BootedDisplayDevice {
  explicit BootedDisplayDevice(const std::string& deviceType = "Test Phone", const std::string& runtime = "iOS 18.2") {
    udid = fixture.create("displays", deviceType, runtime);
    fixture.boot(udid);
  }

  // Prefixes the words with the fixture's path and this device's udid, and judges nothing, so
  // refusals can be checked here too.
  CommandResult ctl(std::vector<std::string> words) {
    std::vector<std::string> arguments{"ctl", fixture.path(), udid};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return DeviceSetFixture::vnsim(arguments);
  }
  // A nonzero status is recorded without stopping the test, so the caller still gets whatever was
  // printed. `words` must not be empty, since the failure message reads its first entry. Trailing
  // newlines are stripped so that a printed identity compares equal to the one in a dump.
  std::string answer(std::vector<std::string> words) {
    auto result = ctl(words);
    EXPECT_EQ(result.status, 0) << words[0] << ": " << result.errorOutput;
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
  }
  // Output that is not JSON, such as nothing at all after a failed command, makes `parse` throw,
  // which ends the test as a failure.
  nlohmann::json dump() { return nlohmann::json::parse(answer({"dump"})); }

  DeviceSetFixture fixture;
  std::string udid;
};

TEST(DeviceDisplayModel, MainDisplayComesFromTheDeviceType) {
  BootedDisplayDevice phone;
  auto state = phone.dump();
  EXPECT_EQ(state["orientation"], "portrait");
  EXPECT_EQ(state["reportStyle"], "displays");
  // Fatal, because the lines below index into the array.
  ASSERT_EQ(state["displays"].size(), 1u);
  // A reference into `state`, so `state` must not be reassigned while `main` is in use.
  const auto& main = state["displays"][0];
  EXPECT_EQ(main["widthPixels"], 640);
  EXPECT_EQ(main["heightPixels"], 1136);
  EXPECT_EQ(main["pointScale"], 2);
  EXPECT_EQ(main["rotation"], "rot0");
  EXPECT_EQ(main["active"], true);
  EXPECT_EQ(main["backlightState"], "activeOn");
  EXPECT_EQ(main["integrated"], true);
  EXPECT_EQ(main["primary"], true);
  EXPECT_EQ(main["touchscreenServiceID"], 257);
  // The conversion matters: `size()` on a JSON string value is 1, not its length.
  EXPECT_EQ(main["identity"].get<std::string>().size(), 36u);
  EXPECT_EQ(phone.dump()["displays"][0]["identity"], main["identity"]) << "stable";

  BootedDisplayDevice tv("Apple TV 4K (3rd generation)", "tvOS 18.2");
  // `auto` copies the display out of the temporary dump; a reference would dangle after this
  // statement.
  auto tvMain = tv.dump()["displays"][0];
  EXPECT_EQ(tvMain["widthPixels"], 1920);
  EXPECT_EQ(tvMain["pointScale"], 1);
  EXPECT_FALSE(tvMain.contains("touchscreenServiceID")) << "no touchscreens on a television";
  EXPECT_NE(tvMain["identity"], main["identity"]) << "identities differ between devices";
}

TEST(DeviceDisplayModel, KnobsAddTurnActivateAndTransitionDisplays) {
  BootedDisplayDevice phone;
  const std::string main = phone.dump()["displays"][0]["identity"];
  // With no size given, the new display takes the main one's 640 pixel width. The command prints
  // the new identity.
  const std::string second = phone.answer({"addDisplay", "integrated"});
  // The size reads width x height @ scale, so 1920x1080@1 gives the height of 1080 checked below.
  const std::string external = phone.answer({"addDisplay", "external", "1920x1080@1"});
  auto state = phone.dump();
  ASSERT_EQ(state["displays"].size(), 3u);
  EXPECT_EQ(state["displays"][1]["identity"], second);
  EXPECT_EQ(state["displays"][1]["active"], false);
  EXPECT_EQ(state["displays"][1]["widthPixels"], 640);
  EXPECT_EQ(state["displays"][1]["touchscreenServiceID"], 258);
  EXPECT_EQ(state["displays"][2]["integrated"], false);
  EXPECT_EQ(state["displays"][2]["heightPixels"], 1080);
  EXPECT_FALSE(state["displays"][2].contains("touchscreenServiceID"));

  // The orientation reaches every integrated display, including the second one, which is still
  // inactive.
  phone.answer({"orientation", "landscapeLeft"});
  state = phone.dump();
  EXPECT_EQ(state["orientation"], "landscapeLeft");
  EXPECT_EQ(state["displays"][0]["rotation"], "rot270");
  EXPECT_EQ(state["displays"][1]["rotation"], "rot270");
  EXPECT_EQ(state["displays"][2]["rotation"], "rot0") << "external displays do not turn";
  phone.answer({"orientation", "landscapeRight"});
  EXPECT_EQ(phone.dump()["displays"][0]["rotation"], "rot90");
  phone.answer({"orientation", "portraitUpsideDown"});
  EXPECT_EQ(phone.dump()["displays"][1]["rotation"], "rot180");

  // Activating one display deactivates the other: main goes inactive and its backlight turns off.
  phone.answer({"setActive", second});
  state = phone.dump();
  EXPECT_EQ(state["displays"][0]["active"], false);
  EXPECT_EQ(state["displays"][0]["backlightState"], "off");
  EXPECT_EQ(state["displays"][1]["active"], true);

  // A transition that outlasts any slow dump, ended by a later one that takes no time.
  phone.answer({"transition", main, "600000"});
  state = phone.dump();
  // While the transition runs, the target already counts as active, and the outgoing display is
  // inactive but dimmed rather than off.
  EXPECT_EQ(state["incoming"], main);
  EXPECT_EQ(state["displays"][0]["active"], true);
  EXPECT_EQ(state["displays"][1]["active"], false);
  EXPECT_EQ(state["displays"][1]["backlightState"], "activeDimmed");
  phone.answer({"transition", main, "0"});
  // The end of the transition may not show in the very next dump, so it gets up to ten seconds;
  // the fresh dump afterwards carries the assertions.
  vn::testing::eventually([&] { return !phone.dump().contains("incoming"); }, 10s);
  state = phone.dump();
  EXPECT_FALSE(state.contains("incoming"));
  EXPECT_EQ(state["displays"][1]["backlightState"], "off");

  phone.answer({"reportStyle", "legacy"});
  EXPECT_EQ(phone.dump()["reportStyle"], "legacy");
  phone.answer({"removeDisplay", external});
  EXPECT_EQ(phone.dump()["displays"].size(), 2u);
}

TEST(DeviceDisplayModel, RefusesWhatItCannotDo) {
  BootedDisplayDevice phone;
  const std::string main = phone.dump()["displays"][0]["identity"];
  // Covers missing arguments, unknown words and identities, a zero width or scale, an oversized
  // width, a size without its scale, and a negative duration. Here `main` is the device's only
  // display.
  const std::vector<std::vector<std::string>> refused = {
      {"addDisplay"},
      {"addDisplay", "floating"},
      {"addDisplay", "external", "0x10@1"},
      {"addDisplay", "external", "10x10@0"},
      {"addDisplay", "external", "99999x10@1"},
      {"addDisplay", "external", "10x10"},
      {"removeDisplay", main},
      {"removeDisplay", "nope"},
      {"setActive", "nope"},
      {"transition", main},
      {"transition", main, "-1"},
      {"orientation", "faceUp"},
      {"reportStyle", "fancy"},
      {"noSuchCommand"},
  };
  // Uses `ctl` because `answer` would record each expected refusal as a failure.
  for (const auto& words : refused) {
    auto result = phone.ctl(words);
    EXPECT_EQ(result.status, 1) << words[0] << (words.size() > 1 ? " " + words[1] : "");
    EXPECT_FALSE(result.errorOutput.empty());
  }
  // All the refusals ran against one device, so a single count at the end shows that no rejected
  // add left a display behind and that main was not removed.
  EXPECT_EQ(phone.dump()["displays"].size(), 1u);
}

}  // namespace
