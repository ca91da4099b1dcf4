// The simulated location, media imports and the data-directory containers of a booted stand-in
// device, through the library: what the device keeps is read back from its test control and files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Commands/AsyncFileContainer.h"
#include "VnControlCore/Commands/FileContainerError.h"
#include "VnControlCore/Management/FileCommands.h"
#include "VnControlCore/Management/TargetCommands.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnSimulatorControl/Commands/SimulatorMediaCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/cs/SimError.h"
#include "vnp/fnd/Error.h"

namespace {

using namespace vn;
using vn::testing::DeviceSetFixture;
using vn::testing::runTask;
using vn::testing::thrown;

// Every test starts with its own device set holding one booted device. Members are destroyed in
// reverse order, so simulator_ and bootstrap_ let go of the set before devices_, which made it, is
// destroyed.
class LocationMediaAndFilesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vn::testing::serveMainQueue();
    udid_ = devices_.create("located phone");
    devices_.boot(udid_);
    // The optional stays empty until here, so the library opens the set only once the device in it
    // has been created and booted.
    bootstrap_.emplace(SimulatorControlConfiguration(devices_.path(), nullptr, SimulatorHIDEventLogging::redacted));
    simulator_ = bootstrap_->set()->simulator(udid_);
    // A fatal failure in SetUp keeps the test body from running, which is why the tests use
    // simulator_ without checking it again.
    ASSERT_NE(simulator_, nullptr);
  }

  // Runs the test control command anew on each call, so the answer is the device's present state
  // and not something the library remembers. Output that is not JSON makes parse throw, which
  // fails the test.
  nlohmann::json dump() {
    return nlohmann::json::parse(DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "dump"}).output);
  }

  DeviceSetFixture devices_;
  std::string udid_;
  std::optional<SimulatorControlBootstrap> bootstrap_;
  std::shared_ptr<Simulator> simulator_;
};

TEST_F(LocationMediaAndFilesEndToEnd, TheDeviceKeepsLatitudeAndLongitudeAndRefusesTheImpossible) {
  // With no location at the start, the values read below can only come from the call that follows.
  EXPECT_TRUE(dump()["location"].is_null());
  // The longitude is the first argument: set(2.0, 1.0) must be kept as latitude 1.0 and longitude
  // 2.0. Two different numbers are used so that a swap would show.
  runTask(simulator_->location()->set(2.0, 1.0));
  EXPECT_EQ(dump()["location"], (nlohmann::json{{"latitude", 1.0}, {"longitude", 2.0}}));

  // Longitude 0.0 is in range, so only the latitude, one degree past the limit, can be the cause
  // of the refusal.
  const auto refused = thrown<vnp::fnd::Error>([&] { runTask(simulator_->location()->set(0.0, 91.0)); });
  EXPECT_EQ(refused.domain(), vnp::cs::kSimErrorDomain);
  EXPECT_EQ(refused.localizedDescription(), "The latitude 91.0 is not within -90 and 90 degrees");
  // The refused call must not disturb the location set before it.
  EXPECT_EQ(dump()["location"]["latitude"], 1.0);

  // A device call set to fail once through test control fails with that error, then works again.
  DeviceSetFixture::vnsim({"ctl", devices_.path(), udid_, "service", "setLocation", "error", "com.example.test", "12",
                           "Refused once", "once"});
  const auto once = thrown<vnp::fnd::Error>([&] { runTask(simulator_->location()->set(6.0, 5.0)); });
  EXPECT_EQ(once.domain(), "com.example.test");
  EXPECT_EQ(once.code(), 12);
  EXPECT_EQ(once.localizedDescription(), "Refused once");
  // The same arguments as the failed call, so the only thing that changed is that the single error
  // has been used up.
  runTask(simulator_->location()->set(6.0, 5.0));
  EXPECT_EQ(dump()["location"]["latitude"], 5.0);

  // The device's log is read straight from its file in the data directory, without the log tool.
  // Its lines name the latitude first, the reverse of the argument order of set.
  std::ifstream store(*simulator_->dataDirectory() + "/var/log/system.log");
  const std::string lines(std::istreambuf_iterator<char>(store), {});
  EXPECT_NE(lines.find("location set to latitude 1.0, longitude 2.0"), std::string::npos) << lines;
}

