// A set of targets, and the delegate told when targets join, leave or change state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Management/TargetInfo.h"

namespace vn {

class TargetSet;

class TargetSetDelegate {
 public:
  virtual ~TargetSetDelegate();
  virtual void targetAdded(std::shared_ptr<TargetInfo> target, TargetSet& in) = 0;
  virtual void targetRemoved(std::shared_ptr<TargetInfo> target, TargetSet& in) = 0;
  // The target's state changed.
  virtual void targetUpdated(std::shared_ptr<TargetInfo> target, TargetSet& in) = 0;
};

class TargetSet {
 public:
  virtual ~TargetSet();
  virtual std::shared_ptr<TargetSetDelegate> delegate() const = 0;
  virtual void setDelegate(std::shared_ptr<TargetSetDelegate> delegate) = 0;
  virtual std::vector<std::shared_ptr<TargetInfo>> allTargetInfos() const = 0;
  // Null when the set holds no target of that UDID.
  virtual std::shared_ptr<TargetInfo> target(const std::string& withUDID) const = 0;
};

}  // namespace vn
