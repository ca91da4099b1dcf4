// The platform's error object: a domain, a code and a map of user information.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

// User information key of the human-readable description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
// User information key of the error that caused this one (an ErrorRef is kept beside the map).
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
// User information key of a diagnostic text meant for developers, not users.
inline constexpr const char* kDebugDescriptionKey = "NSDebugDescription";
// User information key of the file path an error is about.
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
// Domain of Foundation's own errors, and the codes the stand-in reports in it.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kFileNoSuchFileError = 4;
inline constexpr std::int64_t kFileReadCorruptFileError = 259;
inline constexpr std::int64_t kFileReadNoSuchFileError = 260;
inline constexpr std::int64_t kFileWriteUnknownError = 512;
inline constexpr std::int64_t kExecutableNotLoadableError = 3584;
inline constexpr std::int64_t kExecutableLoadError = 3587;
inline constexpr std::int64_t kFormattingError = 2048;
inline constexpr std::int64_t kPropertyListReadCorruptError = 3840;
inline constexpr std::int64_t kPropertyListWriteInvalidError = 3852;
// Domain of errors carrying an errno value as their code.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

class Error : public std::exception {
 public:
  Error(std::string domain, std::int64_t code, cf::Dict userInfo = {});
  ~Error() override;

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const cf::Dict& userInfo() const { return userInfo_; }

  // The localized description when the user information has one, else the platform's
  // default text "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;
  std::string description() const { return localizedDescription(); }
  const char* what() const noexcept override;

 private:
  std::string domain_;
  std::int64_t code_;
  cf::Dict userInfo_;
  std::string what_;
};

// The out-parameter shape of calls that report failure through an error object.
using ErrorRef = std::shared_ptr<const Error>;

}  // namespace vnp::fnd
