/*
 * Builds errors of the simulator framework's domain; the errno and file variants only extend the
 * description and end in makeError, so both carry the default code 1.
 */
#include "standin/common/StandinError.h"

#include <cstring>
#include <memory>

#include "vnp/cs/SimError.h"

namespace vnsim {

vnp::fnd::ErrorRef makeError(const std::string& description, std::int64_t code) {
  return std::make_shared<const vnp::fnd::Error>(vnp::cs::kSimErrorDomain, code,
                                                 vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey, description}});
}

// With ENOENT, "Cannot open" becomes "Cannot open: No such file or directory".
vnp::fnd::ErrorRef makeErrnoError(const std::string& description, int errorNumber) {
  return makeError(description + ": " + std::strerror(errorNumber));
}

vnp::fnd::ErrorRef makeFileError(const std::string& description, const vnp::posix::FileFailure& failure) {
  return makeError(description + ": " + failure.description());
}

}  // namespace vnsim
