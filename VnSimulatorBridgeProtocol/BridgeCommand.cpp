/*
 * Judges whether a request may be repeated from the command's case and, where the command carries
 * an action, from that action's own case.
 */
#include "VnSimulatorBridgeProtocol/BridgeCommand.h"

namespace vn {

VN_JSON_CODER(BridgeCommand);

bool BridgeCommand::mayRetry() const {
  switch (kind()) {
    case Case::dns:
      // The index in get<2>() is the position of dns in Case, which kind() has just matched, so
      // the result is dereferenced directly.
      return get<2>()->kind() == DNS::Case::list;
    case Case::dynamicStore:
      return get<3>()->kind() == DynamicStore::Case::snapshot;
    case Case::proxy:
      return get<4>()->kind() == Proxy::Case::list;
    case Case::notifications: {
      const auto action = get<5>()->kind();
      return action == Notifications::Case::list || action == Notifications::Case::delivered;
    }
    case Case::health:
      return get<6>()->kind() == Health::Case::list;
    case Case::accessibility:
      return get<7>()->mayRetry();
    case Case::ping:
      return true;
    case Case::clearContacts:
    case Case::clearPhotos:
    case Case::shutdown:
      return false;
  }
  return false;
}

}  // namespace vn
