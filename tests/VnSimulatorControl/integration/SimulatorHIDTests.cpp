// The HID connection over a DTUHID service on a socket and fake display commands: what the sender
// logs, the drains, refused trackpads and a close ordered among the operations.
#include <gtest/gtest.h>

#include <thread>

#include "VnSimulatorControl/HID/SimulatorHID.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/VnSimulatorControl/integration/DigitizerService.h"
#include "tests/support/RunTask.h"
#include "vnp/xpc/Connection.h"

namespace {

using namespace vn;
using vn::testing::runTask;

// A connection over the digitizer service.
struct Connection : vn::testing::Digitizer {
  std::shared_ptr<SimulatorHID> hid;

  explicit Connection(std::shared_ptr<DisplayCommands> displays)
      : hid(SimulatorHID::make(transport, SimulatorHIDOperationLease::create(), std::move(displays),
                               SimulatorHIDEventLogging::detailed)) {}
};

TEST(SimulatorHID, LogsWhatItSendsAndWhatItClampsAndFlushesOnlyAtCloseWithTheOnCloseDrain) {
  auto display = vn::testing::testDisplay("A");
  display.bounds = vnp::cg::CGRectMake(0, 0, 300, 600);
  Connection connection(vn::testing::FakeDisplayCommands::make({vn::testing::reportOf({display})}));
  // One event (a composite) is one element of the operation: its clamps are logged after it.
  runTask(connection.hid->send(SimulatorHIDEvent::tapAt(-5, 400, -1), connection.logger, SimulatorHIDDrain::onClose,
                               DisplaySelection::active()));
  EXPECT_EQ(connection.logger->messages(),
            (std::vector<std::string>{
                "Sending Touch down at (0.0,300.0)",
                "Delay -1.0s",
                "Sending Touch up at (0.0,300.0)",
                "Clamped Touch down at (-5.0,400.0) to Touch down at (0.0,300.0) within the display's point bounds "
                "(150.0 x 300.0)",
                "Clamped Touch up at (-5.0,400.0) to Touch up at (0.0,300.0) within the display's point bounds "
                "(150.0 x 300.0)",
            }));
  EXPECT_EQ(connection.dtuhid->generations().sent, 2);
  EXPECT_EQ(connection.dtuhid->generations().drained, 0) << "onClose leaves the flush to close()";
  runTask(connection.hid->close());
  EXPECT_EQ(connection.dtuhid->generations().drained, 2);
  EXPECT_THROW(runTask(connection.hid->send(SimulatorHIDEvent::shortKeyPress(4), connection.logger,
                                            SimulatorHIDDrain::perEvent, DisplaySelection::active())),
               SimulatorHIDError)
      << "closed";
}

TEST(SimulatorHID, ATrackpadOverDTUHIDFailsAndTheCleanUpLiftsTheFinger) {
  Connection connection(nullptr);
  std::vector<SimulatorHIDEvent> events{
      SimulatorHIDEvent::touch(SimulatorHIDDirection::down, 10, 10),
      SimulatorHIDEvent::Trackpad{SimulatorTrackpadPhase::began, *SimulatorTrackpadPoint::make(0, 0)}};
  auto index = std::make_shared<std::size_t>(0);
  SimulatorHID::EventSource source = [events, index]() -> Task<std::optional<SimulatorHIDEvent>> {
    return [](std::vector<SimulatorHIDEvent> events,
              std::shared_ptr<std::size_t> index) -> Task<std::optional<SimulatorHIDEvent>> {
      if (*index >= events.size()) co_return std::nullopt;
      co_return events[(*index)++];
    }(events, index);
  };
  try {
    runTask(connection.hid->send(source, connection.logger, DisplaySelection::active()));
    FAIL() << "sent";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(error.is<SimulatorHIDError::NotImplementedOnDTUHIDTransport>()) << error.description();
  }
  auto lines = connection.logger->messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Sending Touch up at (10.0,10.0)") << "the owed release";
  EXPECT_EQ(connection.dtuhid->generations().sent, 2);
  EXPECT_EQ(connection.dtuhid->generations().drained, 2) << "the clean-up flushed";
  runTask(connection.hid->close());
}

// The send limit, short for a test and restored after it.
struct ShortSendLimit {
  ShortSendLimit() { vnp::xpc::setSendLimitForTesting(std::chrono::milliseconds(300)); }
  ~ShortSendLimit() { vnp::xpc::setSendLimitForTesting(std::chrono::seconds(10)); }
};

// A service that stops taking events does not hold a sender for good: the event it leaves untaken
// past the send limit fails, the next one too while it takes nothing, and once it takes again
// events go through.
TEST(SimulatorHID, AnEventTheServiceLeavesUntakenFailsAndLaterOnesGoOnceItTakesAgain) {
  ShortSendLimit shortLimit;
  Connection connection(nullptr);
  const auto& digitizer = connection.transport.digitizer();
  auto touch = [&](int i) {
    const auto direction = i % 2 ? SimulatorHIDDirection::up : SimulatorHIDDirection::down;
    runTask(digitizer->sendTouch(direction, 10, 10, SimulatorHIDEdge::none, std::nullopt));
  };
  connection.service.hold();
  int sent = 0;
  auto withdrawn = [](const SimulatorHIDError& error) { return error.is<SimulatorHIDError::DTUHIDWriteWithdrawn>(); };
  try {
    for (; sent < 100000; ++sent) touch(sent);
    FAIL() << "every touch was taken";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(withdrawn(error)) << error.description();
  }
  try {
    runTask(digitizer->sendKeyboard(SimulatorHIDDirection::down, 40));
    FAIL() << "a key went to a service that takes nothing";
  } catch (const SimulatorHIDError& error) {
    EXPECT_TRUE(withdrawn(error)) << error.description();
  }
  connection.service.release();
  // It takes again: a touch sent once its socket has room goes through.
  for (int attempt = 0;; ++attempt) {
    try {
      touch(++sent);
      break;
    } catch (const SimulatorHIDError& error) {
      ASSERT_TRUE(withdrawn(error)) << error.description();
      ASSERT_LT(attempt, 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  runTask(connection.hid->close());
}

// Touches as the tool sends them, while the service takes nothing: once one was withdrawn, each
// later one (and the release its clean-up owes) is withdrawn at once, and no flush pauses for what
// was never written.
TEST(SimulatorHID, TouchesWithdrawnUnsentWaitForNoFlush) {
  ShortSendLimit shortLimit;
  Connection connection(nullptr);
  auto touch = [&](int i) {
    const auto direction = i % 2 ? SimulatorHIDDirection::up : SimulatorHIDDirection::down;
    runTask(connection.hid->send(SimulatorHIDEvent::touch(direction, 10, 10), connection.logger,
                                 SimulatorHIDDrain::onClose, DisplaySelection::active()));
  };
  connection.service.hold();
  int sent = 0;
  for (;; ++sent) {
    ASSERT_LT(sent, 100000) << "every touch was taken";
    try {
      touch(sent);
    } catch (const SimulatorHIDError& error) {
      ASSERT_TRUE(error.is<SimulatorHIDError::DTUHIDWriteWithdrawn>()) << error.description();
      break;
    }
  }
  const auto pauses = connection.clock->sleepsTaken().size();
  const auto written = connection.dtuhid->generations().sent;
  EXPECT_EQ(written, sent) << "the touches acknowledged were written, the withdrawn one not";
  for (int i = 1; i <= 20; ++i) {
    EXPECT_THROW(touch(sent + i), SimulatorHIDError);
  }
  EXPECT_EQ(connection.clock->sleepsTaken().size(), pauses) << "a flush paused for touches never written";
  EXPECT_EQ(connection.dtuhid->generations().sent, written);
  connection.service.release();
  runTask(connection.hid->close());
}

}  // namespace
