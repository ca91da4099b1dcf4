/*
 * Converts a raw number to a family, relying on contiguous enumerators ending at mac.
 */
#include "VnControlCore/Management/ProductFamily.h"

namespace vn {

std::optional<ProductFamily> productFamilyFromRawValue(std::uint64_t rawValue) {
  if (rawValue > vn::rawValue(ProductFamily::mac)) return std::nullopt;
  return static_cast<ProductFamily>(rawValue);
}

}  // namespace vn
