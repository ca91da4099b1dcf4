// Signs bundles and reads code-directory hashes through the host's code-signing tool,
// "/usr/bin/codesign", run as a host child with the default environment.
#pragma once

#include <memory>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class CodesignProvider {
 public:
  // Progress lines go to the logger, which also gets the child's diagnostics; none without one.
  CodesignProvider(std::string identityName, Logger logger)
      : identityName_(std::move(identityName)), logger_(std::move(logger)) {}

  const std::string& identityName() const { return identityName_; }

  // Signs the bundle with the identity, replacing any signature, after giving the owner write
  // permission on its resource seal. Throws CodesignError::signingFailed for a non-zero exit,
  // ProcessTerminationError for a tool killed by a signal, the subprocess layer's errors, or
  // the file system's error when the seal cannot be made writable.
  Task<void> signBundle(std::string atPath) const;
  // The code-directory hash that the tool shows for the file or bundle. Throws
  // CodesignError::cdHashCheckFailed or cdHashNotFound, ProcessTerminationError, or the
  // subprocess layer's errors.
  Task<std::string> cdHash(std::string ofBundleAtPath) const;

  // Gives the owner write permission on "<bundle>/_CodeSignature/CodeResources" when it exists
  // and this process may not write it.
  void makeCodesignatureWritable(const std::string& bundlePath) const;

 private:
  std::string identityName_;
  Logger logger_;
};

}  // namespace vn
