/*
 * Exercises media upload from file classification to the calls that reach the device. Uploads run
 * through a real Simulator over a FakeDevice, which records the path list of each media call and
 * can be given errors to raise. The files are really created in a scratch directory, since
 * classification depends on what is on disk as well as on the extension. Expected order within an
 * upload: input checks, then the boot state, then photos and videos in one call, then contacts in
 * another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "VnSimulatorControl/Commands/SimulatorMediaCommands.h"
#include "VnSimulatorControl/Commands/SimulatorMediaError.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
using vn::testing::FakeDevice;
using vn::testing::runTask;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
using MediaKind = SimulatorMediaCommands::Kind;

struct MediaFixture {
  std::shared_ptr<FakeDevice> device;
  std::shared_ptr<Simulator> simulator;
  ScratchDirectory files;

  // State 3 lets uploads through, while 1 is reported as Shutdown; tests that need a refusal pass
  // 1.
  explicit MediaFixture(std::uint64_t state = 3) : device(std::make_shared<FakeDevice>("Phone", state)) {
    simulator = Simulator::fromSimDevice(device, std::make_shared<vn::testing::RecordingLogger>(),
                                         SimulatorHIDEventLogging::redacted, {});
  }
  std::string file(const std::string& name) { return files.write(name, "bytes"); }
};

TEST(SimulatorMediaCommandsTests, ClassifiesByExtensionWithoutLetterCase) {
  MediaFixture fixture;
  // A directory with an image extension must not pass as a photo, so the name alone cannot decide.
  // The "missing.png" row makes the same point for a path where nothing exists.
  std::filesystem::create_directories(fixture.files / "folder.png");
  const std::vector<std::pair<std::string, std::optional<MediaKind>>> cases = {
      {fixture.file("a.JPG"), MediaKind::photo},
      {fixture.file("b.png"), MediaKind::photo},
      {fixture.file("c.heic"), MediaKind::photo},
      {fixture.file("d.jp2"), MediaKind::photo},
      {fixture.file("e.gif"), MediaKind::photo},
      {fixture.file("f.mp4"), MediaKind::video},
      {fixture.file("g.MOV"), MediaKind::video},
      {fixture.file("h.m4v"), MediaKind::video},
      {fixture.file("i.vcf"), MediaKind::contact},
      {fixture.file("j.txt"), std::nullopt},
      {fixture.file("k"), std::nullopt},
      {fixture.files / "folder.png", std::nullopt},
      {fixture.files / "missing.png", std::nullopt},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(SimulatorMediaCommands::classify(path), kind) << path;
}

TEST(SimulatorMediaCommandsTests, SplitsIntoAMediaCallThenAContactsCall) {
  MediaFixture fixture;
  const std::string png = fixture.file("a.png"), movie = fixture.file("b.mp4"), card = fixture.file("c.vcf");
  // The card is given first yet arrives last: {card, png, movie} becomes {png, movie} and then
  // {card}. Within a call the given order is kept.
  runTask(fixture.simulator->media().upload({card, png, movie}));
  EXPECT_EQ(fixture.device->mediaCalls, (std::vector<std::vector<std::string>>{{png, movie}, {card}}));

  // With only one sort of file there is a single call per upload; no empty list is sent for the
  // absent sort.
  fixture.device->mediaCalls.clear();
  runTask(fixture.simulator->media().upload({card}));
  runTask(fixture.simulator->media().upload({png}));
  EXPECT_EQ(fixture.device->mediaCalls, (std::vector<std::vector<std::string>>{{card}, {png}}));
}

TEST(SimulatorMediaCommandsTests, RefusesBeforeAnyCall) {
  MediaFixture shutdown(1);
  // The text file sits between two valid photos, so the refusal must come from checking the whole
  // list and must name just the offending path.
  const std::string jpeg = shutdown.file("a.jpg"), other = shutdown.file("b.jpeg"), text = shutdown.file("c.txt");
  EXPECT_EQ(thrown<SimulatorMediaError>([&] { runTask(shutdown.simulator->media().upload({})); }).description(),
            "Cannot upload media, none was provided");
  EXPECT_EQ(thrown<SimulatorMediaError>([&] {
              runTask(shutdown.simulator->media().upload({jpeg, text, other}));
            }).description(),
            "[file://" + text + "] not a known media path");
  // The two refusals above happen on this same shut down device with errors about the input, so
  // input is checked before state. Only a valid list gets as far as the state error.
  EXPECT_EQ(thrown<SimulatorStateError>([&] { runTask(shutdown.simulator->media().upload({jpeg})); }).description(),
            "Simulator must be booted to upload photos, but it is in the Shutdown state");
  EXPECT_TRUE(shutdown.device->mediaCalls.empty());
}

TEST(SimulatorMediaCommandsTests, AFailedMediaCallEndsBeforeTheContacts) {
  MediaFixture fixture;
  const std::string png = fixture.file("a.png"), card = fixture.file("c.vcf");
  // One queued error makes the first call fail. That call carries the photo, so the contacts call
  // is never made and the device records one call instead of two.
  fixture.device->mediaErrors = {std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 9)};
  const auto error = thrown<SimulatorMediaError>([&] { runTask(fixture.simulator->media().upload({png, card})); });
  EXPECT_EQ(error.description(), "Failed to add media [file://" + png + "]");
  // The device's own error is kept inside the media error as an exception pointer; rethrowing it
  // gives back code 9.
  const auto& failed = std::get<SimulatorMediaError::AddMediaFailed>(error.value());
  EXPECT_EQ(thrown<vnp::fnd::Error>([&] { std::rethrow_exception(failed.underlying); }).code(), 9);
  EXPECT_EQ(fixture.device->mediaCalls.size(), 1u);

  fixture.device->mediaErrors = {std::make_shared<vnp::fnd::Error>("com.apple.CoreSimulator.SimError", 10)};
  fixture.device->mediaCalls.clear();
  // With only a card the contacts call is the one to fail, and its error text differs from that of
  // the photo call.
  const auto contacts = thrown<SimulatorMediaError>([&] { runTask(fixture.simulator->media().upload({card})); });
  EXPECT_EQ(contacts.description(), "Failed to add contacts [file://" + card + "]");
}

}  // namespace
