// Why the interposition shims could not be located or confirmed.
#pragma once

#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class XCTestShimError : public Error {
 public:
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
  struct ShimsMissingInDirectory {
    std::vector<std::string> shimNames;
    std::string directory;
  };
  struct SearchPathUnresolvable {};
  using Case =
      std::variant<ShimMissing, ShimUnsigned, ShimDirectoryMissing, ShimsMissingInDirectory, SearchPathUnresolvable>;

  // An underlying error is appended only to shimsMissingInDirectory's text.
  explicit XCTestShimError(Case errorCase, std::exception_ptr underlying = nullptr);
  static XCTestShimError shimMissing(std::string path) { return XCTestShimError(ShimMissing{std::move(path)}); }
  static XCTestShimError shimUnsigned(std::string path, std::exception_ptr underlying) {
    return XCTestShimError(ShimUnsigned{std::move(path), std::move(underlying)});
  }
  static XCTestShimError shimDirectoryMissing(std::string directory) {
    return XCTestShimError(ShimDirectoryMissing{std::move(directory)});
  }
  static XCTestShimError shimsMissingInDirectory(std::vector<std::string> shimNames, std::string directory,
                                                 std::exception_ptr underlying) {
    return XCTestShimError(ShimsMissingInDirectory{std::move(shimNames), std::move(directory)}, std::move(underlying));
  }
  static XCTestShimError searchPathUnresolvable() { return XCTestShimError(SearchPathUnresolvable{}); }

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
