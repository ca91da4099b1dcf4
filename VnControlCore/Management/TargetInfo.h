// The identity of a device target, its one-line description and its ordering.
#pragma once

#include <compare>
#include <string>
#include <vector>

#include "VnControlCore/Management/DeviceType.h"
#include "VnControlCore/Management/OSVersion.h"
#include "VnControlCore/Management/TargetState.h"
#include "VnControlCore/Management/TargetType.h"
#include "VnControlCore/Text/Architecture.h"
#include "vnp/cf/Value.h"

namespace vn {

// Implemented by objects only: a target is held and compared by reference.
class TargetInfo {
 public:
  virtual ~TargetInfo();

  virtual std::string uniqueIdentifier() const = 0;
  virtual std::string udid() const = 0;
  virtual std::string name() const = 0;
  virtual DeviceType deviceType() const = 0;
  virtual std::vector<Architecture> architectures() const = 0;
  virtual OSVersion osVersion() const = 0;
  virtual vnp::cf::Dict extendedInformation() const = 0;
  virtual TargetType targetType() const = 0;
  virtual TargetState state() const = 0;

  // By type, OS version, product family, model, state and finally udid.
  virtual std::strong_ordering compare(const TargetInfo& other) const;

  // "<udid> | <name> | <state> | <model> | OS '<os name>' "
  std::string targetDescription() const;
};

}  // namespace vn
