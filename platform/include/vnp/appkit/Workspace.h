// The user's workspace: the running applications and the opening of application bundles.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/fnd/Error.h"
#include "vnp/objc/Object.h"

namespace vnp::appkit {

// Bits of how an application comes to the front; 0 is the plain activation.
using ApplicationActivationOptions = std::uint64_t;

class RunningApplication : public objc::Object {
 public:
  ~RunningApplication() override;
  // Nothing for an application without a bundle.
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual pid_t processIdentifier() const = 0;
  // False when the application cannot be brought to the front (it has ended, for instance).
  virtual bool activateWithOptions(ApplicationActivationOptions options) = 0;
};

struct OpenConfiguration {
  bool activates = true;
};

// Called once, from any thread: the application, or nothing and an error.
using OpenCompletion = std::function<void(std::shared_ptr<RunningApplication>, fnd::ErrorRef)>;

class Workspace {
 public:
  static Workspace& shared();

  // The running applications, oldest first.
  virtual std::vector<std::shared_ptr<RunningApplication>> runningApplications() const = 0;
  // Starts the bundle's executable (Contents/MacOS/<CFBundleExecutable>) unless it already runs,
  // and brings it to the front when the configuration says so. Returns at once.
  virtual void openApplicationAtURL(const std::string& path, const OpenConfiguration& configuration,
                                    OpenCompletion completion) = 0;

 protected:
  virtual ~Workspace();
};

}  // namespace vnp::appkit
