// The recording front end of the test harness on a booted stand-in device, steered through its
// standard input as a controlling program would: what lands in the movie, the screenshots and the
// log, judged by outside readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Jpeg.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/StreamingTool.h"

namespace {

using namespace vn::testing;

const Colour kRed{255, 0, 0};

// The commands, each after a pause that lets the recording move on, the first once the recording
// runs (a slow start would otherwise take up the pauses); the disc sits at device point (160, 500),
// pixel (320, 1000) on the 640 x 1136 phone at scale 2.
const char* const kScript = R"(
send() { printf '%s\n' "$1"; sleep "$2"; }
until grep -q 'Recording started' "$LOG"; do sleep 0.1; done
send '{"method":"overlay","params":{"overlays":[{"circle":{"x":160,"y":500,"radius":30,"rgba":[255,0,0]}}]}}' 0.6
send '{"method":"chapter","params":{"text":"One"}}' 0.3
send '{"method":"bar","params":{"position":"bottom","content":"stats"}}' 1.3
send '{"method":"screenshot","params":{"index":0}}' 0.3
send '{"method":"chapter","params":{"text":"Two"}}' 0.5
send '{"method":"force_keyframe"}' 0.3
# A slow machine records fewer frames in that time: shut down only once the stream has logged
# (at an overlay change, the statistics' refresh among them) that it made more than 30.
until awk -F'[(]frame=' 'NF > 1 && $2 + 0 > 30 { found = 1 } END { exit !found }' "$LOG"; do sleep 0.1; done
send '{"method":"shutdown"}' 0
)";

std::string harnessPath() { return std::string(VN_BUILD_DIR) + "/tests/vnsim-recorder-harness"; }

// Runs the harness on a freshly booted phone with the script on its standard input; its log, which
// the script reads meanwhile, comes back as standard error.
CommandResult record(const std::string& output, const std::string& screenshots, const std::string& container) {
  DeviceSetFixture set;
  const std::string udid = set.create("recorded", "Test Phone", "iOS 18.2");
  set.boot(udid);
  ScratchDirectory scratch("recording-log");
  const std::string pipeline = "export LOG=\"$6\"; { " + std::string(kScript) +
                               "} | \"$0\" \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" 2>\"$LOG\"; status=$?; cat \"$LOG\" >&2; "
                               "exit $status";
  return runCommand({"/bin/sh", "-c", pipeline, harnessPath(), set.path(), udid, output, screenshots, container,
                     scratch / "harness.log"},
                    std::chrono::minutes(3));
}

// One decoded picture as RGB, by ffmpeg.
DecodedImage decodedPicture(const std::vector<std::string>& input, int width, int height) {
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-v", "error"};
  argv.insert(argv.end(), input.begin(), input.end());
  argv.insert(argv.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const auto result = runCommand(argv);
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(result.output.begin(), result.output.end());
  if (image.rgb.size() != static_cast<std::size_t>(width) * height * 3) {
    ADD_FAILURE() << "a picture of " << image.rgb.size() << " bytes";
    image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  }
  return image;
}

// Every frame decodes without a complaint; gives their number.
int expectDecodable(const std::string& movie) {
  const auto probed =
      runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames", "-select_streams",
                  "v:0", "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", movie});
  EXPECT_EQ(probed.status, 0);
  EXPECT_EQ(probed.errorOutput, "");
  const int frames = std::atoi(probed.output.c_str());
  EXPECT_GT(frames, 30) << probed.output;
  return frames;
}

