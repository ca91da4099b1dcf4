/*
 * Orders two targets and renders one as a line of text, both through the virtual getters, so an
 * implementation supplies only the facts.
 */
#include "VnControlCore/Management/TargetInfo.h"

namespace vn {

TargetInfo::~TargetInfo() = default;

std::strong_ordering TargetInfo::compare(const TargetInfo& other) const {
  if (auto order = rawValue(targetType()) <=> rawValue(other.targetType()); order != 0) return order;
  // A later key counts only when all before it tie: two simulators on the same OS version are told
  // apart by family, then by model.
  if (auto order = osVersion().compare(other.osVersion()); order != 0) return order;
  DeviceType type = deviceType();
  DeviceType otherType = other.deviceType();
  if (auto order = rawValue(type.family) <=> rawValue(otherType.family); order != 0) return order;
  if (auto order = type.model.rawValue <=> otherType.model.rawValue; order != 0) return order;
  if (auto order = rawValue(state()) <=> rawValue(other.state()); order != 0) return order;
  // The result is equal only when the udid matches too.
  return udid() <=> other.udid();
}

std::string TargetInfo::targetDescription() const {
  return udid() + " | " + name() + " | " + std::string(rawValue(stateString(state()))) + " | " +
         deviceType().model.rawValue + " | " + "OS '" + osVersion().name.rawValue + "' ";
}

}  // namespace vn
