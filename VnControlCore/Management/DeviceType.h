// A device type: its model name and product family.
#pragma once

#include <compare>
#include <functional>
#include <string>

#include "VnControlCore/Management/ProductFamily.h"

namespace vn {

// A device model name as the platform reports it.
struct DeviceModel {
  std::string rawValue;

  bool operator==(const DeviceModel&) const = default;
  auto operator<=>(const DeviceModel&) const = default;
};

struct DeviceType {
  DeviceModel model;
  ProductFamily family = ProductFamily::unknown;

  static DeviceType generic(std::string modelName) {
    return {DeviceModel{std::move(modelName)}, ProductFamily::unknown};
  }
  // "Model '<model>'"
  std::string description() const { return "Model '" + model.rawValue + "'"; }
};

}  // namespace vn

template <>
struct std::hash<vn::DeviceModel> {
  std::size_t operator()(const vn::DeviceModel& model) const noexcept {
    return std::hash<std::string>{}(model.rawValue);
  }
};
