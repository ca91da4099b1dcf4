// The streaming tool end to end on a booted stand-in device: the minicap stream it writes and the
// commands it applies, read back through the device's own state, journal and settings calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/Jpeg.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/StreamingTool.h"

namespace {

using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vn::testing::StreamingTool;

// A booted 640 x 1136 phone and the tool streaming it; a device turned before the tool starts
// has a frame drawn turned by then.
struct StreamedDevice {
  explicit StreamedDevice(std::vector<std::string> options = {}, const std::string& runtime = "iOS 18.2",
                          const StreamingTool::Stdio& stdio = {}, const std::optional<std::string>& turnedTo = {})
      : udid(set.create("streamed", "Test Phone", runtime)),
        tool((set.boot(udid), turn(turnedTo), arguments(std::move(options))), stdio) {}

  void turn(const std::optional<std::string>& orientation) const {
    if (!orientation) return;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"orientation", *orientation}, std::vector<std::string>{"renderNow"}}) {
      std::vector<std::string> arguments{"ctl", set.path(), udid};
      arguments.insert(arguments.end(), command.begin(), command.end());
      const auto result = DeviceSetFixture::vnsim(arguments);
      EXPECT_EQ(result.status, 0) << result.errorOutput;
    }
  }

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

// The newest frame whose state strip satisfies the predicate, waiting for frames to come.
std::optional<vn::testing::StateStrip> waitForStrip(StreamingTool& tool,
                                                    const std::function<bool(const vn::testing::StateStrip&)>& wanted) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() < end) {
    auto frames = tool.frames();
    for (; seen < frames.size(); ++seen) {
      auto image = vn::testing::decodeJpeg(frames[seen]);
      if (!image) continue;
      auto strip = vn::testing::StateStrip::decode(*image);
      if (strip && wanted(*strip)) return strip;
    }
    tool.waitForFrames(seen + 1, 1s);
  }
  return std::nullopt;
}

// Each input road of the stand-in: the newest runtime (digitizer events and the vendor
// orientation report), the one before (Purple orientation) and the legacy root (Indigo).
struct InputRoad {
  std::string runtime;
  const char* platformRoot;
};

class FrontEndStreamingRoads : public ::testing::TestWithParam<InputRoad> {};

INSTANTIATE_TEST_SUITE_P(Roads, FrontEndStreamingRoads,
                         ::testing::Values(InputRoad{"iOS 18.2", nullptr}, InputRoad{"iOS 17.5", nullptr},
                                           InputRoad{"iOS 17.5", VN_BUILD_DIR "/platform-root-legacy"}),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "Newest" : info.index == 1 ? "Purple" : "Indigo");
                         });

