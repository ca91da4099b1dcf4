/*
 * Checks how a simulator's screen is found and how callbacks are registered on it. Fake display
 * objects record the selectors sent to them in a journal, and a selector listed in the journal's
 * raising set throws, which drives the fallback paths. The locator tests put fake ports on a fake
 * device and look for a screen by display class or by unique identifier; the last test waits for
 * screens reported through a completion. Error texts and log lines are compared in full, so a
 * change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Framebuffer/FramebufferError.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurfaceLocator.h"
#include "VnSimulatorControl/Framebuffer/SimDisplayRenderableSurface.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayObjects.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace vn::testing;

// These selectors serve twice: as the entries expected in the journal and as members of the
// raising sets that make a registration fail.
constexpr const char* kScreenRegistration =
    "registerScreenCallbacksWithUUID:callbackQueue:frameCallback:surfacesChangedCallback:propertiesChangedCallback:";
constexpr const char* kPlural = "registerCallbackWithUUID:ioSurfacesChangeCallback:";
constexpr const char* kSingular = "registerCallbackWithUUID:ioSurfaceChangeCallback:";
constexpr const char* kDamage = "registerCallbackWithUUID:damageRectanglesCallback:";

// The text the exception guard gives a refused selector of the fakes.
std::string selectorRefusal(const std::string& selector) {
  // Builds the expected text through the guard itself, so the tests do not repeat how it words an
  // exception.
  return errorText(VnObjCExceptionGuard::errorFromException(
      vnp::objc::Exception("NSInternalInconsistencyException", selector + " refused")));
}

TEST(FramebufferSurfaceTests, ImmediateSurfaceTriesBothGettersAndKeepsOnlySurfaces) {
  auto S = surfaceWithID(3);
  struct Case {
    const char* name;
    std::set<std::string> raising;
    // What the two getters answer. They are typed as plain objects so that a case can return
    // something that is not a surface.
    cs::ObjectRef framebufferSurface, ioSurface;
    bool found;
  };
  // In "both raise" the two answers hold S, so an empty result can come only from the exceptions.
  // In the last case the first getter returns a string, which is rejected, and the search goes on
  // to the second getter.
  const Case cases[] = {
      {"first getter answers", {}, S, nullptr, true},
      {"first raises, second answers", {"framebufferSurface"}, nullptr, S, true},
      {"both raise", {"framebufferSurface", "ioSurface"}, S, S, false},
      {"not a surface, then nil", {}, std::make_shared<vnp::objc::String>("surface"), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<DisplayJournal>();
    journal->raising = c.raising;
    auto descriptor = std::make_shared<FakeDisplayDescriptor>("D", journal);
    descriptor->framebufferSurfaceAnswer = c.framebufferSurface;
    descriptor->ioSurfaceAnswer = c.ioSurface;
    auto logger = std::make_shared<RecordingLogger>();
    SimDisplayRenderableSurface surface(descriptor, logger);
    EXPECT_EQ(surface.immediatelyAvailableSurface(), c.found ? S : nullptr);
    // A getter that raises or returns the wrong kind of object is passed over silently.
    EXPECT_TRUE(logger->lines().empty());
  }
}

TEST(FramebufferSurfaceTests, RegistrationStyles) {
  using Level = ControlCoreLogLevel;
  const std::string oldStyle = "Framebuffer: registered old-style framebuffer callbacks";
  // The screen flag picks the fake with the screen interface. The journal lists the selectors
  // expected in the order sent, and an empty error means that registration must succeed.
  struct Case {
    const char* name;
    bool screen;
    std::set<std::string> raising;
    std::vector<std::string> journal;
    std::vector<RecordingLogger::Line> lines;
    std::optional<std::string> error;
  };
  // The old style tries both surface registrations and needs one of them: with the plural one
  // refused it still succeeds. With both refused, damage is not tried and the error carries the
  // plural refusal, the first of the two. Damage is required, so its refusal undoes all three,
  // including the damage registration that had just raised. A refused screen registration is
  // likewise unregistered before the old style starts, so that no half-made registration stays
  // behind.
  const Case cases[] = {
      {"no screen interface: old style without the failure line",
       false,
       {},
       {kPlural, kSingular, kDamage},
       {{Level::info, oldStyle}},
       std::nullopt},
      {"screen interface",
       true,
       {},
       {kScreenRegistration},
       {{Level::info, "Framebuffer: registered new-style SimScreen frame callbacks"}},
       std::nullopt},
      {"screen registration raises: unregistered by token, then old style",
       true,
       {kScreenRegistration},
       {kScreenRegistration, "unregisterScreenCallbacksWithUUID:", kPlural, kSingular, kDamage},
       {{Level::info, "Framebuffer: new-style SimScreen registration failed (" + selectorRefusal(kScreenRegistration) +
                          "); using old-style callbacks"},
        {Level::info, oldStyle}},
       std::nullopt},
      {"plural fails", false, {kPlural}, {kPlural, kSingular, kDamage}, {{Level::info, oldStyle}}, std::nullopt},
      {"both surface registrations fail",
       false,
       {kPlural, kSingular},
       {kPlural, kSingular},
       {},
       "Failed to register framebuffer surface callbacks: " + selectorRefusal(kPlural)},
      {"damage fails: everything unregistered",
       false,
       {kDamage},
       {kPlural, kSingular, kDamage, "unregisterIOSurfacesChangeCallbackWithUUID:",
        "unregisterIOSurfaceChangeCallbackWithUUID:", "unregisterDamageRectanglesCallbackWithUUID:"},
       {},
       "Failed to register framebuffer surface callbacks: " + selectorRefusal(kDamage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<DisplayJournal>();
    journal->raising = c.raising;
    std::shared_ptr<FakeDisplayDescriptor> descriptor = c.screen
                                                            ? std::make_shared<FakeScreenDescriptor>("D", journal)
                                                            : std::make_shared<FakeDisplayDescriptor>("D", journal);
    auto logger = std::make_shared<RecordingLogger>();
    SimDisplayRenderableSurface surface(descriptor, logger);
    // Stays empty unless a FramebufferError is thrown. Another exception type is not caught here
    // and fails the test.
    std::optional<std::string> error;
    try {
      surface.registerCallbacks(
          vnp::fnd::UUID(), [](const IOSurfaceRef&) {}, [] {}, [](const SimulatorDisplayConfiguration&) {});
    } catch (const FramebufferError& failure) {
      error = failure.description();
    }
    EXPECT_EQ(error, c.error);
    // Refused selectors appear in the journal too, so this checks the attempts and their order,
    // not just the registrations that worked.
    EXPECT_EQ(journal->sent(), c.journal);
    EXPECT_EQ(logger->lines(), c.lines);
  }
}

TEST(FramebufferSurfaceTests, CallbacksReachTheRegisteredFunctions) {
  auto journal = std::make_shared<DisplayJournal>();
  auto legacy = std::make_shared<FakeDisplayDescriptor>("D", journal);
  auto screen = std::make_shared<FakeScreenDescriptor>("S", journal);
  auto S = surfaceWithID(8);
  // The same three functions are registered on both fakes: the first goes through the old-style
  // callbacks, the second through the screen interface.
  for (const std::shared_ptr<FakeDisplayDescriptor>& descriptor :
       {legacy, std::shared_ptr<FakeDisplayDescriptor>(screen)}) {
    std::vector<std::string> seen;
    SimDisplayRenderableSurface surface(descriptor, std::make_shared<RecordingLogger>());
    surface.registerCallbacks(
        vnp::fnd::UUID(),
        [&](const IOSurfaceRef& s) { seen.push_back(s ? "surface " + std::to_string(s->id()) : "surface nil"); },
        [&] { seen.push_back("frame"); }, [](const SimulatorDisplayConfiguration&) {});
    if (descriptor == legacy) {
      // The plural registration gets the surface and the other one gets nil, so the two can be
      // told apart in the recorded order.
      for (auto& [key, callback] : legacy->surfaceCallbacks) callback(key.starts_with("plural") ? S : nullptr);
      // A damage callback without rectangles still counts as a rendered frame.
      for (auto& [key, callback] : legacy->damageCallbacks) callback(std::nullopt);
      EXPECT_EQ(seen, (std::vector<std::string>{"surface 8", "surface nil", "frame"}));
    } else {
      // The first argument decides. Here it is a string, so nil is reported although the second
      // argument is a real surface; the next call swaps the roles and reports surface 8.
      screen->surfacesCallback(std::make_shared<vnp::objc::String>("no surface"), S);
      screen->surfacesCallback(S, nullptr);
      screen->frameCallback();
      EXPECT_EQ(seen, (std::vector<std::string>{"surface nil", "surface 8", "frame"}));
    }
  }
}

// Puts a simulator on top of a fake device whose parts a test can still change. The simulator asks
// the device again at lookup time, so clearing the ports or the IO client after construction takes
// effect.
struct Device {
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::shared_ptr<FakeIOClient> io = std::make_shared<FakeIOClient>();
  std::shared_ptr<DisplayJournal> journal = std::make_shared<DisplayJournal>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<Simulator> simulator;

  Device() {
    device->io_ = io;
    // Creates an empty list, which means "no ports". An optional without a value means instead
    // that the device gave no answer, and the two lead to different errors.
    io->ports.emplace();
    simulator = Simulator::fromSimDevice(device, logger, SimulatorHIDEventLogging::redacted, {});
  }
  // Takes the state as it is, so a test can leave it out or pass an object of the wrong type.
  // Ports are appended, so the order of calls is the order in which the locator meets the
  // displays.
  std::shared_ptr<FakeDisplayDescriptor> display(const std::string& name, std::optional<cs::ObjectRef> state) {
    auto descriptor = std::make_shared<FakeDisplayDescriptor>(name, journal);
    descriptor->state = state;
    io->ports->push_back(std::make_shared<FakePort>(descriptor, "port " + name));
    return descriptor;
  }
  std::shared_ptr<FakeDisplayDescriptor> display(const std::string& name, std::uint16_t displayClass) {
    return display(name, std::make_shared<FakeDescriptorState>(displayClass));
  }
};

cs::ObjectRef descriptorOf(const std::shared_ptr<FramebufferSurface>& surface) {
  // Lets a test compare by identity which display was chosen. The surface must be a
  // SimDisplayRenderableSurface, as the cast result is dereferenced directly.
  return std::dynamic_pointer_cast<SimDisplayRenderableSurface>(surface)->descriptor();
}

TEST(FramebufferSurfaceTests, MainDisplayIsClassZeroElseTheFirstOtherClass) {
  const std::string fallback = "' is not the main display '0'; holding as fallback (e.g. tvOS TVOut)";
  {
    Device d;
    // The TV comes first so that it is held as the fallback, and the later class 0 display must
    // still replace it.
    d.display("TV", 2);
    auto main = d.display("Main", 0);
    EXPECT_EQ(descriptorOf(FramebufferSurfaceLocator::mainDisplaySurface(*d.simulator, d.logger)), main);
    EXPECT_EQ(d.logger->messages(), std::vector<std::string>{"SimDisplay Class '2" + fallback});
  }
  {
    Device d;
    // Without a class 0 display the first one wins, not the lowest class: 3 is chosen over 2, and
    // 2 is not logged as a fallback.
    auto first = d.display("Three", 3);
    d.display("Two", 2);
    EXPECT_EQ(descriptorOf(FramebufferSurfaceLocator::mainDisplaySurface(*d.simulator, d.logger)), first);
    EXPECT_EQ(d.logger->messages(), std::vector<std::string>{"SimDisplay Class '3" + fallback});
  }
  {
    Device d;
    // None of these four ports can be the main display: one has no state, one has a state of the
    // wrong type, one holds no display and one holds nothing.
    d.display("Stateless", std::nullopt);
    d.display("Odd", std::make_shared<vnp::objc::String>("state"));
    d.io->ports->push_back(std::make_shared<FakePort>(std::make_shared<vnp::objc::String>("keyboard"), "port K"));
    d.io->ports->push_back(std::make_shared<FakePort>(nullptr, "port N"));
    try {
      FramebufferSurfaceLocator::mainDisplaySurface(*d.simulator, d.logger);
      ADD_FAILURE() << "found a main display";
    } catch (const FramebufferError& error) {
      // The error names all four ports, whereas the log below explains just the two displays with
      // an unusable state. The other two are skipped without a line.
      EXPECT_EQ(error.description(),
                "Could not find the Main Screen Surface for Clients [port Stateless, port Odd, port K, port N] in "
                "<FakeIOClient>");
    }
    EXPECT_EQ(d.logger->messages(),
              (std::vector<std::string>{
                  "SimDisplay Stateless does not have a state, cannot determine if it is the main display",
                  "SimDisplay Odd state is not a SimDisplayDescriptorState"}));
    for (const auto& line : d.logger->lines()) EXPECT_EQ(line.level, ControlCoreLogLevel::info);
  }
  // Turns the outcome into text, so an unexpected success fails the comparison as "found".
  auto failure = [](Device& d) {
    try {
      FramebufferSurfaceLocator::mainDisplaySurface(*d.simulator, d.logger);
    } catch (const FramebufferError& error) {
      return error.description();
    }
    return std::string("found");
  };
  Device empty;
  EXPECT_EQ(failure(empty), "Could not find the Main Screen Surface for Clients [] in <FakeIOClient>");
  Device noPorts;
  // Unlike the empty list above, a missing list is reported as the device not answering.
  noPorts.io->ports.reset();
  EXPECT_EQ(failure(noPorts), "The device did not answer when asked for its IO ports");
  // The ports are still missing, and now the error's localized description is appended after a
  // colon.
  noPorts.io->portsError = std::make_shared<vnp::fnd::Error>(
      "Test", 1,
      vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey, std::string("The service dropped the connection")}});
  EXPECT_EQ(failure(noPorts),
            "The device did not answer when asked for its IO ports: The service dropped the connection")
      << "the platform's reason is named";
  Device noIO;
  // Without an IO client there is nothing to ask for ports, so this message names the device
  // instead.
  noIO.device->io_ = nullptr;
  EXPECT_EQ(failure(noIO), "No IO client available on " + noIO.device->description());
}

TEST(FramebufferSurfaceTests, DisplayByUniqueIdentifierNeedsExactlyOneScreen) {
  // Gives the found descriptor's name or the error text, so both outcomes can be compared as
  // strings.
  auto lookUp = [](Device& d, std::string id) -> std::string {
    try {
      auto surface = runTask(FramebufferSurfaceLocator::surface(id, d.simulator));
      return "found " + descriptorOf(surface)->description();
    } catch (const std::exception& error) {
      return errorText(error);
    }
  };
  Device d;
  // Name and identifier differ on purpose: "found A" comes from the descriptor's name, not from
  // the identifier looked up.
  auto screen = [&](const char* name, const char* id) {
    return std::make_shared<FakeScreenDescriptor>(name, d.journal, std::string(id));
  };
  // "SHARED" appears once under each of the two ports, so the duplicate is noticed only if matches
  // are gathered across ports.
  d.io->ports->push_back(std::make_shared<FakePort>(std::make_shared<FakeScreenAdapter>(
      std::vector<cs::ObjectRef>{screen("A", "DISPLAY-A"), screen("B", "SHARED")})));
  // An adapter may list something that is not a screen; it is ignored and the lookup continues.
  d.io->ports->push_back(std::make_shared<FakePort>(std::make_shared<FakeScreenAdapter>(
      std::vector<cs::ObjectRef>{screen("C", "SHARED"), std::make_shared<vnp::objc::String>("not a screen")})));
  EXPECT_EQ(lookUp(d, "DISPLAY-A"), "found A");
  // Identifiers are compared with case. No match and two matches give the same error, because both
  // fail to name exactly one screen.
  EXPECT_EQ(lookUp(d, "display-a"), "Display display-a has no unique framebuffer");
  EXPECT_EQ(lookUp(d, "SHARED"), "Display SHARED has no unique framebuffer");

  Device noPorts;
  noPorts.io->ports.reset();
  EXPECT_EQ(lookUp(noPorts, "A"), "The device did not answer when asked for its IO ports");
  Device noIO;
  noIO.device->io_ = nullptr;
  // A missing IO client is worded differently here than in the main display lookup, while missing
  // ports give the same text in both.
  EXPECT_EQ(lookUp(noIO, "A"), "No simulator IO ports");
}

TEST(FramebufferSurfaceTests, ReportedScreensAreTakenOnceWithinTheTimeOut) {
  auto journal = std::make_shared<DisplayJournal>();
  const cs::ObjectRef A = std::make_shared<FakeScreenDescriptor>("A", journal, "A");
  const vnp::dispatch::Queue queue("test.screens");
  auto enumerateWith = [&](FakeScreenAdapter::Completion completion) {
    auto adapter = std::make_shared<FakeScreenAdapter>(std::vector<cs::ObjectRef>{A}, completion);
    // The closure owns the adapter, so the adapter stays alive while the enumeration is in
    // progress.
    return [adapter, queue](auto handler) { adapter->enumerateScreensWithCompletionQueue(queue, handler); };
  };
  // Only SimulatorDisplayError becomes text; another failure leaves the lambda and fails the test.
  auto outcome = [](FramebufferSurfaceLocator::Enumerate enumerate) -> std::string {
    try {
      auto screens = runTask(FramebufferSurfaceLocator::reportedScreens(0.1, enumerate));
      return std::to_string(screens.size()) + " screens";
    } catch (const SimulatorDisplayError& error) {
      return error.description();
    }
  };
  EXPECT_EQ(outcome(enumerateWith(FakeScreenAdapter::Completion::once)), "1 screens");
  // The second completion is ignored: the result is still 1 screen, not 2, and the finished wait
  // is not resumed again.
  EXPECT_EQ(outcome(enumerateWith(FakeScreenAdapter::Completion::twice)), "1 screens");
  // Built from the same 0.1 that is passed to reportedScreens, so the expected text follows the
  // time-out.
  const std::string late = SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{0.1}).description();
  // Kept in the test rather than inside a closure, because the test triggers its completion by
  // hand at the end.
  auto lateAdapter =
      std::make_shared<FakeScreenAdapter>(std::vector<cs::ObjectRef>{A}, FakeScreenAdapter::Completion::late);
  EXPECT_EQ(
      outcome([lateAdapter, queue](auto handler) { lateAdapter->enumerateScreensWithCompletionQueue(queue, handler); }),
      late);
  // A completion that never comes gives the same error as a late one, so the time-out alone ends
  // the wait.
  EXPECT_EQ(outcome(enumerateWith(FakeScreenAdapter::Completion::never)), late);
  // The late completion arrives after the time-out and changes nothing.
  lateAdapter->completeLate();
}

}  // namespace
