/*
 * Exercises the CoreSimulator framework as a client does: load the bundle, look up its classes by
 * name, open a device set, then create, boot, clone, erase and delete devices in it. The helpers
 * form a chain, with context() feeding openSet() and create(), while await() turns a
 * completion-based call into one that returns its error. Device states are checked both through
 * the framework's own objects and through the vnsim tool, so a change has to show in another
 * process too. Recorder gathers notifications on a dispatch queue for the test thread to wait on.
 * Each test works in a set directory of its own, except where the default set is asked for.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/cs/SimDevice.h"
#include "vnp/cs/SimDeviceBootInfo.h"
#include "vnp/cs/SimDeviceNotifier.h"
#include "vnp/cs/SimDeviceSet.h"
#include "vnp/cs/SimDeviceType.h"
#include "vnp/cs/SimError.h"
#include "vnp/cs/SimRuntime.h"
#include "vnp/cs/SimServiceContext.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/System.h"
#include "vnp/objc/Runtime.h"

// Passed to posix_spawn in the attached boot test, so that the tool runs with this process's
// environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using vn::testing::DeviceSetFixture;
using vnp::cs::SimDevice;
using vnp::cs::SimDeviceSet;
using vnp::fnd::ErrorRef;

// An upper limit, not a delay: the waits that use it return as soon as their condition holds, so
// only a failing test spends the whole minute.
constexpr auto kPatience = 60s;

// Loading comes before the lookup because the class is found by name at run time. The helpers that
// return a value use EXPECT, since gtest's ASSERT macros return without one and compile only in
// void functions. A missing class gives nullptr.
std::shared_ptr<vnp::cs::SimServiceContext> context() {
  auto bundle = vnp::fnd::Bundle::bundleWithPath("/Library/Developer/PrivateFrameworks/CoreSimulator.framework");
  EXPECT_TRUE(bundle && bundle->load());
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  EXPECT_TRUE(cls);
  if (!cls) return nullptr;
  ErrorRef error;
  // The selection link is resolved first, so the framework is given the developer directory itself
  // and not the path of the link.
  auto shared =
      cls->sharedServiceContextForDeveloperDir(vnp::fnd::resolvingSymlinksInPath("/var/db/xcode_select_link"), &error);
  EXPECT_TRUE(shared) << (error ? error->description() : "");
  return shared;
}

// A null result has already been reported as a failure here; callers that go on to use the set
// assert on it only where they want to stop early.
std::shared_ptr<SimDeviceSet> openSet(const std::string& path) {
  ErrorRef error;
  auto set = context()->deviceSetWithPath(path, &error);
  EXPECT_TRUE(set) << (error ? error->description() : "");
  return set;
}

// With the patience of a device's services.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  return vn::testing::eventually(condition, limit);
}

// Runs an asynchronous call with a fresh completion queue; checks that the completion runs on
// that queue, and gives its error.
ErrorRef await(const std::function<void(vnp::dispatch::Queue, vnp::cs::Completion)>& call) {
  // A queue of its own for each call makes the isCurrent() check below mean something: a
  // completion run on a queue shared with other work, or directly on the calling thread, would not
  // pass.
  vnp::dispatch::Queue queue("com.quorvel.test.completion");
  // The promise and the counter are shared and captured by value, so a completion that runs once
  // more after this function has returned still finds them alive.
  auto done = std::make_shared<std::promise<ErrorRef>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  call(queue, [queue, done, calls](ErrorRef error) {
    EXPECT_TRUE(queue.isCurrent());
    // Only the first call sets the promise, as a second set_value would throw on the framework's
    // queue. With two calls fetch_add gives 0 and then 1: the first delivers its error, the second
    // is merely counted and fails the check for exactly one call.
    if (calls->fetch_add(1) == 0) done->set_value(error);
  });
  auto future = done->get_future();
  EXPECT_EQ(future.wait_for(kPatience), std::future_status::ready);
  auto error = future.get();
  // A second call would have been queued right behind the first.
  queue.sync([] {});
  EXPECT_EQ(calls->load(), 1);
  return error;
}

// Finds the type and the runtime by their display names and waits for the creation to complete.
// When an error pointer is given it is overwritten either way, so a success also clears what an
// earlier call left in it. A refused creation gives a null device, which the tests of impossible
// pairs rely on.
std::shared_ptr<SimDevice> create(const std::shared_ptr<SimDeviceSet>& set, const std::string& typeName,
                                  const std::string& runtimeName, ErrorRef* error = nullptr) {
  std::shared_ptr<vnp::cs::SimDeviceType> type;
  for (const auto& candidate : context()->supportedDeviceTypes()) {
    if (candidate->name() == typeName) type = candidate;
  }
  std::shared_ptr<vnp::cs::SimRuntime> runtime;
  for (const auto& candidate : context()->supportedRuntimes()) {
    if (candidate->name() == runtimeName) runtime = candidate;
  }
  EXPECT_TRUE(type && runtime) << typeName << " / " << runtimeName;
  vnp::dispatch::Queue queue("com.quorvel.test.create");
  std::promise<std::pair<ErrorRef, std::shared_ptr<SimDevice>>> done;
  // The handler captures locals by reference. That holds only because the get() below blocks until
  // the handler has delivered its result; a timeout here would leave it with dangling references.
  set->createDeviceAsyncWithType(type, runtime, "Device of " + typeName, queue,
                                 [&](ErrorRef failure, std::shared_ptr<SimDevice> device) {
                                   EXPECT_TRUE(queue.isCurrent());
                                   done.set_value({failure, device});
                                 });
  auto [failure, device] = done.get_future().get();
  if (error) *error = failure;
  return device;
}

// The UDID has to be well formed, because the parsed optional is dereferenced without a check. A
// device that is not in the set gives nullptr, which is how the tests see that a deletion took
// effect.
std::shared_ptr<SimDevice> deviceIn(const std::shared_ptr<SimDeviceSet>& set, const std::string& udid) {
  auto devices = set->devicesByUDID();
  auto it = devices.find(*vnp::fnd::UUID::fromString(udid));
  return it == devices.end() ? nullptr : it->second;
}

// Domain and code are compared together, since a code has a meaning only within its domain. A null
// error gives false, so a call that wrongly succeeds fails the expectation as well.
bool isIncorrectState(const ErrorRef& error) {
  return error && error->domain() == vnp::cs::kSimErrorDomain && error->code() == vnp::cs::kSimErrorIncorrectState;
}

// Collects the notifications a handler receives.
class Recorder {
 public:
  // The queue must be the one the handler is registered with, as every delivery is checked against
  // it.
  explicit Recorder(vnp::dispatch::Queue queue) : queue_(std::move(queue)) {}

  // The handler keeps a plain pointer to this recorder, so the recorder has to outlive the
  // registration. Deliveries come on the queue's thread while the test reads from its own, hence
  // the lock around the list.
  vnp::cs::NotificationHandler handler() {
    return [this](const std::optional<vnp::cs::NotificationInfo>& info) {
      EXPECT_TRUE(queue_.isCurrent());
      std::lock_guard lock(mutex_);
      // A delivery without info is not stored, though it still wakes a waiter, which then looks
      // through an unchanged list and goes back to waiting.
      if (info) received_.push_back(*info);
      changed_.notify_all();
    };
  }
  // Waits for a device_state notification with that state; gives it.
  std::optional<vnp::cs::NotificationInfo> waitForState(std::uint64_t state) {
    // The whole history is searched, not just what comes after the call, so a notification that
    // arrived before the wait began is not missed. The other side of this is that an old
    // notification with the same state satisfies the wait at once. Of several matches the latest
    // is given, and after kPatience without one the result is empty.
    std::unique_lock lock(mutex_);
    std::optional<vnp::cs::NotificationInfo> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& info : received_) {
        // A notification of another kind gives an empty optional, which equals no state.
        if (newState(info) == state) found = info;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<std::uint64_t> states() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> states;
    // Notifications that carry no device state are kept as 999 rather than dropped, so the size of
    // the result counts everything received. The unregistration test compares those sizes.
    for (const auto& info : received_) states.push_back(newState(info).value_or(999));
    return states;
  }
  // Gives the new state only for a device_state notification whose values have the expected types,
  // and an empty optional for anything else, so an odd notification cannot end a wait by accident.
  static std::optional<std::uint64_t> newState(const vnp::cs::NotificationInfo& info) {
    auto kind = info.find(vnp::cs::kNotificationKey);
    auto state = info.find(vnp::cs::kNotificationNewStateKey);
    if (kind == info.end() || state == info.end()) return std::nullopt;
    const auto* kindValue = std::get_if<vnp::cf::Value>(&kind->second);
    const auto* stateValue = std::get_if<vnp::cf::Value>(&state->second);
    // The order matters: each pointer is tested before it is dereferenced, first the variant's
    // alternative, then the type held inside the value. The state travels as a signed integer and
    // is converted for comparison with state(), which is unsigned.
    if (!kindValue || !stateValue || kindValue->get<std::string>() == nullptr ||
        *kindValue->get<std::string>() != vnp::cs::kNotificationDeviceState || !stateValue->get<std::int64_t>()) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(*stateValue->get<std::int64_t>());
  }

 private:
  vnp::dispatch::Queue queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<vnp::cs::NotificationInfo> received_;
};

TEST(CoreSimulatorCatalog, OffersTheInstalledDeviceTypesAndRuntimes) {
  struct ExpectedType {
    const char* name;
    std::int64_t family;
    double width, height;
    float scale;
  };
  const ExpectedType types[] = {
      {"Test Phone", 1, 640, 1136, 2},
      {"iPhone 15", 1, 1179, 2556, 3},
      {"iPad Air 11-inch (M2)", 2, 1640, 2360, 2},
      {"Apple TV 4K (3rd generation)", 3, 1920, 1080, 1},
      {"Apple Watch Series 9 (45mm)", 4, 396, 484, 2},
  };
  auto offered = context()->supportedDeviceTypes();
  // Equal counts here and a successful lookup of each expected name below together prove that
  // nothing beyond the table is offered.
  ASSERT_EQ(offered.size(), std::size(types));
  std::map<std::string, std::shared_ptr<vnp::cs::SimDeviceType>> byName;
  for (const auto& type : offered) byName[type->name().value_or("")] = type;
  for (const auto& expected : types) {
    // Indexing adds a null entry for a name that is not offered, but the assertion on the next
    // line then ends the test, so the runtime loop further down never meets a null type.
    auto type = byName[expected.name];
    ASSERT_TRUE(type) << expected.name;
    EXPECT_EQ(type->productFamilyID(), expected.family) << expected.name;
    EXPECT_EQ(type->mainScreenSize(), (vnp::cs::ScreenSize{expected.width, expected.height})) << expected.name;
    EXPECT_EQ(type->mainScreenScale(), expected.scale) << expected.name;
    EXPECT_TRUE(type->identifier().value_or("").starts_with("com.quorvel.vnsim.SimDeviceType.")) << expected.name;
  }
  EXPECT_EQ(byName["Test Phone"]->identifier(), "com.quorvel.vnsim.SimDeviceType.test-phone");

  struct ExpectedRuntime {
    const char* name;
    const char* version;
    const char* build;
    std::vector<std::string> supports;
  };
  const ExpectedRuntime runtimes[] = {
      {"iOS 18.2", "18.2", "22C150", {"Test Phone", "iPhone 15", "iPad Air 11-inch (M2)"}},
      {"iOS 17.5", "17.5", "21F79", {"Test Phone", "iPhone 15", "iPad Air 11-inch (M2)"}},
      {"iOS 16.4", "16.4", "20E247", {"Test Phone", "iPhone 15", "iPad Air 11-inch (M2)"}},
      {"tvOS 18.2", "18.2", "22K154", {"Apple TV 4K (3rd generation)"}},
      {"watchOS 11.2", "11.2", "22S99", {"Apple Watch Series 9 (45mm)"}},
  };
  auto offeredRuntimes = context()->supportedRuntimes();
  ASSERT_EQ(offeredRuntimes.size(), std::size(runtimes));
  for (const auto& expected : runtimes) {
    std::shared_ptr<vnp::cs::SimRuntime> runtime;
    for (const auto& candidate : offeredRuntimes) {
      if (candidate->name() == expected.name) runtime = candidate;
    }
    ASSERT_TRUE(runtime) << expected.name;
    EXPECT_EQ(runtime->versionString(), expected.version);
    EXPECT_EQ(runtime->buildVersionString(), expected.build);
    EXPECT_TRUE(runtime->available());
    ASSERT_TRUE(runtime->root());
    EXPECT_TRUE(std::filesystem::is_directory(*runtime->root())) << "the root is a real host path";
    // Every runtime is asked about every type, 25 pairs in all, so wrong support shows as well as
    // missing support. For tvOS 18.2 only the Apple TV may answer true, and the other four must
    // answer false.
    for (const auto& [name, type] : byName) {
      const bool supported =
          std::find(expected.supports.begin(), expected.supports.end(), name) != expected.supports.end();
      EXPECT_EQ(runtime->supportsDeviceType(type), supported) << expected.name << " / " << name;
    }
  }
}

TEST(CoreSimulatorContext, IsOnePerDeveloperDirectoryAndNeedsOneThatExists) {
  ASSERT_TRUE(context());
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  ASSERT_TRUE(cls);
  EXPECT_TRUE(cls->respondsToSelector("sharedServiceContextForDeveloperDir:error:"));
  // Compares the pointers, so two calls for the same directory must give the very same object and
  // not merely an equal one.
  EXPECT_EQ(context(), context());
  for (const std::string missing : {"", "/no/such/developer/dir"}) {
    // Declared inside the loop so that the second path cannot pass on the error the first one
    // left.
    ErrorRef error;
    EXPECT_FALSE(cls->sharedServiceContextForDeveloperDir(missing, &error)) << missing;
    ASSERT_TRUE(error) << missing;
    EXPECT_EQ(error->domain(), vnp::cs::kSimErrorDomain);
  }
}

TEST(CoreSimulatorSets, AreDirectoriesMadeOnDemandOneObjectPerPath) {
  vn::testing::ScratchDirectory scratch;
  auto set = openSet(scratch / "nested/set");
  ASSERT_TRUE(set);
  // Both sides are canonical paths, so the check also holds where the scratch directory is reached
  // through a symbolic link.
  EXPECT_EQ(set->setPath(), std::filesystem::canonical(scratch / "nested/set").string());
  EXPECT_TRUE(std::filesystem::exists(scratch / "nested/set/device_set.plist"));
  // The same directory spelled differently must lead to the same object, so sets cannot be told
  // apart by the raw text of their paths.
  EXPECT_EQ(openSet(scratch / "nested/set/."), set);
  EXPECT_TRUE(set->devicesByUDID().empty());

  ErrorRef error;
  EXPECT_FALSE(context()->deviceSetWithPath("relative/set", &error));
  EXPECT_TRUE(error);
  scratch.write("file", "x");
  // Cleared so that the check after the next call cannot be met by the error of the relative path.
  error.reset();
  EXPECT_FALSE(context()->deviceSetWithPath(scratch / "file/set", &error)) << "below a regular file";
  EXPECT_TRUE(error);

  auto setClass = vnp::objc::as<vnp::cs::SimDeviceSetClass>(vnp::objc::lookUpClass("SimDeviceSet"));
  ASSERT_TRUE(setClass);
  const std::string defaultPath = vnp::fnd::homeDirectory() + "/Library/Developer/CoreSimulator/Devices";
  EXPECT_EQ(setClass->defaultSetPath(), defaultPath);
  auto defaultSet = context()->defaultDeviceSetWithError(nullptr);
  ASSERT_TRUE(defaultSet);
  EXPECT_EQ(defaultSet->setPath(), std::filesystem::canonical(defaultPath).string());
  EXPECT_EQ(setClass->defaultSet(), defaultSet);
}

TEST(CoreSimulatorDevices, CreateMakesAShutDownDeviceAndRefusesImpossibleOnes) {
  DeviceSetFixture fixture;
  auto set = openSet(fixture.path());
  ErrorRef error;
  auto device = create(set, "Test Phone", "iOS 18.2", &error);
  ASSERT_TRUE(device) << (error ? error->description() : "");
  // The state numbers in these tests pair with the tool's words: 1 is Shutdown, 2 is Booting and 3
  // is Booted.
  EXPECT_EQ(device->state(), 1u);
  EXPECT_EQ(device->name(), "Device of Test Phone");
  EXPECT_EQ(device->deviceType()->name(), "Test Phone");
  EXPECT_EQ(device->runtime()->name(), "iOS 18.2");
  EXPECT_TRUE(device->available());
  EXPECT_EQ(device->deviceSet(), set);
  ASSERT_TRUE(device->dataPath());
  EXPECT_TRUE(std::filesystem::is_directory(*device->dataPath() + "/Library/Preferences"));
  EXPECT_EQ(deviceIn(set, device->UDID().UUIDString()), device) << "one object per device";
  EXPECT_EQ(set->availableDevices().size(), 1u);
  EXPECT_TRUE(device->isEqual(deviceIn(set, device->UDID().UUIDString())));
  EXPECT_EQ(fixture.listedState(device->UDID().UUIDString()), "Shutdown") << "seen from another process";

  error.reset();
  EXPECT_FALSE(create(set, "Apple TV 4K (3rd generation)", "iOS 18.2", &error));
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("not supported"), std::string::npos) << error->description();
  // The count is still that of the first device, so the refused creation registered nothing in the
  // set.
  EXPECT_EQ(set->devicesByUDID().size(), 1u) << "a refused device leaves nothing behind";
}

TEST(CoreSimulatorDevices, ADeviceWhoseRuntimeIsNotInstalledIsListedButUnavailable) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Orphan");
  const std::string plist = fixture.path() + "/" + udid + "/device.plist";
  std::ifstream in(plist);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string installed = "com.quorvel.vnsim.SimRuntime.iOS-18-2";
  // Should the fixture's default runtime ever be another one, find() gives npos and replace()
  // throws, so the test fails here instead of going on with an unchanged device.
  text.replace(text.find(installed), installed.size(), "com.quorvel.vnsim.SimRuntime.iOS-9-0");
  // The temporary stream is flushed and closed at the end of this statement, before the rename
  // puts the complete file in place in one step. A reader sees either the old property list or the
  // new one, not half of one.
  std::ofstream(plist + ".new") << text;
  std::filesystem::rename(plist + ".new", plist);

  auto set = openSet(fixture.path());
  auto device = deviceIn(set, udid);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->available());
  EXPECT_FALSE(device->runtime());
  EXPECT_TRUE(set->availableDevices().empty());
}

TEST(CoreSimulatorLifecycle, BootShutdownEraseCloneAndDelete) {
  DeviceSetFixture fixture;
  auto set = openSet(fixture.path());
  auto device = create(set, "Test Phone", "iOS 18.2");
  ASSERT_TRUE(device);
  const std::string udid = device->UDID().UUIDString();
  // A marker in the device's data: it has to turn up in the clone, vanish from the original on
  // erase, and stay in the clone after that.
  std::ofstream(*device->dataPath() + "/Media/photo.jpg") << "pixels";

  ErrorRef error = await([&](auto queue, auto done) {
    device->bootAsyncWithOptions({{"persist", true}, {"env", vnp::cf::Dict{}}}, queue, done);
  });
  // The message is evaluated only when the assertion fails, so the error is dereferenced only when
  // there is one. The same holds for the like checks below.
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(device->state(), 3u);
  EXPECT_EQ(fixture.listedState(udid), "Booted") << "seen from another process";
  EXPECT_EQ(fixture.liveRuntimes().size(), 1u);
  std::shared_ptr<vnp::cs::SimDeviceBootInfo> status;
  // A device can be booted before its boot sequence has finished, and bootStatus() may be null, so
  // the pointer is tested before use. Assigning to the outer variable keeps the very status that
  // ended the wait for the checks that follow.
  EXPECT_TRUE(eventually([&] { return (status = device->bootStatus()) && status->isTerminalStatus(); }));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status(), 0xFFFFFFFFu);
  EXPECT_GE(status->bootElapsedTime(), 0.0);

  // What a running device refuses, with the framework's own state code.
  EXPECT_TRUE(isIncorrectState(await([&](auto queue, auto done) { device->bootAsyncWithOptions({}, queue, done); })));
  EXPECT_TRUE(isIncorrectState(
      await([&](auto queue, auto done) { device->eraseContentsAndSettingsAsyncWithCompletionQueue(queue, done); })));
  std::promise<ErrorRef> cloned;
  set->cloneDeviceAsync(device, "Clone", set, vnp::dispatch::Queue("com.quorvel.test.clone"),
                        [&](ErrorRef failure, std::shared_ptr<SimDevice>) { cloned.set_value(failure); });
  // Waits for the refusal, which also keeps the promise alive while the handler holds a reference
  // to it.
  EXPECT_TRUE(isIncorrectState(cloned.get_future().get()));

  error = await([&](auto queue, auto done) { device->shutdownAsyncWithCompletionQueue(queue, done); });
  ASSERT_FALSE(error) << error->description();
  EXPECT_EQ(device->state(), 1u);
  EXPECT_FALSE(device->bootStatus());
  EXPECT_TRUE(fixture.liveRuntimes().empty());
  EXPECT_TRUE(isIncorrectState(await([&](auto queue, auto done) {
    device->shutdownAsyncWithCompletionQueue(queue, done);
  }))) << "a shut-down device says so with code 164";

  // A clone carries the data over under a new UDID; erasing the original does not touch it.
  std::promise<std::shared_ptr<SimDevice>> clonedDevice;
  // The same clone call that was refused while the device ran is repeated now that it is shut
  // down, so the state alone makes the difference.
  set->cloneDeviceAsync(device, "Clone", set, vnp::dispatch::Queue("com.quorvel.test.clone"),
                        [&](ErrorRef, std::shared_ptr<SimDevice> clone) { clonedDevice.set_value(clone); });
  auto clone = clonedDevice.get_future().get();
  ASSERT_TRUE(clone);
  EXPECT_NE(clone->UDID(), device->UDID());
  EXPECT_EQ(clone->name(), "Clone");
  EXPECT_EQ(clone->state(), 1u);
  EXPECT_TRUE(std::filesystem::exists(*clone->dataPath() + "/Media/photo.jpg"));

  error = await([&](auto queue, auto done) { device->eraseContentsAndSettingsAsyncWithCompletionQueue(queue, done); });
  ASSERT_FALSE(error) << error->description();
  EXPECT_FALSE(std::filesystem::exists(*device->dataPath() + "/Media/photo.jpg"));
  // Erasing has to rebuild the empty folder layout, not just remove the data.
  EXPECT_TRUE(std::filesystem::is_directory(*device->dataPath() + "/Media"));
  EXPECT_TRUE(std::filesystem::exists(*clone->dataPath() + "/Media/photo.jpg"));

  error = await([&](auto queue, auto done) { set->deleteDeviceAsync(device, queue, done); });
  ASSERT_FALSE(error) << error->description();
  EXPECT_FALSE(deviceIn(set, udid));
  EXPECT_FALSE(std::filesystem::exists(fixture.path() + "/" + udid));
  // The clone is the one device left, so deleting the original took nothing else with it.
  EXPECT_EQ(set->devicesByUDID().size(), 1u);
  // The device object outlives its deletion, and a second delete through it has to report an error
  // rather than succeed quietly.
  EXPECT_TRUE(await([&](auto queue, auto done) { set->deleteDeviceAsync(device, queue, done); }))
      << "a device deleted already";
}

TEST(CoreSimulatorLifecycle, AFailedBootLeavesTheDeviceShutDown) {
  DeviceSetFixture fixture;
  auto set = openSet(fixture.path());
  auto device = create(set, "Test Phone", "iOS 18.2");
  ASSERT_TRUE(device);
  ErrorRef error;
  {
    // A platform root without the runtime program.
    vn::testing::ScopedEnvironment emptyRoot("VNSIM_PLATFORM_ROOT", "/nonexistent-platform-root");
    error = await([&](auto queue, auto done) { device->bootAsyncWithOptions({}, queue, done); });
  }
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find("vnsim-runtime"), std::string::npos) << error->description();
  EXPECT_EQ(device->state(), 1u);
  // No pid file may stay behind from the failed attempt. The override of the platform root ended
  // with the block above, so the boot that follows finds the real one.
  EXPECT_FALSE(std::filesystem::exists(fixture.path() + "/" + device->UDID().UUIDString() + "/runtime.pid"));
  // And the next boot works.
  error = await([&](auto queue, auto done) { device->bootAsyncWithOptions({}, queue, done); });
  EXPECT_FALSE(error) << error->description();
  EXPECT_EQ(device->state(), 3u);
}

TEST(CoreSimulatorLifecycle, TheRuntimeKeepsNoDescriptorOfTheBootingProcess) {
  DeviceSetFixture fixture;
  auto set = openSet(fixture.path());
  auto device = create(set, "Test Phone", "iOS 18.2");
  ASSERT_TRUE(device);
  int inherited[2];
  // Plain pipe() sets no close-on-exec flag, so a child would inherit both ends unless the boot
  // takes care to close them.
  ASSERT_EQ(::pipe(inherited), 0) << "open across exec, as careless code leaves descriptors";
  ASSERT_FALSE(await([&](auto queue, auto done) { device->bootAsyncWithOptions({}, queue, done); }));
  struct stat pipeStatus {};
  ASSERT_EQ(::fstat(inherited[1], &pipeStatus), 0);
  // Linux shows a pipe in /proc as "pipe:[inode]", and both ends share the inode, so this one name
  // catches a leak of either end.
  const std::string pipeName = "pipe:[" + std::to_string(pipeStatus.st_ino) + "]";
  auto runtimes = fixture.liveRuntimes();
  ASSERT_EQ(runtimes.size(), 1u);
  std::vector<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(runtimes[0]) + "/fd")) {
    // The runtime opens and closes descriptors as it serves: one listed may be gone when read.
    std::error_code gone;
    const auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) targets.push_back(target.string());
  }
  // Without this an unreadable or empty listing would let the loop below pass without having
  // checked anything.
  EXPECT_FALSE(targets.empty());
  for (const auto& target : targets) EXPECT_NE(target, pipeName);
  ::close(inherited[0]);
  ::close(inherited[1]);
}

TEST(CoreSimulatorLifecycle, AShutdownWhileBootingFailsTheBoot) {
  DeviceSetFixture fixture;
  auto set = openSet(fixture.path());
  auto device = create(set, "Test Phone", "iOS 18.2");
  ASSERT_TRUE(device);
  const std::string udid = device->UDID().UUIDString();
  // Shared with the completion, because a failed assertion can end the test while the boot is
  // still pending, and the completion must then still find the promise.
  auto booted = std::make_shared<std::promise<ErrorRef>>();
  // A delay of 60000 ms holds the device in the booting state long enough for the shutdown to
  // arrive in the middle of the boot.
  device->bootAsyncWithOptions({{"persist", true}, {"env", vnp::cf::Dict{{"VNSIM_BOOT_DELAY_MS", "60000"}}}},
                               vnp::dispatch::Queue("com.quorvel.test.boot"),
                               [booted](ErrorRef error) { booted->set_value(error); });
  ASSERT_TRUE(eventually([&] { return device->state() == 2u; }));
  EXPECT_EQ(fixture.listedState(udid), "Booting") << "seen from another process";

  EXPECT_FALSE(await([&](auto queue, auto done) { device->shutdownAsyncWithCompletionQueue(queue, done); }));
  // The future may be taken after the promise was set, so it does not matter whether the boot's
  // completion runs before or after the shutdown's.
  auto future = booted->get_future();
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(future.get()) << "the boot never completed";
  EXPECT_EQ(device->state(), 1u);
  EXPECT_TRUE(fixture.liveRuntimes().empty());
}

TEST(CoreSimulatorLifecycle, BootKnobsHoldOrSkipTheBootStatusSequence) {
  DeviceSetFixture fixture;
  const std::string held = fixture.create("Held");
  const std::string quick = fixture.create("Quick");
  fixture.boot(held, {"--env", "VNSIM_BOOT_HOLD_STATUS=1"});
  fixture.boot(quick, {"--env", "VNSIM_BOOT_FINISHED=1"});
  auto set = openSet(fixture.path());

  // Asked once and not polled: with the finished knob the status has to be terminal as soon as the
  // boot command returns.
  auto status = deviceIn(set, quick)->bootStatus();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->isTerminalStatus());

  auto device = deviceIn(set, held);
  ASSERT_TRUE(eventually([&] {
    auto current = device->bootStatus();
    return current && current->status() == 1u;
  }));
  // Well past the time the whole sequence takes, it still waits at the held status.
  EXPECT_FALSE(eventually([&] { return device->bootStatus()->isTerminalStatus(); }, 1s));
  EXPECT_EQ(device->bootStatus()->status(), 1u);
  EXPECT_TRUE(device->bootStatus()->isEqual(device->bootStatus()));
}

TEST(CoreSimulatorNotifications, StateChangesOfAnotherProcessReachDeviceAndSetHandlers) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Watched");
  auto set = openSet(fixture.path());
  auto device = deviceIn(set, udid);
  ASSERT_TRUE(device);
  auto deviceManager = vnp::objc::as<vnp::cs::SimDeviceNotifier>(device->notificationManager());
  auto setManager = vnp::objc::as<vnp::cs::SimDeviceNotifier>(set->notificationManager());
  ASSERT_TRUE(deviceManager && setManager);
  EXPECT_TRUE(deviceManager->respondsToSelector("registerNotificationHandlerOnQueue:handler:"));

  vnp::dispatch::Queue queue("com.quorvel.test.notifications");
  // Both recorders share one queue, which gives their deliveries a common order. The check after
  // unregistration depends on that.
  Recorder ofDevice(queue), ofSet(queue);
  const auto deviceHandle = deviceManager->registerNotificationHandlerOnQueue(queue, ofDevice.handler());
  const auto setHandle = setManager->registerNotificationHandlerOnQueue(queue, ofSet.handler());
  EXPECT_GE(deviceHandle, 1u);
  EXPECT_GE(setHandle, 1u);

  fixture.boot(udid);
  ASSERT_TRUE(ofDevice.waitForState(3)) << "states seen: " << ofDevice.states().size();
  auto fromSet = ofSet.waitForState(3);
  ASSERT_TRUE(fromSet);
  auto carried = fromSet->find(vnp::cs::kNotificationDeviceKey);
  ASSERT_NE(carried, fromSet->end());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<vnp::objc::Object>>(carried->second));
  // The notification has to carry the same object the set hands out, so a client may compare
  // pointers.
  EXPECT_EQ(std::get<std::shared_ptr<vnp::objc::Object>>(carried->second), device);

  ErrorRef error;
  EXPECT_TRUE(deviceManager->unregisterNotificationHandler(deviceHandle, &error));
  EXPECT_FALSE(deviceManager->unregisterNotificationHandler(deviceHandle, &error)) << "only once";
  EXPECT_TRUE(error);

  // The set's handler still hears; the device's, on the same queue and posted first, no longer.
  const auto heardBefore = ofDevice.states().size();
  ASSERT_EQ(fixture.vnsim({"shutdown", fixture.path(), udid}).status, 0);
  ASSERT_TRUE(ofSet.waitForState(1));
  // The wait can end as soon as the set's recorder has stored its notification. An empty block run
  // through the queue lets everything queued up to then finish before the device's recorder is
  // counted.
  queue.sync([] {});
  EXPECT_EQ(ofDevice.states().size(), heardBefore);
  EXPECT_TRUE(setManager->unregisterNotificationHandler(setHandle, nullptr));
}

TEST(CoreSimulatorNotifications, ARuntimeThatDiesIsNoticedAsShutdown) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Fragile");
  fixture.boot(udid);
  auto set = openSet(fixture.path());
  auto device = deviceIn(set, udid);
  ASSERT_TRUE(device);
  // Establishes that the framework has seen the device booted, so the later state 1 is a real
  // change and not the starting value.
  ASSERT_EQ(device->state(), 3u);
  auto manager = vnp::objc::as<vnp::cs::SimDeviceNotifier>(device->notificationManager());
  vnp::dispatch::Queue queue("com.quorvel.test.notifications");
  Recorder recorder(queue);
  const auto handle = manager->registerNotificationHandlerOnQueue(queue, recorder.handler());

  auto runtimes = fixture.liveRuntimes();
  ASSERT_EQ(runtimes.size(), 1u);
  // SIGKILL cannot be handled, so the runtime has no chance to record its own end or to announce
  // it.
  ASSERT_EQ(::kill(runtimes[0], SIGKILL), 0);
  // Nothing on disk changes when a process is killed: the periodic rescan has to find it.
  EXPECT_TRUE(recorder.waitForState(1));
  EXPECT_EQ(device->state(), 1u);
  manager->unregisterNotificationHandler(handle, nullptr);
}

TEST(CoreSimulatorRuntime, EndsWhenItsDeviceIsDeleted) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Doomed");
  fixture.boot(udid);
  ASSERT_EQ(fixture.liveRuntimes().size(), 1u);
  auto device = deviceIn(openSet(fixture.path()), udid);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->state(), 3u);
  // The tool deletes the device from another process while this one still holds its object, which
  // must afterwards read as shut down.
  ASSERT_EQ(fixture.vnsim({"delete", fixture.path(), udid}).status, 0);
  EXPECT_TRUE(eventually([&] { return fixture.liveRuntimes().empty(); }));
  EXPECT_EQ(fixture.listedState(udid), "");
  EXPECT_EQ(device->state(), 1u) << "a deleted device is not left running";
}

// A runtime killed outright cannot remove its service sockets' folder; deleting its device does,
// or every such device would leave one in /tmp for good.
TEST(CoreSimulatorRuntime, DeletingTheDeviceOfAKilledRuntimeRemovesItsServiceFolder) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Killed");
  fixture.boot(udid);
  std::string folder;
  // The record lies in the device's directory and goes with it, so the folder's path is read while
  // the device still exists.
  std::getline(std::ifstream(fixture.path() + "/" + udid + "/runtime.namespace"), folder);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  auto runtimes = fixture.liveRuntimes();
  ASSERT_EQ(runtimes.size(), 1u);
  ASSERT_EQ(::kill(runtimes[0], SIGKILL), 0);
  // kill() returns before the process is gone. Deleting too early would meet a live runtime and
  // test its ordinary end instead of the removal of a dead one's folder.
  ASSERT_TRUE(eventually([&] { return fixture.liveRuntimes().empty(); }));
  // Any boot of this user, a test's beside this one, removes it as well, and may still be at it
  // when the delete, finding it taken, returns.
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "a boot beside this test removed the folder first";
  ASSERT_EQ(fixture.vnsim({"delete", fixture.path(), udid}).status, 0);
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folder); }));
}

// A set copied while its device runs carries the record of the original's socket folder. The
// copy's device, deleted as it is or booted and then deleted, leaves the original reachable.
TEST(CoreSimulatorRuntime, ACopiedSetsDeviceLeavesTheOriginalsServiceFolderAlone) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Original");
  fixture.boot(udid);
  std::string folder;
  std::getline(std::ifstream(fixture.path() + "/" + udid + "/runtime.namespace"), folder);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  vn::testing::ScratchDirectory copies;
  for (const bool booted : {false, true}) {
    SCOPED_TRACE(booted ? "booted copy" : "copy");
    const std::string copy = copies.path() + (booted ? "/booted" : "/idle");
    // Each round needs a destination that does not exist yet, as cp would otherwise put the copy
    // inside it. The single quotes hold as long as neither path contains one.
    ASSERT_EQ(std::system(("cp -a '" + fixture.path() + "' '" + copy + "'").c_str()), 0);
    if (!booted) {
      // The copied record still points at the original's sockets, so a tool that followed it
      // without checking who runs the copy would be answered by the wrong runtime.
      const auto asked = DeviceSetFixture::vnsim({"ctl", copy, udid, "dump"});
      EXPECT_NE(asked.status, 0) << "answered by the original's runtime: " << asked.output;
      EXPECT_NE(asked.errorOutput.find("is not booted"), std::string::npos) << asked.errorOutput;
    }
    if (booted) {
      const auto boot = DeviceSetFixture::vnsim({"boot", copy, udid});
      ASSERT_EQ(boot.status, 0) << boot.errorOutput;
      std::string own;
      std::getline(std::ifstream(copy + "/" + udid + "/runtime.namespace"), own);
      EXPECT_NE(own, folder) << "a folder of its own";
    }
    const auto removed = DeviceSetFixture::vnsim({"delete", copy, udid});
    ASSERT_EQ(removed.status, 0) << removed.errorOutput;
    EXPECT_TRUE(std::filesystem::exists(folder + "/control"));
    // An answer from the original's runtime proves more than the socket file above: the file could
    // remain with nobody serving it.
    const auto answered = DeviceSetFixture::vnsim({"ctl", fixture.path(), udid, "dump"});
    EXPECT_EQ(answered.status, 0) << answered.errorOutput;
  }
}

TEST(CoreSimulatorRuntime, WithoutPersistEndsWithTheProcessThatBootedIt) {
  DeviceSetFixture fixture;
  const std::string udid = fixture.create("Attached");
  int input[2], output[2];
  // With close-on-exec the tool keeps only the two ends duplicated onto its standard input and
  // output. Were it to inherit input[1] as well, closing that end here would not give it an end of
  // file, and it would wait forever.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string vnsim = DeviceSetFixture::vnsimPath();
  std::vector<std::string> arguments{vnsim, "boot", fixture.path(), udid, "--attached"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, which must not change until the spawn has
  // returned.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, vnsim.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);

  char said[16] = {};
  // Blocks until the tool reports the boot. If it ends first, the read gives 0, because this
  // process has closed its copy of the write end. At most 15 of the 16 zeroed bytes are filled, so
  // the text stays terminated.
  ASSERT_GT(::read(output[0], said, sizeof said - 1), 0);
  EXPECT_STREQ(said, "booted\n");
  EXPECT_EQ(fixture.listedState(udid), "Booted");
  ::close(input[1]);
  // Closing the write end just above gave the tool an end of file on its standard input, which is
  // its signal to finish. Nothing asks for a shutdown, so the runtime must end because the process
  // that booted it did.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(eventually([&] { return fixture.liveRuntimes().empty(); }));
  EXPECT_EQ(fixture.listedState(udid), "Shutdown");
  ::close(output[0]);
}

TEST(VnsimCommand, ReportsBadCommandLinesAndUnknownNames) {
  DeviceSetFixture fixture;
  // The exit codes keep two cases apart: 64 for a command line that lacks operands, 1 for a
  // complete one that names an unknown type or device.
  EXPECT_EQ(fixture.vnsim({}).status, 64);
  EXPECT_EQ(fixture.vnsim({"create", fixture.path(), "x"}).status, 64);
  auto unknown = fixture.vnsim({"create", fixture.path(), "x", "Toaster", "iOS 18.2"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.errorOutput.find("Test Phone"), std::string::npos) << "lists what is known";
  EXPECT_EQ(fixture.vnsim({"boot", fixture.path(), "not-a-udid"}).status, 1);
  const std::string udid =
      fixture.create("Named", "com.quorvel.vnsim.SimDeviceType.test-phone", "com.quorvel.vnsim.SimRuntime.iOS-16-4");
  EXPECT_EQ(fixture.listedState(udid), "Shutdown") << "types and runtimes by identifier too";
  EXPECT_EQ(fixture.vnsim({"shutdown", fixture.path(), udid}).status, 0) << "shut down already is fine";
}

TEST(VnsimCommand, DoctorFindsEverythingThePlatformNeedsHere) {
  auto report = DeviceSetFixture::vnsim({"doctor"});
  EXPECT_EQ(report.status, 0) << report.output;
  // The report is searched as well as the status, so an item listed as missing fails the test even
  // if the tool exits with 0.
  EXPECT_EQ(report.output.find("missing"), std::string::npos) << report.output;
}

}  // namespace
