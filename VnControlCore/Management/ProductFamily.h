// The product family of a device type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class ProductFamily : std::uint64_t {
  unknown = 0,
  iPhone = 1,
  iPad = 2,
  appleTV = 3,
  appleWatch = 4,
  mac = 5,
};

constexpr std::uint64_t rawValue(ProductFamily family) { return static_cast<std::uint64_t>(family); }
// False only for Apple TV, which has a remote instead.
constexpr bool hasTouchscreen(ProductFamily family) { return family != ProductFamily::appleTV; }
std::optional<ProductFamily> productFamilyFromRawValue(std::uint64_t rawValue);

template <>
struct NameSet<ProductFamily> {
  static constexpr std::array<std::pair<ProductFamily, std::string_view>, 6> names{{
      {ProductFamily::unknown, "unknown"},
      {ProductFamily::iPhone, "iphone"},
      {ProductFamily::iPad, "ipad"},
      {ProductFamily::appleTV, "tv"},
      {ProductFamily::appleWatch, "watch"},
      {ProductFamily::mac, "mac"},
  }};
};

}  // namespace vn
