/*
 * Finds the simulator framework's service context class at run time, asks it for a context for a
 * developer directory, and opens device sets through that context. Both sharedServiceContext
 * overloads end in create, which loads the frameworks, checks the class, checks the directory and
 * then makes the context, in that order. The result sits in one process-wide slot behind a mutex.
 * A framework call that yields nothing becomes a SimulatorServiceContextError carrying the
 * framework's own error where it gave one.
 */
#include "VnSimulatorControl/Configuration/SimulatorServiceContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "VnSimulatorControl/Configuration/SimulatorServiceContextError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/objc/Runtime.h"

namespace vn {

namespace {

// The framework's error as the underlying error of ours; none when it gave none.
std::exception_ptr underlyingOf(const vnp::fnd::ErrorRef& error) {
  if (!error) return nullptr;
  // The exception holds its own copy of the error, so it outlives the caller's reference.
  return std::make_exception_ptr(*error);
}

struct SharedContext {
  vnbase::Mutex mutex;
  std::shared_ptr<SimulatorServiceContext> context VN_GUARDED_BY(mutex);
};

// Allocated on first use and not destroyed, so the mutex and the cached context stay usable while
// other static objects are torn down at exit.
SharedContext& shared() {
  static auto* context = new SharedContext();
  return *context;
}

// The absolute canonical path of a device set, which must exist: unlike canonicalHostPath, which
// gives back what it cannot resolve, this refuses a set it cannot resolve, with the system's
// reason. realpath allocates the result, so no length limit applies.
std::string resolvedPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    // Saved at once, since building the exception copies strings, and the allocation may overwrite
    // errno.
    const int error = errno;
    throw SimulatorServiceContextError(SimulatorServiceContextError::DeviceSetPathResolutionFailed{path, error});
  }
  std::string result(resolved);
  ::free(resolved);
  return result;
}

// A list with a missing element is no answer at all.
template <class T>
std::vector<std::shared_ptr<T>> withoutGaps(std::vector<std::shared_ptr<T>> objects) {
  for (const auto& object : objects) {
    if (!object) return {};
  }
  return objects;
}

}  // namespace

std::shared_ptr<SimulatorServiceContext> SimulatorServiceContext::sharedServiceContext(
    const Logger& logger, const std::shared_ptr<FrameworkLoading>& essentialFrameworks) {
  SharedContext& cache = shared();
  vnbase::MutexLock lock(cache.mutex);
  // The developer directory is looked up just when the slot is empty, so a later change of
  // selection goes unnoticed while a context is cached. The lock is held throughout create, so
  // concurrent first callers wait and then share one context.
  if (!cache.context) cache.context = create(XcodeConfiguration::developerDirectory(), logger, essentialFrameworks);
  return cache.context;
}

std::shared_ptr<SimulatorServiceContext> SimulatorServiceContext::sharedServiceContext() {
  return sharedServiceContext(ControlCoreGlobalConfiguration::defaultLogger());
}

void SimulatorServiceContext::resetSharedServiceContextForTesting() {
  SharedContext& cache = shared();
  vnbase::MutexLock lock(cache.mutex);
  // Drops the cache's reference alone; callers that still hold the old context keep it alive
  // beside the next one.
  cache.context.reset();
}

std::shared_ptr<SimulatorServiceContext> SimulatorServiceContext::create(
    const std::string& developerDirectory, const Logger& logger,
    const std::shared_ptr<FrameworkLoading>& essentialFrameworks) {
  // Must come before the lookup by name, which finds a class once its framework is loaded.
  essentialFrameworks->loadPrivateFrameworks(logger);
  auto cls = vnp::objc::as<vnp::cs::SimServiceContextClass>(vnp::objc::lookUpClass("SimServiceContext"));
  // The selector is checked along with the class, so a framework without this method gives a typed
  // error here and not a failed call below.
  if (!cls || !cls->respondsToSelector("sharedServiceContextForDeveloperDir:error:")) {
    throw SimulatorServiceContextError(SimulatorServiceContextError::ServiceContextClassUnavailable{});
  }
  if (developerDirectory.empty()) {
    throw SimulatorServiceContextError(
        SimulatorServiceContextError::NoFullXcodeSelected{XcodeConfiguration::developerDirectoryFailure()});
  }
  vnp::fnd::ErrorRef error;
  std::shared_ptr<vnp::cs::SimServiceContext> context =
      cls->sharedServiceContextForDeveloperDir(developerDirectory, &error);
  if (!context)
    throw SimulatorServiceContextError(
        SimulatorServiceContextError::ServiceContextUnavailable{developerDirectory, underlyingOf(error)});
  return std::make_shared<SimulatorServiceContext>(std::move(context));
}

std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> SimulatorServiceContext::supportedDeviceTypes() const {
  return withoutGaps(serviceContext_->supportedDeviceTypes());
}

std::vector<std::shared_ptr<vnp::cs::SimRuntime>> SimulatorServiceContext::supportedRuntimes() const {
  return withoutGaps(serviceContext_->supportedRuntimes());
}

std::shared_ptr<vnp::cs::SimDeviceSet> SimulatorServiceContext::createDeviceSet(
    const SimulatorControlConfiguration& configuration) const {
  vnp::fnd::ErrorRef error;
  if (!configuration.deviceSetPath()) {
    std::shared_ptr<vnp::cs::SimDeviceSet> set = serviceContext_->defaultDeviceSetWithError(&error);
    if (!set)
      throw SimulatorServiceContextError(
          SimulatorServiceContextError::DefaultDeviceSetUnavailable{underlyingOf(error)});
    return set;
  }
  const std::string& path = *configuration.deviceSetPath();
  std::error_code creationError;
  // The error code decides, not the returned bool, which is false for a directory that already
  // exists.
  std::filesystem::create_directories(path, creationError);
  if (creationError) {
    throw SimulatorServiceContextError(
        SimulatorServiceContextError::DeviceSetDirectoryCreationFailed{path, creationError});
  }
  // Resolved after the creation above, because realpath fails on a missing path. The framework
  // gets the path without symbolic links: on macOS /tmp/sets goes in as /private/tmp/sets.
  std::shared_ptr<vnp::cs::SimDeviceSet> set = serviceContext_->deviceSetWithPath(resolvedPath(path), &error);
  if (!set)
    throw SimulatorServiceContextError(
        SimulatorServiceContextError::DeviceSetUnavailable{configuration.description(), underlyingOf(error)});
  return set;
}

}  // namespace vn
