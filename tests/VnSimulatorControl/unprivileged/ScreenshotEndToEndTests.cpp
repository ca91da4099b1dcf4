// Screenshots of a booted stand-in phone taken across processes: each result is read by the
// outside reader of its format and compared with the display's surface, turned and cut here from
// the rotation the device's dump reports.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "VnControlCore/Commands/ScreenshotCommands.h"
#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Commands/SimulatorScreenshotCommands.h"
#include "VnSimulatorControl/Display/SimulatorDisplayCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/RuntimeProbe.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ScreenReader.h"
#include "vnp/imageio/ImageIO.h"

namespace {

using namespace vn;
using namespace vn::testing;
using namespace std::chrono_literals;
using vnp::cg::CGRectMake;

// Takes stills of one booted phone in several encodings, crops and scales, and checks each against
// the display's surface read directly. Every case runs its preparation, takes the shot, decodes it
// to RGB, saves it for an outside program to judge, then copies the surface, turns it upright by
// the rotation the device reports and compares. The cases share one device, one surface and one
// scratch folder, so a change of orientation carries over to whatever follows. The comparison
// needs the screen to hold the same frame between the shot and the surface copy.
struct BootedForScreenshots {
  DeviceSetFixture fixture;
  std::string udid;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::unique_ptr<SimulatorControlBootstrap> bootstrap;
  std::shared_ptr<Simulator> simulator;

