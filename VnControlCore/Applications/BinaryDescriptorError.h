// Why a file could not be described as a Mach-O binary.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class BinaryDescriptorError : public Error {
 public:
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

  explicit BinaryDescriptorError(Case errorCase);
  static BinaryDescriptorError binaryMissing(std::string path) {
    return BinaryDescriptorError(BinaryMissing{std::move(path)});
  }
  static BinaryDescriptorError binaryUnreadable(std::string path) {
    return BinaryDescriptorError(BinaryUnreadable{std::move(path)});
  }
  static BinaryDescriptorError magicUnrecognized(std::uint32_t magic, std::string path) {
    return BinaryDescriptorError(MagicUnrecognized{magic, std::move(path)});
  }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
