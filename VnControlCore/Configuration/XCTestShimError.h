// Why the interposition shims could not be located or confirmed.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct XCTestShimErrorCases {
  struct ShimMissing {
    std::string path;
  };
  // The signature check's failure is kept, not shown: the text says only that it failed.
  struct ShimUnsigned {
    std::string path;
    std::exception_ptr underlying;
  };
  struct ShimDirectoryMissing {
    std::string directory;
  };
  // The failure, if any, follows the sentence after ": ".
  struct ShimsMissingInDirectory {
    std::vector<std::string> shimNames;
    std::string directory;
    std::exception_ptr underlying;
  };
  struct SearchPathUnresolvable {};
  using Case =
      std::variant<ShimMissing, ShimUnsigned, ShimDirectoryMissing, ShimsMissingInDirectory, SearchPathUnresolvable>;

  static std::string describe(const Case& value);
};

class XCTestShimError : public CaseError<XCTestShimErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
