/*
 * Sorts guest commands by the road they travel and gives each a short name for messages. The
 * choice rests on the command's kind, then on the notification's kind, and last on whether its
 * bundle ID passes the staging check. Payloads are fetched by position, so the numbers here have
 * to follow the order of the alternatives in BridgeCommand.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeRoute.h"

#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeStaging.h"

namespace vn {

SimulatorFrameworkBridgeRoute SimulatorFrameworkBridgeRoute::of(const BridgeCommand& command) {
  if (command.kind() != BridgeCommand::Case::notifications) return {Persistent{}};
  // Position 5 holds the notifications payload, so this read is valid only after the kind check
  // above.
  const auto& action = *command.get<5>();
  const auto kind = action.kind();
  if (kind != BridgeCommand::Notifications::Case::delivered &&
      kind != BridgeCommand::Notifications::Case::clearDelivered) {
    return {Persistent{}};
  }
  const auto& bundleID =
      kind == BridgeCommand::Notifications::Case::delivered ? action.get<3>()->bundleID : action.get<4>()->bundleID;
  auto identity = SimulatorFrameworkBridgeStaging::bundleIdentity(bundleID);
  // An ID that cannot be a directory name, such as "a/b" or an empty one, is no error here: the
  // command goes to the persistent guest.
  if (!identity) return {Persistent{}};
  return {Oneshot{std::move(*identity)}};
}

std::string serviceAndAction(const BridgeCommand& command) {
  // The name is looked up at the variant's index, so jsonCases must list its entries in the order
  // of the alternatives.
  auto action = [](const auto& inner) {
    return std::string(std::decay_t<decltype(inner)>::jsonCases[inner.index()].name);
  };
  switch (command.kind()) {
    case BridgeCommand::Case::clearContacts:
      return "contacts clear";
    case BridgeCommand::Case::clearPhotos:
      return "photos clear";
    case BridgeCommand::Case::dns:
      return "dns " + action(*command.get<2>());
    case BridgeCommand::Case::dynamicStore:
      return "dynamic-store " + action(*command.get<3>());
    case BridgeCommand::Case::proxy:
      return "proxy " + action(*command.get<4>());
    case BridgeCommand::Case::notifications: {
      const auto& notifications = *command.get<5>();
      // Spelled out, so this text does not depend on the jsonCases entry.
      if (notifications.kind() == BridgeCommand::Notifications::Case::clearDelivered) {
        return "notifications clear-delivered";
      }
      return "notifications " + action(notifications);
    }
    case BridgeCommand::Case::health:
      return "health " + action(*command.get<6>());
    case BridgeCommand::Case::accessibility:
      return "accessibility " + std::string(rawValue(command.get<7>()->verb()));
    case BridgeCommand::Case::ping:
      return "ping";
    case BridgeCommand::Case::shutdown:
      return "shutdown";
  }
  return "";
}

}  // namespace vn
