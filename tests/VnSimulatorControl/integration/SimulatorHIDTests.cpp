// The HID connection over a DTUHID service on a socket and fake display commands: what the sender
// logs, the drains, refused trackpads and a close ordered among the operations.
#include <gtest/gtest.h>

#include "VnSimulatorControl/HID/SimulatorHID.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/VnSimulatorControl/integration/DigitizerService.h"
#include "tests/support/RunTask.h"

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

}  // namespace
