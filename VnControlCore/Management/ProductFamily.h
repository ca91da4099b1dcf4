// The product family of a device type.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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
// "unknown", "iphone", "ipad", "tv", "watch", "mac"
std::string_view stringRepresentation(ProductFamily family);

}  // namespace vn