TEST_P(FrontEndStreamingRoads, StreamsTheDisplayAndAnswersEveryCommand) {
  std::optional<vn::testing::ScopedEnvironment> root;
  if (GetParam().platformRoot) root.emplace("VNSIM_PLATFORM_ROOT", GetParam().platformRoot);
  StreamedDevice device({"--fps", "10"}, GetParam().runtime);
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
  // While the finger is down the screen shows a red marker under it.
  tool.send(R"({"id":1,"c":"touch","x":100,"y":200})");
  EXPECT_EQ(tool.nextLine(), "ack 1");
  ASSERT_TRUE(waitForStrip(tool, [](const vn::testing::StateStrip& strip) { return strip.fingerDown(); }));
  auto pressed = vn::testing::decodeJpeg(tool.frames().back());
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(vn::testing::near(vn::testing::probe(*pressed, 200, 400), {255, 0, 0}));

  const std::vector<Exchange> exchanges = {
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
      {R"({"id":13,"c":"reduceMotion","on":true})", "ack 13"},
      {R"({"id":10,"c":"zoom"})", "error 10 unknown zoom"},
      {R"({"id":11,"c":"orientation","o":"sideways"})",
       "error 11 orientation: Unknown orientation \"sideways\": the orientations are portrait, portraitUpsideDown, "
       "landscapeLeft and landscapeRight"},
      {R"({"id":14,"c":"orientation","o":"faceUp"})",
       "error 14 orientation: Unknown orientation \"faceUp\": the orientations are portrait, portraitUpsideDown, "
       "landscapeLeft and landscapeRight"},
      {"{\"id\":12,\"c\":\"x\\nack 99\"}", "error 12 unknown x\\nack 99"},
      {"{\"id\":15,\"c\":\"x\\u001b[2J\\u202e\\ufeffy\"}", "error 15 unknown x\\u001B[2J\\u202E\\uFEFFy"},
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
    if (!entry.contains("point")) continue;
    const auto& point = entry["point"];
    touched |=
        std::abs(point[0].get<double>() - 200.0 / 640) < 1e-6 && std::abs(point[1].get<double>() - 400.0 / 1136) < 1e-6;
  }
  EXPECT_TRUE(touched) << journal;
  auto input = device.ctl({"dump"})["input"];
  EXPECT_EQ(input["text"], "Hi!\n") << input;
  EXPECT_EQ(input["sidePresses"], 1) << input;
  EXPECT_EQ(input["homePresses"], 1) << input;

  // And the stream shows it: the screen's state strip tells the text, presses and appearance.
  auto strip =
      waitForStrip(tool, [](const vn::testing::StateStrip& strip) { return strip.dark() && strip.reduceMotion(); });
  ASSERT_TRUE(strip) << "no frame shows the dark appearance and reduce motion";
  EXPECT_EQ(strip->textLength(), 4u);
  EXPECT_EQ(strip->textHash(), vn::testing::StateStrip::hashOf("Hi!\n"));
  EXPECT_EQ(strip->sidePresses(), 1u);
  EXPECT_EQ(strip->homePresses(), 1u);
  EXPECT_EQ(strip->touchBegins(), 1u);
  EXPECT_FALSE(strip->fingerDown());
  EXPECT_FALSE(strip->hardwareKeyboard());
  EXPECT_TRUE(strip->reduceMotion());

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

// The hop trace's line goes through the tool's one line writer too: a trace folder named to forge
// replies is echoed on the one line that says why tracing stopped.
TEST(FrontEndStreaming, AHopTraceFolderNamedToForgeRepliesForgesNone) {
  vn::testing::ScratchDirectory scratch;
  const std::string folder = scratch.path() + "/absent\nack 77\nerror 1 forged";
  const vn::testing::ScopedEnvironment trace("VNSIM_HOP_TRACE", folder.c_str());
  StreamedDevice device;
  device.tool.send(R"({"id":1,"c":"button","b":"side"})");
  std::vector<std::string> lines;
  while (auto line = device.tool.nextLine(60s)) {
    lines.push_back(*line);
    if (*line == "ack 1") break;
  }
  const std::string stopped = "hop trace " + scratch.path() + "/absent\\nack 77\\nerror 1 forged/" +
                              std::to_string(device.tool.pid()) +
                              ".hops stopped: cannot create it: No such file or directory";
  // The trace begins at the first hop, which may come before the tool is ready.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"ack 1", stopped, "ready"}));
  device.tool.closeInput();
  EXPECT_EQ(device.tool.waitForExit(10s), 0);
}

TEST(FrontEndStreaming, ATouchAcknowledgedJustBeforeTheEndOfInputStillReachesTheDevice) {
  StreamedDevice device({"--fps", "0"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  tool.send(R"({"id":1,"c":"touch","x":10,"y":20})");
  tool.send(R"({"id":2,"c":"touch","x":10,"y":20,"p":"up"})");
  tool.closeInput();
  EXPECT_EQ(tool.nextLine(), "ack 1");
  EXPECT_EQ(tool.nextLine(), "ack 2");
  EXPECT_EQ(tool.waitForExit(10s), 0);
  auto input = device.ctl({"dump"})["input"];
  EXPECT_EQ(input["touchBegins"], 1) << input;
  EXPECT_TRUE(input["finger"].is_null()) << input;
}

TEST(FrontEndStreaming, AStalledViewerHoldsTheStreamBackWithoutHoldingUpCommands) {
  StreamedDevice device({"--fps", "30"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  ASSERT_TRUE(tool.waitForFrames(1));

  // With nobody reading for 5 s, the pipe fills and the tool's writes block; commands are still
  // answered, and frames that cannot be written are not piled up in memory.
  tool.pauseViewer();
  std::this_thread::sleep_for(1s);  // the tool, another process, fills the pipe in its own time
  const long residentBefore = tool.residentKiB();
  for (int id = 1; id <= 8; ++id) {
    tool.send(R"({"c":"touch","x":5,"y":5,"id":)" + std::to_string(id) + "}");
    EXPECT_EQ(tool.nextLine(), "ack " + std::to_string(id));
    std::this_thread::sleep_for(500ms);  // the stall goes on in the tool's own time, frames piling up
  }
  // A sanitized tool's shadow memory grows with every page it touches: the bound is a plain tool's.
  if (!vn::testing::kSanitized) {
    EXPECT_LT(tool.residentKiB() - residentBefore, 16 * 1024) << "KiB before: " << residentBefore;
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

// The standard streams as a careless parent hands them over, and readers that go away. The stream
// and the device stay the tool's concern only while someone can read the stream.
TEST(FrontEndStreaming, StandardStreamsAsTheParentLeavesThem) {
  DeviceSetFixture set;
  const std::string udid = set.create("stdio");
  set.boot(udid);
  struct Case {
    std::string name;
    StreamingTool::Stdio stdio;
    // Runs once the tool is up; closing standard input afterwards must end it with `status`.
    std::function<void(StreamingTool&)> act;
    int status;
    // The start of the tool's last line, when it ends on the fatal path.
    std::string fatal;
  };
  auto touch = [](StreamingTool& tool, int id) {
    tool.send(R"({"c":"touch","x":5,"y":5,"id":)" + std::to_string(id) + "}");
  };
  const std::string streamFailed = "fatal: The stream could not be written to standard output: ";
  const std::vector<Case> cases = {
      // A closed descriptor is /dev/null, never the first socket the tool opens: an empty input.
      {"closed input", {.closed = 0}, [](StreamingTool&) {}, 0, ""},
      {"closed output",
       {.closed = 1},
       [&](StreamingTool& tool) {
         EXPECT_EQ(tool.descriptorTarget(1), "/dev/null");
         touch(tool, 1);
         EXPECT_EQ(tool.nextLine(), "ack 1");
         tool.closeInput();
       },
       0,
       ""},
      {"closed error",
       {.closed = 2},
       [](StreamingTool& tool) {
         EXPECT_EQ(tool.descriptorTarget(2), "/dev/null");
         tool.closeInput();
       },
       0,
       ""},
      {"input a directory",
       {.inputPath = "/"},
       [](StreamingTool&) {},
       1,
       "fatal: Standard input could not be read: Is a directory"},
      {"output full", {.outputPath = "/dev/full"}, [](StreamingTool&) {}, 1, streamFailed},
      // With the signal ignored, the viewer's going away is a failed write like any other.
      {"viewer gone, broken pipe ignored",
       {.brokenPipeIgnored = true},
       [](StreamingTool& tool) {
         ASSERT_TRUE(tool.waitForFrames(1));
         tool.closeViewer();
       },
       1,
       streamFailed},
      // Replies nobody reads are dropped; the stream and the commands go on.
      {"error reader gone",
       {},
       [&](StreamingTool& tool) {
         tool.closeErrorReader();
         const std::size_t frames = tool.frameCount();
         for (int id = 1; id <= 3; ++id) touch(tool, id);
         EXPECT_TRUE(tool.waitForFrames(frames + 5));
         tool.closeInput();
       },
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingTool tool({"--set", set.path(), "--udid", udid, "--fps", "10"}, c.stdio);
    // Up: "ready" tells, or without standard error, the first frame.
    if (c.stdio.closed == 2) {
      ASSERT_TRUE(tool.waitForFrames(1, 60s));
    } else if (c.fatal.empty()) {
      ASSERT_EQ(tool.nextLine(60s), "ready");
    }
    c.act(tool);
    EXPECT_EQ(tool.waitForExit(20s), c.status);
    std::string last;
    while (auto line = tool.nextLine()) last = *line;
    EXPECT_EQ(last.substr(0, c.fatal.size()), c.fatal) << last;
    if (c.fatal.empty()) EXPECT_NE(last.rfind("fatal: ", 0), 0u) << last;
  }
}

// However the device goes away under a running tool, the tool ends on the fatal path, so that a
// supervisor can tell a dead device from a still screen; under a stream of touches too, where the
// HID connection's end used to be told first.
TEST(FrontEndStreaming, TheDeviceGoingAwayEndsTheTool) {
  struct Case {
    std::string name;
    std::function<void(StreamedDevice&)> end;
    bool touching = false;
    // How the fatal line begins, where the cause leaves one reading only.
    std::function<std::string(const StreamedDevice&)> line;
  };
  const auto shutDown = [](StreamedDevice& device) {
    EXPECT_EQ(DeviceSetFixture::vnsim({"shutdown", device.set.path(), device.udid}).status, 0);
  };
  const auto remove = [](StreamedDevice& device) {
    EXPECT_EQ(DeviceSetFixture::vnsim({"delete", device.set.path(), device.udid}).status, 0);
  };
  const auto notBooted = [](const StreamedDevice&) { return std::string("fatal: The simulator is no longer booted"); };
  const auto deleted = [](const StreamedDevice& device) {
    return "fatal: The simulator " + device.udid + " was deleted";
  };
  const std::vector<Case> cases = {
      {"shut down", shutDown, false, notBooted},
      {"shut down under touches", shutDown, true, notBooted},
      {"deleted", remove, false, deleted},
      {"deleted under touches", remove, true, deleted},
      {"runtime killed",
       [](StreamedDevice& device) {
         for (int pid : device.set.liveRuntimes()) ::kill(pid, SIGKILL);
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedDevice device({"--fps", "10"});
    auto& tool = device.tool;
    ASSERT_EQ(tool.nextLine(60s), "ready");
    ASSERT_TRUE(tool.waitForFrames(1));
    // 200 touches a second until the tool has gone (its input then refuses the writes).
    std::atomic<bool> stop{false};
    std::thread touches;
    if (c.touching) {
      touches = std::thread([&] {
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        try {
          for (int id = 1; !stop; ++id) {
            tool.send(R"({"id":)" + std::to_string(id) + R"(,"c":"touch","x":10,"y":20,"p":")" +
                      (id % 2 ? "down" : "up") + R"("})");
            std::this_thread::sleep_for(5ms);
          }
        } catch (const std::system_error&) {
        }
      });
      std::this_thread::sleep_for(500ms);
    }
    c.end(device);
    EXPECT_EQ(tool.waitForExit(), 1);
    stop = true;
    if (touches.joinable()) touches.join();
    std::string last;
    while (auto line = tool.nextLine(1s)) last = *line;
    EXPECT_EQ(last.rfind("fatal: ", 0), 0u) << last;
    if (c.line) EXPECT_EQ(last.substr(0, c.line(device).size()), c.line(device)) << last;
  }
}

// Another display under the banner of the one removed would be another picture at the wrong size.
TEST(FrontEndStreaming, TheStreamedDisplayRemovedEndsTheTool) {
  vn::testing::ScratchDirectory scratch;
  const std::string log = scratch.path() + "/tool.log";
  vn::testing::ScopedEnvironment logged("VNSIM_OSLOG_FILE", log.c_str());
  StreamedDevice device({"--fps", "10"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  auto ctl = [&](const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"ctl", device.set.path(), device.udid};
    arguments.insert(arguments.end(), command.begin(), command.end());
    auto result = DeviceSetFixture::vnsim(arguments);
    EXPECT_EQ(result.status, 0) << command[0] << ": " << result.errorOutput;
    return result.output.substr(0, result.output.find('\n'));
  };
  const std::string display = ctl({"addDisplay", "integrated", "320x240@1"});
  ASSERT_FALSE(display.empty());
  ctl({"setActive", display});
  ASSERT_TRUE(vn::testing::eventually(
      [&] {
        std::ifstream file(log);
        std::string text(std::istreambuf_iterator<char>(file), {});
        return text.find("Framebuffer: following display " + display) != std::string::npos;
      },
      60s))
      << "the stream did not move to the display made active";
  ctl({"removeDisplay", display});
  EXPECT_EQ(tool.waitForExit(20s), 1);
  EXPECT_EQ(tool.nextLine(1s), "fatal: The simulator's display " + display + " that the stream showed was removed");
}

// A guest command against a runtime that does not run (stopped) gives up at its time limit, and the
// tool goes on once the runtime runs again.
TEST(FrontEndStreaming, AGuestCommandToAStoppedRuntimeEndsAtItsTimeLimit) {
  StreamedDevice device({"--fps", "0"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  const auto runtimes = device.set.liveRuntimes();
  ASSERT_FALSE(runtimes.empty());
  for (int pid : runtimes) ::kill(pid, SIGSTOP);
  const auto sent = std::chrono::steady_clock::now();
  tool.send(R"({"id":1,"c":"reduceMotion","on":true})");
  auto reply = tool.nextLine(40s);
  for (int pid : runtimes) ::kill(pid, SIGCONT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->rfind("error 1 reduceMotion: ", 0), 0u) << *reply;
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 30s);
  tool.send(R"({"id":2,"c":"touch","x":5,"y":5})");
  EXPECT_EQ(tool.nextLine(), "ack 2");
  tool.closeInput();
  EXPECT_EQ(tool.waitForExit(10s), 0);
}

// With the device's runtime stopped, 1,000 touches and a key written at once: the touches its
// socket takes in are acknowledged, the first it leaves untaken is withdrawn at the send limit,
// every later one, and the key, fail at once, and the end of input still ends the tool. Each id is
// answered once, in order.
TEST(FrontEndStreaming, InputToAStoppedRuntimeIsAnsweredOnceInOrderAndTheToolStillEnds) {
  StreamedDevice device({"--fps", "0"});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  const auto runtimes = device.set.liveRuntimes();
  ASSERT_FALSE(runtimes.empty());
  struct Stopped {
    const std::vector<int>& pids;
    explicit Stopped(const std::vector<int>& pids) : pids(pids) {
      for (int pid : pids) ::kill(pid, SIGSTOP);
    }
    ~Stopped() {
      for (int pid : pids) ::kill(pid, SIGCONT);
    }
  } stopped(runtimes);
  constexpr int kTouches = 1000;
  for (int id = 1; id <= kTouches; ++id) {
    tool.send(R"({"id":)" + std::to_string(id) + R"(,"c":"touch","x":5,"y":5,"p":")" + (id % 2 ? "down" : "up") +
              "\"}");
  }
  tool.send(R"({"id":0,"c":"key","k":"Enter"})");
  tool.closeInput();
  int firstError = 0;
  for (int id = 1; id <= kTouches; ++id) {
    const auto reply = tool.nextLine(60s);
    ASSERT_TRUE(reply) << "no reply to touch " << id;
    if (*reply == "ack " + std::to_string(id)) {
      EXPECT_EQ(firstError, 0) << "touch " << id << " acknowledged after touch " << firstError << " failed";
      continue;
    }
    ASSERT_EQ(reply->rfind("error " + std::to_string(id) + " touch: ", 0), 0u) << *reply;
    if (firstError == 0) firstError = id;
  }
  EXPECT_GT(firstError, 0) << "every touch was taken";
  const auto reply = tool.nextLine(60s);
  ASSERT_TRUE(reply) << "no reply to the key";
  EXPECT_EQ(reply->rfind("error 0 key: ", 0), 0u) << *reply;
  EXPECT_EQ(tool.waitForExit(30s), 0);
  EXPECT_FALSE(tool.nextLine(1s)) << "a reply too many";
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

// A viewer sizes its view from the banner: on a turned device the banner tells the upright size, and
// the first frames already stand upright.
TEST(FrontEndStreaming, ATurnedDeviceStreamsUprightFromTheFirstFrame) {
  StreamedDevice device({"--fps", "10"}, "iOS 18.2", {}, "landscapeLeft");
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  ASSERT_TRUE(tool.waitForFrames(3));
  auto banner = tool.banner();
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->realWidth, 1136u);
  EXPECT_EQ(banner->realHeight, 640u);
  EXPECT_EQ(banner->virtualWidth, 1136u);
  EXPECT_EQ(banner->virtualHeight, 640u);
  EXPECT_EQ(banner->orientation, 0);
  const auto frames = tool.frames();
  for (std::size_t index = 0; index < 3; ++index) {
    auto image = vn::testing::decodeJpeg(frames[index]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1136) << "frame " << index;
    EXPECT_EQ(image->height, 640) << "frame " << index;
    // The strip reads only from the top left of an upright interface.
    std::string why;
    auto strip = vn::testing::StateStrip::decode(*image, &why);
    ASSERT_TRUE(strip) << "frame " << index << ": " << why;
    EXPECT_EQ(strip->deviceOrientation(), 3u) << "frame " << index;
  }
}

// Turns between portrait and landscapeLeft sent to the tool at one a period, each followed by a
// touch down and up that keep the device drawing, ending at portrait; ids from `firstId` on. The
// id of the last line.
int turnStorm(StreamingTool& tool, int firstId, int turns, std::chrono::milliseconds period) {
  const auto start = std::chrono::steady_clock::now();
  int id = firstId - 1;
  for (int turn = 0; turn < turns; ++turn) {
    std::this_thread::sleep_until(start + period * turn);
    const char* orientation = turn % 2 == 0 ? "landscapeLeft" : "portrait";
    std::string lines = R"({"id":)" + std::to_string(++id) + R"(,"c":"orientation","o":")" + orientation + "\"}\n";
    lines += R"({"id":)" + std::to_string(++id) + R"(,"c":"touch","x":100,"y":200})" + "\n";
    lines += R"({"id":)" + std::to_string(++id) + R"(,"c":"touch","x":120,"y":220,"p":"up"})";
    tool.send(lines);
  }
  return id;
}

// Every frame the tool sent shows one whole drawing of the device, upright: its state strip reads
// (a frame torn between two drawings garbles it, a picture turned the other way has none where an
// upright one has it) and says the orientation the frame's shape stands for. The banner gives the
// first frame's size.
void expectEveryFrameUprightAndWhole(const StreamingTool& tool, const std::string& name) {
  const auto frames = tool.frames();
  ASSERT_FALSE(frames.empty()) << name;
  const auto banner = tool.banner();
  ASSERT_TRUE(banner) << name;
  int wrong = 0;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    auto image = vn::testing::decodeJpeg(frames[index]);
    ASSERT_TRUE(image) << name << " frame " << index;
    if (index == 0) {
      EXPECT_EQ(banner->realWidth, static_cast<std::uint32_t>(image->width)) << name;
      EXPECT_EQ(banner->realHeight, static_cast<std::uint32_t>(image->height)) << name;
    }
    std::string why;
    auto strip = vn::testing::StateStrip::decode(*image, &why);
    const bool landscape = image->width > image->height;
    if (!strip || landscape != (strip->deviceOrientation() == 3)) {
      ++wrong;
      ADD_FAILURE() << name << " frame " << index << " of " << image->width << "x" << image->height << ": "
                    << (strip ? "orientation " + std::to_string(strip->deviceOrientation()) : why);
    }
  }
  EXPECT_EQ(wrong, 0) << name << ": of " << frames.size() << " frames";
}

// The longest wait between two frames of the tool, for the log: a stream must not freeze while the
// device turns.
std::chrono::milliseconds longestGap(const StreamingTool& tool) {
  std::chrono::steady_clock::duration longest{};
  for (std::size_t index = 1; index < tool.frameCount(); ++index) {
    longest = std::max(longest, tool.arrival(index) - tool.arrival(index - 1));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

// Storms of turns, touches between them keeping the device drawing (so a turn reaches the tools well
// before its drawing does, and drawings land while frames are read): one tool turns the device 100
// times a second while two more start one after another and turn it too, 20 times a second. Every
// frame of every tool, a started tool's first included, is one upright drawing.
TEST(FrontEndStreaming, TurnStormsGiveEveryToolOnlyUprightWholeFrames) {
  StreamedDevice device({"--fps", "30"});
  auto& first = device.tool;
  ASSERT_EQ(first.nextLine(60s), "ready");
  constexpr int kLate = 2;
  std::vector<std::unique_ptr<StreamingTool>> late(kLate);
  std::vector<std::optional<std::string>> lateReady(kLate);
  std::vector<int> lastIds(kLate + 1, 0);
  std::vector<std::thread> storms;
  // A sanitized device and tools run many times slower: a lighter storm, still with both late tools
  // starting during it.
  const int turns = vn::testing::kSanitized ? 60 : 200;
  const auto pause = vn::testing::kSanitized ? 20ms : 10ms;
  storms.emplace_back([&] { lastIds[0] = turnStorm(first, 1, turns, pause); });
  for (int index = 0; index < kLate; ++index) {
    std::this_thread::sleep_for(500ms);
    late[index] = std::make_unique<StreamingTool>(device.arguments({"--fps", "15"}));
    storms.emplace_back([&, index] {
      lateReady[index] = late[index]->nextLine(60s);
      if (lateReady[index] == "ready") {
        lastIds[index + 1] = turnStorm(*late[index], 1, vn::testing::kSanitized ? 10 : 30, 50ms);
      }
    });
  }
  for (auto& storm : storms) storm.join();
  std::vector<StreamingTool*> tools{&first};
  for (int index = 0; index < kLate; ++index) {
    ASSERT_EQ(lateReady[index], "ready") << "tool " << index + 1;
    tools.push_back(late[index].get());
  }
  for (std::size_t index = 0; index < tools.size(); ++index) {
    // A touch that meets a turn may be refused; every line is answered, in order.
    for (int expected = 1; expected <= lastIds[index]; ++expected) {
      const std::string id = std::to_string(expected);
      const auto reply = tools[index]->nextLine(60s);
      ASSERT_TRUE(reply && (*reply == "ack " + id || reply->starts_with("error " + id + " touch: ")))
          << "tool " << index << ": " << reply.value_or("no reply");
    }
  }
  // Every command reached the device, and a frame drawn after that reached every viewer.
  ASSERT_TRUE(vn::testing::eventually(
      [&] {
        auto input = device.ctl({"dump"})["input"];
        return input["deviceOrientation"] == "portrait" && input["finger"].is_null();
      },
      20s));
  ASSERT_EQ(DeviceSetFixture::vnsim({"ctl", device.set.path(), device.udid, "renderNow"}).status, 0);
  const auto drawn = device.ctl({"dump"})["surfaces"][0]["frameCounter"].get<std::uint32_t>() & 0xfff;
  for (std::size_t index = 0; index < tools.size(); ++index) {
    ASSERT_TRUE(waitForStrip(
        *tools[index],
        [drawn](const vn::testing::StateStrip& strip) { return ((strip.frameCounter() - drawn) & 0xfff) < 0x800; }))
        << "tool " << index;
  }

  // The frames so far are the ones checked: the tools stream on while they are.
  for (StreamingTool* tool : tools) tool->closeInput();
  for (std::size_t index = 0; index < tools.size(); ++index) {
    ASSERT_TRUE(tools[index]->waitForExit(20s)) << "tool " << index;
  }
  for (std::size_t index = 0; index < tools.size(); ++index) {
    expectEveryFrameUprightAndWhole(*tools[index], "tool " + std::to_string(index));
    std::printf("tool %zu: %zu frames, longest gap %lld ms\n", index, tools[index]->frameCount(),
                static_cast<long long>(longestGap(*tools[index]).count()));
  }
}

// A parent that hands over non-blocking pipe ends and reads standard error slowly: every command is
// read, every reply arrives in order, and the tool waits for the reader without spinning.
TEST(FrontEndStreaming, NonBlockingStandardStreamsLoseNoReply) {
  StreamedDevice device({"--fps", "0"}, "iOS 18.2", {.nonBlocking = true});
  auto& tool = device.tool;
  ASSERT_EQ(tool.nextLine(60s), "ready");
  tool.pauseErrorReader();
  // Replies of about 1 KiB fill the pipe twice over while nobody reads; lines come in bursts with
  // pauses, so the tool's reads find its input empty now and then.
  const std::string word(1000, 'w');
  constexpr int kCommands = 150;
  for (int id = 1; id <= kCommands; ++id) {
    tool.send(R"({"id":)" + std::to_string(id) + R"(,"c":")" + word + "\"}");
    if (id % 50 == 0) std::this_thread::sleep_for(100ms);
  }
  const double cpu = tool.cpuSeconds();
  std::this_thread::sleep_for(2s);
  EXPECT_LT(tool.cpuSeconds() - cpu, 0.5) << "CPU seconds spent waiting for the reader";
  tool.resumeErrorReader();
  for (int id = 1; id <= kCommands; ++id) {
    ASSERT_EQ(tool.nextLine(), "error " + std::to_string(id) + " unknown " + word);
  }
  tool.closeInput();
  EXPECT_EQ(tool.waitForExit(10s), 0);
}

}  // namespace