TEST_F(LocationMediaAndFilesEndToEnd, ContainersOverTheDataDirectoryStayInsideIt) {
  vn::testing::ScratchDirectory host;
  const std::string file = host.write("notes.txt", "kept");
  const std::string data = *simulator_->dataDirectory();
  // The container comes by value so that the coroutine holds its own share of it across each
  // co_await.
  auto body = [file](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    co_await container->copyFromHost(file, "Documents/in");
    co_return co_await container->contents("Documents/in");
  };
  // The result travels as std::any, and the cast must name exactly the type that contents gives,
  // or it throws std::bad_any_cast.
  auto listing = std::any_cast<std::vector<std::string>>(runTask(simulator_->file()->withRootFilesystem(body)));
  EXPECT_EQ(listing, std::vector<std::string>{"notes.txt"});
  // Looking from the host shows that the container's relative path was resolved below the data
  // directory, with "Documents/in" taken as the folder to copy into and not as the file's new
  // name.
  EXPECT_TRUE(std::filesystem::exists(data + "/Documents/in/notes.txt"));

  // A host folder spelled with a final "." names no item of its own to copy in: the folder it
  // would be copied into stays as the app left it.
  host.write("other/other.txt", "other");
  auto dotted = [&host](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    co_await container->copyFromHost(host / "other/.", "Documents/in");
    co_return std::any();
  };
  thrown<FileContainerError>([&] { runTask(simulator_->file()->withRootFilesystem(dotted)); });
  auto kept = [](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    co_return co_await container->contents("Documents/in");
  };
  // Listed through a container obtained after the failure: notes.txt must still be there and
  // other.txt must not, so the folder was neither replaced nor merged into.
  listing = std::any_cast<std::vector<std::string>>(runTask(simulator_->file()->withRootFilesystem(kept)));
  EXPECT_EQ(listing, std::vector<std::string>{"notes.txt"});

  // With the media folder directly below the data directory, "../../escaped" climbs to a place
  // beside the data directory. Both that place and the data directory itself are checked for a
  // stray copy afterwards.
  auto climb = [file](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    co_await container->copyFromHost(file, "../../escaped");
    co_return std::any();
  };
  const auto refused = thrown<FileContainerError>([&] { runTask(simulator_->file()->withMediaDirectory(climb)); });
  EXPECT_TRUE(std::holds_alternative<FileContainerError::PathOutsideContainer>(refused.value()));
  EXPECT_FALSE(std::filesystem::exists(data + "/../escaped"));
  EXPECT_FALSE(std::filesystem::exists(data + "/escaped"));
}

// What an app inside the device can arrange in its data directory: a link out to a host folder.
// Neither that link nor a careless path takes the root-filesystem container out of the directory or
// the directory away.
TEST_F(LocationMediaAndFilesEndToEnd, TheRootFilesystemNeitherLeavesNorLosesTheDataDirectory) {
  vn::testing::ScratchDirectory host;
  host.write("notes.txt", "kept");
  const std::string data = *simulator_->dataDirectory();
  // The link lies inside the data directory while its target is the host's scratch folder, so a
  // path can look contained and still lead out.
  std::filesystem::create_symlink(host.path(), data + "/out");
  // "out/notes.txt" reaches a host file through the link, whereas "/" means the container's own
  // root. Each path is tried in turn on the same device, so an earlier removal that went through
  // would also upset the later checks.
  for (const std::string path : {"out/notes.txt", "", "/"}) {
    SCOPED_TRACE(path);
    auto removal = [path](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
      co_await container->remove(path);
      co_return std::any();
    };
    const auto refused = thrown<FileContainerError>([&] { runTask(simulator_->file()->withRootFilesystem(removal)); });
    EXPECT_TRUE(std::holds_alternative<FileContainerError::RemovalFailed>(refused.value())) << refused.description();
  }
  EXPECT_EQ(vn::testing::readFile(host / "notes.txt"), "kept");
  // A folder within the data directory must still exist, since a removal that emptied the
  // directory could leave the directory itself standing.
  EXPECT_TRUE(std::filesystem::is_directory(data + "/Library"));
  EXPECT_EQ(simulator_->device()->stateString(), "Booted");
}

