// Which guest suits a simulator, and the doors to it: one guest command by its route (a staged
// run or the shared persistent guest), and the guest's plain command-line form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Commands/SimulatorRuntimeToolCommands.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

// The shipped guest for the simulator's family in the companion resources, absent when missing.
std::optional<std::string> frameworkBridgePath(const Simulator& simulator);

// Runs a guest executable once inside the simulator with no environment of its own. The run is
// bounded by the simulator's accessibility query timeout: past it the guest is ended and reaped
// and the call fails with AXBridgeError::guestNotAnswering.
Task<InSimulatorToolOutput> runGuestOnce(std::shared_ptr<Simulator> simulator, std::string executable,
                                         std::vector<std::string> arguments);

// One command to the guest by the command's route. Transport failures become
// SimulatorFrameworkBridgeError (transportFailed, or binaryMissing without a guest); a reply that
// does not decode fails with its decoding error.
Task<BridgeResult> frameworkBridge(std::shared_ptr<Simulator> simulator, BridgeCommand command);

// frameworkBridge(), then the result's reported output; a non-zero exit code fails with
// commandFailed carrying that output.
Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, BridgeCommand command);

// Runs the shipped guest as "<service> <action> <arguments...>" and gives its stdout as text ("" when
// not UTF-8). A non-zero exit fails with commandFailed carrying the condensed output.
Task<std::string> runSimulatorFrameworkBridge(std::shared_ptr<Simulator> simulator, std::string service,
                                              std::string action, std::vector<std::string> arguments);

}  // namespace vn
