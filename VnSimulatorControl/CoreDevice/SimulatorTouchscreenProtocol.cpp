/*
 * Decodes the HID service list and reduces it to touchscreens sorted by display identity. The
 * service decoder fills in touchscreen details just where the usage pair marks one, and
 * touchscreens() then checks service numbers, identities and duplicates. One bad touchscreen
 * rejects the whole reply, so a caller does not get a partial list.
 */
#include "VnSimulatorControl/CoreDevice/SimulatorTouchscreenProtocol.h"

#include <algorithm>
#include <set>

#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"

namespace vn {

namespace {

constexpr std::uint64_t kDigitizerPage = 13;
constexpr std::uint64_t kTouchScreenUsage = 4;

}  // namespace

SimulatorTouchscreenProtocol::Reply::Service XPCCoding<SimulatorTouchscreenProtocol::Reply::Service>::decode(
    const XPCDecoderImpl& decoder) {
  auto keyed = decoder.container();
  SimulatorTouchscreenProtocol::Reply::Service service;
  service.primaryUsagePage = keyed.decodeIfPresent<XPCValue>("PrimaryUsagePage");
  service.primaryUsage = keyed.decodeIfPresent<XPCValue>("PrimaryUsage");
  // By XPC type too: a signed 13 is another page.
  if (service.primaryUsagePage == XPCValue::uint64(kDigitizerPage) &&
      service.primaryUsage == XPCValue::uint64(kTouchScreenUsage)) {
    // The service number is required here but not looked at for other kinds of service, so one of
    // those without it does not fail the reply.
    service.touchscreen = {keyed.decode<std::uint64_t>("_ServiceID"),
                           keyed.decodeIfPresent<std::string>("displayUUID")};
  }
  return service;
}

std::vector<SimulatorTouchscreen> SimulatorTouchscreenProtocol::touchscreens(const vnp::xpc::ObjectRef& reply) {
  const auto decoded = SimulatorCoreDevice::decode<Reply>(reply);
  if (decoded.connectedServices.size() > kMaximumServices) {
    throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Too many HID services"});
  }
  std::vector<SimulatorTouchscreen> result;
  std::set<std::uint32_t> targets;
  std::set<std::string> identities;
  bool sawUnidentified = false;
  for (const auto& service : decoded.connectedServices) {
    if (!service.touchscreen) continue;
    const auto& touchscreen = *service.touchscreen;
    // Keeps the low byte, which becomes the target, between 1 and 255: 257 gives 1 and 511 gives
    // 255, while 256 would give 0.
    if (touchscreen.serviceID < 257 || touchscreen.serviceID > 511) {
      throw SimulatorCoreDeviceError(
          SimulatorCoreDeviceError::Malformed{"HID service has no explicit touchscreen target"});
    }
    if (!touchscreen.displayUUID) {
      // Only noted here, since which error applies depends on whether another touchscreen has an
      // identity.
      sawUnidentified = true;
      continue;
    }
    const auto& identity = *touchscreen.displayUUID;
    if (identity.empty() || identity.size() > 1024) {
      throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Invalid touchscreen display identity"});
    }
    const auto target = static_cast<std::uint32_t>(touchscreen.serviceID & 0xFF);
    // Within the accepted range each service number has its own low byte, so a repeated target
    // means a repeated service number.
    if (!targets.insert(target).second)
      throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Ambiguous touchscreen target"});
    if (!identities.insert(identity).second) {
      throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Ambiguous touchscreen display identity"});
    }
    result.push_back({identity, target});
  }
  // Some identities missing is a malformed reply; all missing means the guest does not offer them.
  // A reply with no touchscreens passes and yields an empty list.
  if (sawUnidentified) {
    if (!result.empty())
      throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"Partial touchscreen display identities"});
    throw SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"Touchscreen display identities"});
  }
  // Makes the result independent of the order of the services. Identities are unique by now, so
  // there are no ties.
  std::sort(result.begin(), result.end(), [](const SimulatorTouchscreen& a, const SimulatorTouchscreen& b) {
    return a.displayUniqueID < b.displayUniqueID;
  });
  return result;
}

}  // namespace vn