TEST_F(LocationMediaAndFilesEndToEnd, TheLibrarysOwnFolderIsMadeForItsOwnerOnFirstUse) {
  vn::testing::ScratchDirectory host;
  const std::string file = host.write("notes.txt", "kept");
  const std::filesystem::path auxiliary = *simulator_->dataDirectory() + "/vnsimulatorcontrol";
  // The folder must be absent beforehand, otherwise the permissions checked at the end might not
  // be those the library gave it.
  ASSERT_FALSE(std::filesystem::exists(auxiliary));
  auto body = [file](std::shared_ptr<AsyncFileContainer> container) -> Task<std::any> {
    co_await container->copyFromHost(file, "in");
    co_return co_await container->contents("in");
  };
  auto listing = std::any_cast<std::vector<std::string>>(runTask(simulator_->file()->withAuxiliary(body)));
  EXPECT_EQ(listing, std::vector<std::string>{"notes.txt"});
  // The whole permission set is compared, so a single bit for group or others would fail this as
  // surely as a missing owner bit.
  EXPECT_EQ(std::filesystem::status(auxiliary).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(LocationMediaAndFilesEndToEnd, PhotosAndVideosReachTheLibraryAndCardsTheContacts) {
  vn::testing::ScratchDirectory host;
  const std::string png = host.write("shot.PNG", "png bytes");
  const std::string movie = host.write("clip.mp4", "movie bytes");
  const std::string card = host.write("friend.vcf", "BEGIN:VCARD\nFN:Friend\nEND:VCARD\n");
  // The card is put between the two media files on purpose, so that the library has to sort the
  // files by kind and cannot just pass the list on.
  runTask(simulator_->media().upload({png, card, movie}));

  // Two imports are expected: the photo and the movie together in their given order, then the card
  // by itself.
  EXPECT_EQ(dump()["mediaImports"], (nlohmann::json{{png, movie}, {card}}));
  const std::string data = *simulator_->dataDirectory();
  // Only media files are counted: the movie, third in the upload, becomes IMG_2. The extension of
  // shot.PNG arrives in lower case.
  std::ifstream first(data + "/Media/DCIM/100APPLE/IMG_1.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "png bytes");
  EXPECT_TRUE(std::filesystem::exists(data + "/Media/DCIM/100APPLE/IMG_2.mp4"));
  std::ifstream contacts(data + "/Library/AddressBook/contacts.vcf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(contacts), {}), "BEGIN:VCARD\nFN:Friend\nEND:VCARD\n");
}

TEST_F(LocationMediaAndFilesEndToEnd, TheLogToolShowsStreamsAndRefusesUnknownOptions) {
  runTask(simulator_->location()->set(2.0, 1.0));
  auto shown = std::make_shared<vn::testing::RecordingConsumer>();
  // Two waits are needed: the first gives the started tool, the second lasts until it has ended,
  // and only then is the recorded text complete.
  auto show = runTask(simulator_->log()->tail({"show"}, shown));
  runTask(show->waitUntilCompleted());
  EXPECT_NE(shown->text().find("location set to latitude 1.0, longitude 2.0"), std::string::npos) << shown->text();

  // A stream ends only when stopped: a cancelled wait stops it.
  auto streamed = std::make_shared<vn::testing::RecordingConsumer>();
  auto stream = runTask(simulator_->log()->tail({}, streamed));
  // The wait is spawned and not run in place, because it would not return while the stream goes on
  // and the test still has to produce lines for it.
  TaskHandle<void> waiting = spawn(Strand(), stream->waitUntilCompleted());
  // The tool may not have read the store yet: a line appended before that is no news to it, so the
  // line is appended again until the stream shows it.
  vn::testing::eventually([&] {
    if (streamed->text().find("latitude 3.0") != std::string::npos) return true;
    runTask(simulator_->location()->set(4.0, 3.0));
    return false;
  });
  // The outcome of the polling above is not looked at, so this check is what reports a line that
  // never came.
  EXPECT_NE(streamed->text().find("location set to latitude 3.0, longitude 4.0"), std::string::npos);
  // The location set at the start of the test was logged before the stream began and must not be
  // replayed, unlike with "show".
  EXPECT_EQ(streamed->text().find("latitude 1.0"), std::string::npos);
  waiting.cancel();
  EXPECT_TRUE(vn::testing::raisesCancellation([&] { runTask(waiting.value()); }));
  // Read only after the cancelled wait has finished, at which point the tool's process must
  // already have a termination status.
  EXPECT_TRUE(stream->process().observedTerminationStatus());

  auto refused =
      runTask(simulator_->log()->tail({"show", "--nonsense"}, std::make_shared<vn::testing::RecordingConsumer>()));
  // Starting the tool with an unknown option succeeds; the refusal shows only as its exit, so the
  // error comes from the wait and not from tail.
  const auto error = thrown<SubprocessError>([&] { runTask(refused->waitUntilCompleted()); });
  EXPECT_TRUE(std::holds_alternative<SubprocessError::UnacceptableTermination>(error.value()));
}

}  // namespace