// The presentation time of the movie's last video frame, by ffprobe.
double lastFrameTime(const std::string& movie) {
  const auto probed = runCommand({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts_time", "-of", "csv=p=0", movie});
  double last = -1;
  std::istringstream lines(probed.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = std::max(last, std::stod(line));
  }
  return last;
}

// The chapter track runs to the last recorded frame. Its end is read from mediainfo's chapter menu:
// ffprobe ends the last chapter at the chapter track's own length, leaving out the lead-in before
// the first chapter, which the track's edit list places.
void expectTheChaptersEndAtTheLastFrame(const std::string& movie) {
  const auto described = runCommand({"/usr/bin/mediainfo", "--Output=JSON", movie});
  ASSERT_EQ(described.status, 0) << described.errorOutput;
  const auto media = nlohmann::json::parse(described.output)["media"];
  std::optional<double> end;
  for (const auto& track : media["track"]) {
    if (track["@type"] == "Menu") end = std::stod(track["Duration"].get<std::string>());
  }
  ASSERT_TRUE(end) << described.output;
  // Chapter times are in 1/600 s, mediainfo's in whole milliseconds.
  EXPECT_NEAR(*end, lastFrameTime(movie), 0.002);
}

void expectLogged(const std::string& log, const std::vector<std::string>& lines) {
  for (const auto& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

TEST(RecorderEndToEnd, OverlaysBarsChaptersAndScreenshotsReachTheMovie) {
  ScratchDirectory directory("recording");
  const std::string movie = directory / "movie.mov";
  const std::string screenshots = directory / "shots";
  std::filesystem::create_directories(screenshots);

  const auto result = record(movie, screenshots, "mov");
  ASSERT_EQ(result.status, 0) << result.errorOutput;
  expectLogged(result.errorOutput,
               {"Overlay updated with 1 shapes", "Chapter marker emitted: One", "bar bottom set to stats (fit=false)",
                "Screenshot 0 requested (writing to " + screenshots + "/screenshot_0.png)",
                "Screenshot 0 written to " + screenshots + "/screenshot_0.png (", "Chapter marker emitted: Two",
                "Forwarded force_keyframe to video stream", "Shutdown requested via stdin", "Recording finished"});

  const int frames = expectDecodable(movie);
  const auto chapters = nlohmann::json::parse(
      runCommand({"/usr/bin/ffprobe", "-v", "error", "-show_chapters", "-of", "json", movie}).output, nullptr, false);
  ASSERT_TRUE(chapters.contains("chapters")) << chapters.dump();
  std::vector<std::string> titles;
  for (const auto& chapter : chapters["chapters"]) titles.push_back(chapter["tags"]["title"].get<std::string>());
  EXPECT_EQ(titles, (std::vector<std::string>{"One", "Two"})) << result.errorOutput;
  expectTheChaptersEndAtTheLastFrame(movie);

  // The last frame shows the disc and, over the bottom of the picture, the dark statistics bar
  // (sampled above its text). It is picked by its place: a frame lasts as long as the wait before
  // it, so the movie runs on past the last frame's start by a time that a loaded machine stretches.
  const DecodedImage frame =
      decodedPicture({"-i", movie, "-vf", "select=eq(n\\," + std::to_string(frames - 1) + ")"}, 640, 1136);
  EXPECT_TRUE(near(probe(frame, 320, 1000), kRed)) << probe(frame, 320, 1000)[0];
  const Colour bar = probe(frame, 320, 1136 - 46, 1);
  EXPECT_LT(bar[0] + bar[1] + bar[2], 3 * 110);
  EXPECT_TRUE(near(probe(frame, 320, 1136 - 60), Colour{242, 242, 247}));

  const DecodedImage screenshot = decodedPicture({"-i", screenshots + "/screenshot_0.png"}, 640, 1136);
  EXPECT_TRUE(near(probe(screenshot, 320, 1000), kRed));
}

TEST(RecorderEndToEnd, AnMP4sChaptersRunToItsLastFrame) {
  ScratchDirectory directory("recording");
  const std::string movie = directory / "movie.mp4";

  const auto result = record(movie, directory.path(), "mp4");
  ASSERT_EQ(result.status, 0) << result.errorOutput;
  expectDecodable(movie);
  expectTheChaptersEndAtTheLastFrame(movie);
}

TEST(RecorderEndToEnd, FragmentedMP4CarriesTheChaptersAsEventMessages) {
  ScratchDirectory directory("recording");
  const std::string movie = directory / "movie.mp4";

  const auto result = record(movie, directory.path(), "fmp4");
  ASSERT_EQ(result.status, 0) << result.errorOutput;
  std::ifstream file(movie, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto one = bytes.find("One");
  const auto two = bytes.find("Two");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  // Each text sits in an event message box.
  EXPECT_NE(bytes.rfind("emsg", one), std::string::npos);
  EXPECT_NE(bytes.substr(one, two - one).find("emsg"), std::string::npos);
  expectDecodable(movie);
}

// The recorder's channel under the same careless parent as the tool's: non-blocking pipe ends and a
// log read slowly lose no line and cost no spinning.
TEST(RecorderEndToEnd, NonBlockingStandardStreamsLoseNoLogLine) {
  DeviceSetFixture set;
  const std::string udid = set.create("recorded");
  set.boot(udid);
  ScratchDirectory scratch("rn");
  StreamingTool harness({set.path(), udid, scratch.path() + "/movie.mov", scratch.path()},
                        {.nonBlocking = true, .program = harnessPath()});
  harness.pauseErrorReader();
  const std::string method(1000, 'm');
  constexpr int kCommands = 150;
  for (int index = 1; index <= kCommands; ++index) {
    harness.send(R"({"method":")" + method + std::to_string(index) + "\"}");
    if (index % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double cpu = harness.cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The recording itself goes on meanwhile, so this bounds the waiting loosely; a sanitized recording
  // alone may cost that.
  if (!kSanitized) EXPECT_LT(harness.cpuSeconds() - cpu, 1.5) << "CPU seconds spent waiting for the reader";
  harness.resumeErrorReader();
  harness.send(R"({"method":"shutdown"})");
  int next = 1;
  while (auto line = harness.nextLine()) {
    if (line->find("Unknown stdin command: ") == std::string::npos) continue;
    ASSERT_TRUE(line->ends_with("Unknown stdin command: " + method + std::to_string(next))) << *line;
    if (++next > kCommands) break;
  }
  EXPECT_EQ(next, kCommands + 1);
  EXPECT_EQ(harness.waitForExit(std::chrono::seconds(30)), 0);
}

}  // namespace
