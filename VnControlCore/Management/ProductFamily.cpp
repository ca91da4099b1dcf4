#include "VnControlCore/Management/ProductFamily.h"

namespace vn {

std::optional<ProductFamily> productFamilyFromRawValue(std::uint64_t rawValue) {
  if (rawValue > vn::rawValue(ProductFamily::mac)) return std::nullopt;
  return static_cast<ProductFamily>(rawValue);
}

std::string_view stringRepresentation(ProductFamily family) {
  switch (family) {
    case ProductFamily::unknown:
      return "unknown";
    case ProductFamily::iPhone:
      return "iphone";
    case ProductFamily::iPad:
      return "ipad";
    case ProductFamily::appleTV:
      return "tv";
    case ProductFamily::appleWatch:
      return "watch";
    case ProductFamily::mac:
      return "mac";
  }
  return "unknown";
}

}  // namespace vn
