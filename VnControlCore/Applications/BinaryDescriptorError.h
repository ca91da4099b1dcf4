// Why a file could not be described as a Mach-O binary.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct BinaryDescriptorErrorCases {
  struct BinaryMissing {
    std::string path;
  };
  struct BinaryUnreadable {
    std::string path;
  };
  struct MagicUnrecognized {
    std::uint32_t magic = 0;
    std::string path;
  };
  using Case = std::variant<BinaryMissing, BinaryUnreadable, MagicUnrecognized>;

  static std::string describe(const Case& value);
};

class BinaryDescriptorError : public CaseError<BinaryDescriptorErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
