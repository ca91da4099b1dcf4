// The streaming tool end to end on a booted stand-in device: the minicap stream it writes and the
// commands it applies, read back through the device's own state, journal and settings calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/StreamingTool.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Jpeg.h"

namespace {

using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::StreamingTool;

// A booted 640 x 1136 phone and the tool streaming it, past "ready".
struct StreamedDevice {
  explicit StreamedDevice(std::vector<std::string> options = {})
      : udid(set.create("streamed")), tool((set.boot(udid), arguments(std::move(options)))) {}

  std::vector<std::string> arguments(std::vector<std::string> options) const {
    std::vector<std::string> all{"--set", set.path(), "--udid", udid};
    all.insert(all.end(), options.begin(), options.end());
    return all;
  }
  nlohmann::json ctl(const std::vector<std::string>& command) const {
    std::vector<std::string> arguments{"ctl", set.path(), udid};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return nlohmann::json::parse(DeviceSetFixture::vnsim(arguments).output, nullptr, false);
  }

  DeviceSetFixture set;
  std::string udid;
  StreamingTool tool;
};

TEST(FrontEndStreaming, StreamsTheDisplayAndAnswersEveryCommand) {
  StreamedDevice device({"--fps", "10"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");

  // A banner with the device's real and virtual sizes, then frames that are whole JPEGs.
  ASSERT_TRUE(tool.waitForFrames(2));
  auto banner = tool.banner();
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->version, 1);
  EXPECT_EQ(banner->size, 24);
  EXPECT_EQ(banner->realWidth, 640u);
  EXPECT_EQ(banner->realHeight, 1136u);
  EXPECT_EQ(banner->virtualWidth, 640u);
  EXPECT_EQ(banner->virtualHeight, 1136u);
  EXPECT_EQ(banner->orientation, 0);
  for (const auto& frame : tool.frames()) {
    auto image = vn::testing::decodeJpeg(frame);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 1136);
  }

  struct Exchange {
    std::string line;
    std::optional<std::string> reply;
  };
  const std::vector<Exchange> exchanges = {
      {R"({"id":1,"c":"touch","x":100,"y":200})", "ack 1"},
      {R"({"id":2,"c":"touch","x":100,"y":200,"p":"up"})", "ack 2"},
      {"not json at all", std::nullopt},
      {R"(["c","touch"])", std::nullopt},
      {R"({"id":3,"c":"text","t":"Hi!"})", "ack 3"},
      {R"({"id":4,"c":"key","k":"Enter"})", "ack 4"},
      {R"({"id":5,"c":"key","k":"Enter","down":false})", "ack 5"},
      {R"({"id":6,"c":"key","k":"F13"})", "ack 6"},
      {R"({"id":7,"c":"button","b":"side"})", "ack 7"},
      {R"({"id":"8","c":"button"})", "ack 0"},
      {R"({"id":9,"c":"appearance","dark":true})", "ack 9"},
      {R"({"id":10,"c":"zoom"})", "error 10 unknown zoom"},
      {R"({"id":11,"c":"orientation","o":"sideways"})",
       "error 11 orientation: The operation couldn\xE2\x80\x99t be completed. (ferrule error 1.)"},
      {"{\"id\":12,\"c\":\"x\\nack 99\"}", "error 12 unknown x\\nack 99"},
  };
  for (const auto& exchange : exchanges) {
    tool.send(exchange.line);
    if (exchange.reply) EXPECT_EQ(tool.nextLine(), exchange.reply) << exchange.line;
  }

  // The device saw the touch where it was aimed, the text, both buttons and the key.
  auto journal = device.ctl({"journal"});
  ASSERT_TRUE(journal.is_array()) << journal;
  bool touched = false;
  for (const auto& entry : journal) {
    if (entry.value("messageType", "") != "IndigoDigitizerEvent" || !entry.contains("point")) continue;
    const auto& point = entry["point"];
    touched |=
        std::abs(point[0].get<double>() - 200.0 / 640) < 1e-6 && std::abs(point[1].get<double>() - 400.0 / 1136) < 1e-6;
  }
  EXPECT_TRUE(touched) << journal;
  auto input = device.ctl({"dump"})["input"];
  EXPECT_EQ(input["text"], "Hi!\n") << input;
  EXPECT_EQ(input["sidePresses"], 1) << input;
  EXPECT_EQ(input["homePresses"], 1) << input;

  // The keyboard was switched off at start and the appearance made dark, each by one device call.
  auto calls = DeviceSetFixture::vnsim({"ctl", device.set.path(), device.udid, "calls"}).output;
  EXPECT_NE(
      calls.find(R"("arguments":["0","0"],"result":"ok","selector":"setHardwareKeyboardEnabled:keyboardType:error:")"),
      std::string::npos)
      << calls;
  EXPECT_NE(calls.find(R"("arguments":["2"],"result":"ok","selector":"setUIInterfaceStyle:error:")"), std::string::npos)
      << calls;

  // The end of input ends the tool at once with status 0, the stream whole to the end.
  tool.closeInput();
  EXPECT_EQ(tool.waitForExit(10s), 0);
  EXPECT_FALSE(tool.malformed());
}

TEST(FrontEndStreaming, AStalledViewerHoldsTheStreamBackWithoutHoldingUpCommands) {
  StreamedDevice device({"--fps", "30"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  ASSERT_TRUE(tool.waitForFrames(1));

  // With nobody reading, the pipe fills and the tool's writes block; commands are still answered.
  tool.pauseViewer();
  std::this_thread::sleep_for(2s);
  for (int id = 1; id <= 3; ++id) {
    tool.send(R"({"c":"button","id":)" + std::to_string(id) + "}");
    EXPECT_EQ(tool.nextLine(), "ack " + std::to_string(id));
  }

  // Reading on, the viewer finds whole frames again: nothing was cut in the middle of one.
  const auto before = tool.frames().size();
  tool.resumeViewer();
  ASSERT_TRUE(tool.waitForFrames(before + 5));
  EXPECT_FALSE(tool.malformed());
  for (std::size_t index = before; index < before + 5; ++index) {
    EXPECT_TRUE(vn::testing::decodeJpeg(tool.frames()[index])) << index;
  }
}

TEST(FrontEndStreaming, AViewerThatGoesAwayEndsTheTool) {
  StreamedDevice device({"--fps", "30"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  ASSERT_TRUE(tool.waitForFrames(1));
  tool.closeViewer();
  EXPECT_EQ(tool.waitForExit(10s), 128 + SIGPIPE);
}

TEST(FrontEndStreaming, HalfScaleOnDemandFramesAndOrientation) {
  StreamedDevice device({"--fps", "0", "--scale", "0.5", "--quality", "x"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  ASSERT_TRUE(tool.waitForFrames(1));
  auto first = vn::testing::decodeJpeg(tool.frames()[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 320);
  EXPECT_EQ(first->height, 568);

  // Turning the device is a command of its own; the device ends up turned.
  tool.send(R"({"id":1,"c":"orientation","o":"landscapeLeft"})");
  EXPECT_EQ(tool.nextLine(), "ack 1");
  EXPECT_EQ(device.ctl({"dump"})["input"]["deviceOrientation"], "landscapeLeft");
  EXPECT_FALSE(tool.malformed());
}

}  // namespace
