// The road by which command groups send one guest command: the simulator's own, or one a test
// hands in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorBridgeProtocol/BridgeCommand.h"

namespace vn {

class Simulator;

// Sends one guest command and gives its reported output; a non-zero reported exit code fails
// with SimulatorFrameworkBridgeError::commandFailed.
using GuestCommandRunner = std::function<Task<std::string>(BridgeCommand command)>;

// The simulator's own road: one-shot or shared guest, as the command's route says.
GuestCommandRunner simulatorGuestCommands(std::shared_ptr<Simulator> simulator);

}  // namespace vn