  BootedForScreenshots() {
    // The order matters: the main queue is served before any device work, and the device must
    // exist and be booted before the set is asked for it by its udid.
    serveMainQueue();
    udid = fixture.create("Device", "Test Phone", "iOS 18.2");
    fixture.boot(udid, {});
    bootstrap = std::make_unique<SimulatorControlBootstrap>(
        SimulatorControlConfiguration(fixture.path(), logger, SimulatorHIDEventLogging::redacted));
    simulator = bootstrap->set()->simulator(udid);
  }
  ~BootedForScreenshots() {
    // The recorded log is printed only when the current test has already failed, so a passing run
    // stays quiet.
    if (::testing::Test::HasFailure()) {
      for (const auto& message : logger->messages()) std::fprintf(stderr, "log: %s\n", message.c_str());
    }
  }
  RuntimeProbe probe() const { return RuntimeProbe(fixture.path(), udid); }
  std::string rotation() const {
    const auto dump = probe().dump();
    const auto& value = dump["displays"][0]["rotation"];
    EXPECT_FALSE(value.is_null()) << dump.dump();
    // The rotation may come as text, which is passed on unchanged, or as a number, which gets a
    // prefix: 1 becomes "rot1". Either way turnedUpright receives a string.
    return value.is_string() ? value.get<std::string>() : "rot" + std::to_string(value.get<int>());
  }
};

// Decoded by our own image I/O into plain RGB.
DecodedImage rgbOf(const std::vector<std::uint8_t>& bytes) {
  auto image = vnp::imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0);
  DecodedImage decoded;
  // Bytes that yield no image give back an untouched DecodedImage, which the test's check for a
  // width above 0 is there to stop.
  if (!image) return decoded;
  decoded.width = static_cast<int>(image->width());
  decoded.height = static_cast<int>(image->height());
  for (std::size_t y = 0; y < image->height(); ++y) {
    for (std::size_t x = 0; x < image->width(); ++x) {
      // Pixels are four bytes apart and each row is looked up separately, so padding at the end of
      // a row does no harm. Bytes 10, 20, 30, 255 are stored as 30, 20, 10: the order is reversed
      // and the fourth byte is dropped.
      const std::uint8_t* p = image->row(y) + x * 4;
      decoded.rgb.insert(decoded.rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return decoded;
}

// Copies the rectangle row by row. It must lie wholly inside the image, as nothing is clamped.
DecodedImage cut(const DecodedImage& image, int x, int y, int width, int height) {
  DecodedImage part;
  part.width = width;
  part.height = height;
  for (int row = y; row < y + height; ++row) {
    // The end of the range is the pixel just past the cut in the same row. With x 20 and width 200
    // a row adds 600 bytes, so 200 rows make 120000.
    part.rgb.insert(part.rgb.end(), image.pixel(x, row), image.pixel(x + width, row));
  }
  return part;
}

std::string save(const ScratchDirectory& directory, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = directory / name;
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete before another process opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// What the outside reader of the format says is wrong, or "" when it accepts the file.
std::string outsideReaderComplaint(const std::string& path, ScreenshotImageFormat format, int width, int height) {
  const std::string size = std::to_string(width) + " " + std::to_string(height);
  // The whole output has to match, for example "PNG 640 1136", so this one call pins the format
  // and both dimensions. The checks below then read the file's contents with a tool for that
  // format.
  auto identified = runCommand({"/usr/bin/identify", "-format", "%m %w %h", path});
  const std::string expected = std::string(format == ScreenshotImageFormat::png    ? "PNG"
                                           : format == ScreenshotImageFormat::jpeg ? "JPEG"
                                                                                   : "TIFF") +
                               " " + size;
  if (identified.output != expected) return "identify: " + identified.output + identified.errorOutput;
  if (format == ScreenshotImageFormat::png) {
    auto check = runCommand({"/usr/bin/pngcheck", path});
    if (check.status != 0) return "pngcheck: " + check.output;
  } else if (format == ScreenshotImageFormat::jpeg) {
    auto info = runCommand({"/usr/bin/jpeginfo", "-c", path});
    // The verdict is taken from the printed text here, while for PNG it is the exit status.
    if (info.output.find(" OK") == std::string::npos) return "jpeginfo: " + info.output;
  } else {
    auto info = runCommand({"/usr/bin/tiffinfo", path});
    // This accepts only uncompressed TIFF; a compressed one counts as a complaint even if it is
    // readable.
    if (info.output.find("Compression Scheme: None") == std::string::npos) return "tiffinfo: " + info.output;
  }
  return "";
}

// The defaults ask for the whole screen at native scale, so a case spells out only what differs.
// The unit says how the crop's numbers are to be read.
ScreenshotConfiguration request(ScreenshotEncoding encoding, DisplaySelection display,
                                std::optional<CGRect> crop = std::nullopt, ScreenshotUnit unit = ScreenshotUnit::pixels,
                                ScreenshotScale scale = ScreenshotScale::native()) {
  return ScreenshotConfiguration{encoding, crop, scale, unit, std::move(display)};
}

TEST(ScreenshotEndToEnd, StillsOfABootedPhone) {
  BootedForScreenshots device;
  ASSERT_NE(device.simulator, nullptr);
  // Idle rendering is set to 0 and one frame is then requested, so that the surface does not
  // change between a shot and the copy it is compared with.
  device.probe().control({"idleFps", "0"});
  device.probe().control({"renderNow"});
  ScratchDirectory directory("shots");
  auto commands = device.simulator->screenshot();
  EXPECT_EQ(device.simulator->screenshot(), commands) << "built once";
  // This surface is kept for all the cases, including the one after the turn. It is the reference
  // that the screenshots are measured against.
  auto framebuffer = runTask(device.simulator->framebuffer().connect(DisplaySelection::main()));
  auto surface = framebuffer->surface()->immediatelyAvailableSurface();
  ASSERT_NE(surface, nullptr);
  // The identifier is taken from the active display so that one case can ask for that same display
  // by name.
  const std::string uniqueID =
      runTask(device.simulator->displays()->activeDisplay(DisplaySelection::active(), 30s)).uniqueID;

  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<ScreenshotResult()> take;
    // Where the result lies in the upright screen, in pixels, and whether it is exact.
    int x, y, width, height;
    bool exact;
  };
  // The configuration is captured by value because the parameter is gone by the time the returned
  // function runs. The commands are captured by reference and outlive the list of cases.
  auto take = [&](ScreenshotConfiguration configuration) {
    return [&, configuration] { return runTask(commands->take(configuration)); };
  };
  const auto png = ScreenshotEncoding::png();
  // The turning case stands last because nothing turns the device back, and the others expect 640
  // by 1136. The crop shows two pixels to a point: origin 10 and side 100 in points become 20 and
  // 200 in pixels.
  const std::vector<Case> cases = {
      {"active", [] {}, take(request(png, DisplaySelection::active())), 0, 0, 640, 1136, true},
      {"main", [] {}, take(request(png, DisplaySelection::main())), 0, 0, 640, 1136, true},
      {"the reported display", [] {}, take(request(png, DisplaySelection::display(uniqueID))), 0, 0, 640, 1136, true},
      {"a crop in points", [] {},
       take(request(png, DisplaySelection::active(), CGRectMake(10, 10, 100, 100), ScreenshotUnit::points)), 20, 20,
       200, 200, true},
      {"fit 160 pixels wide as JPEG", [] {},
       take(request(ScreenshotEncoding::jpeg(0.8), DisplaySelection::active(), std::nullopt, ScreenshotUnit::pixels,
                    ScreenshotScale::fit(160, std::nullopt))),
       0, 0, 640, 1136, false},
      {"the repl's TIFF", [] {},
       [&] {
         // This call returns bare bytes, so the result is assembled by hand, with its size taken
         // from the decoded image. The cast is unchecked and relies on the simulator handing out
         // this concrete type.
         auto bytes =
             runTask(std::static_pointer_cast<SimulatorScreenshotCommands>(commands)->takeForRepl(std::nullopt, false));
         ScreenshotResult result;
         result.imageData = bytes;
         result.format = ScreenshotImageFormat::tiff;
         auto decoded = rgbOf(bytes);
         result.size = {static_cast<double>(decoded.width), static_cast<double>(decoded.height)};
         return result;
       },
       0, 0, 640, 1136, true},
      {"active after turning to landscape left",
       [&] {
         // A new frame is requested after the turn, so that the surface shows the new orientation
         // before the shot is taken.
         device.probe().control({"orientation", "landscapeLeft"});
         device.probe().control({"renderNow"});
       },
       take(request(png, DisplaySelection::active())), 0, 0, 1136, 640, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const ScreenshotResult result = c.take();
    const DecodedImage shot = rgbOf(result.imageData);
    ASSERT_GT(shot.width, 0);
    // The scaled case asks only for a width: 160 is a quarter of 640, so the height must follow as
    // 1136 / 4 = 284.
    const int expectedWidth = c.exact ? c.width : 160;
    const int expectedHeight = c.exact ? c.height : 284;
    EXPECT_EQ(shot.width, expectedWidth);
    EXPECT_EQ(shot.height, expectedHeight);
    EXPECT_EQ(outsideReaderComplaint(save(directory, std::to_string(index++), result.imageData), result.format,
                                     expectedWidth, expectedHeight),
              "");
    auto copy = consistentCopy(*surface);
    ASSERT_TRUE(copy);
    // The rotation is read anew for each case, since the last one changes it.
    const DecodedImage upright = turnedUpright(*copy, device.rotation());
    if (c.exact) {
      const DecodedImage expected = cut(upright, c.x, c.y, c.width, c.height);
      EXPECT_TRUE(shot.rgb == expected.rgb) << "the screenshot differs from the surface";
      // Only the crop starts away from x 0; it holds just a part of the screen, so the strip is
      // decoded from the full-size shots alone.
      if (c.x == 0) {
        std::string why;
        EXPECT_TRUE(StateStrip::decode(shot, &why)) << why;
      }
      continue;
    }
    // Scaled by 1/4: the colours of the strip's flat cells and the background carry over.
    for (auto [x, y] : {std::pair{320.0, 1000.0}, std::pair{100.0, 600.0}, std::pair{540.0, 200.0}}) {
      // The point 320, 1000 is looked up at 80, 250 in the shot, and the last probe argument
      // shrinks from 4 to 1 to match. The tolerance of 40 allows for what scaling and JPEG do to
      // colours.
      EXPECT_TRUE(near(probe(shot, x / 4, y / 4, 1), probe(upright, x, y, 4), 40)) << x << "," << y;
    }
  }
}

}  // namespace
