/*
 * Locates the two interposition libraries and checks them before giving out their paths. One
 * coroutine checks a single file, another runs it for both files at once, and the public methods
 * add the directory lookup and the wrapping of errors. The state kept between calls is one task
 * behind a mutex, which callers of the shared configuration await together.
 */
#include "VnControlCore/Configuration/XCTestShimConfiguration.h"

#include <optional>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Codesigning/CodesignProvider.h"
#include "VnControlCore/Configuration/XCTestShimError.h"
#include "VnControlCore/Files/BundledResources.h"
#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

enum class CanonicalShim { iOSSimulator, macOS };

const char* fileName(CanonicalShim shim) {
  return shim == CanonicalShim::iOSSimulator ? "libPellucid-iOS.dylib" : "libPellucid-macOS.dylib";
}

// Read at every use, so the switch may change while the process runs.
bool codesigningRequired(CanonicalShim shim) {
  return shim == CanonicalShim::iOSSimulator && ControlCoreGlobalConfiguration::confirmCodesignaturesAreValid();
}

Task<std::string> shimPath(CanonicalShim shim, std::string directory) {
  const std::string path = vnp::fnd::appendingPathComponent(directory, fileName(shim));
  // Existence is checked before the signature, so an absent file is reported as missing and not as
  // unsigned.
  if (!vnp::fnd::fileExists(path)) throw XCTestShimError(XCTestShimError::ShimMissing{path});
  if (codesigningRequired(shim)) {
    std::exception_ptr failure;
    try {
      // The hash is discarded; what counts is that it can be read. Any exception here becomes
      // ShimUnsigned, with the original attached.
      co_await CodesignProvider("", nullptr).cdHash(path);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) throw XCTestShimError(XCTestShimError::ShimUnsigned{path, failure});
  }
  co_return path;
}

struct ResolvedShims {
  std::string iOSSimulator;
  std::string macOS;
};

// Both shims resolved side by side; the iOS shim's failure is raised first, after the other
// resolution has ended.
Task<ResolvedShims> resolveShims(std::string directory) {
  // Both tasks are started before either is awaited, which lets the two checks overlap.
  auto iOS = spawn(Strand(), shimPath(CanonicalShim::iOSSimulator, directory));
  auto macOS = spawn(Strand(), shimPath(CanonicalShim::macOS, directory));
  std::exception_ptr failure;
  std::string iOSPath;
  try {
    iOSPath = co_await iOS.value();
  } catch (...) {
    failure = std::current_exception();
  }
  // C++ does not allow co_await inside a catch block, so the exception is stored first and the
  // macOS task is cancelled and awaited out here.
  if (failure) {
    macOS.cancel();
    co_await macOS.finished();
    std::rethrow_exception(failure);
  }
  // With the iOS path in hand, a failure of the macOS check surfaces from this await.
  co_return ResolvedShims{std::move(iOSPath), co_await macOS.value()};
}

Task<std::string> confirmExistenceOfRequiredShims(std::string directory) {
  // Tested first so that an absent directory is named as such, not as a missing library inside it.
  if (!vnp::fnd::fileExists(directory)) throw XCTestShimError(XCTestShimError::ShimDirectoryMissing{directory});
  co_await resolveShims(directory);
  co_return directory;
}

Task<XCTestShimConfiguration> resolveShared() {
  const std::string directory = co_await XCTestShimConfiguration::findShimDirectory();
  co_return co_await XCTestShimConfiguration::withDirectory(directory);
}

}  // namespace

Task<std::string> XCTestShimConfiguration::findShimDirectory() {
  auto directory = BundledResources::directoryPath();
  // Thrown ahead of the try block, so this error reaches the caller without the
  // ShimsMissingInDirectory wrapper.
  if (!directory) throw XCTestShimError(XCTestShimError::SearchPathUnresolvable{});
  std::exception_ptr failure;
  try {
    co_await confirmExistenceOfRequiredShims(*directory);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Both names are listed even when one library is at fault; the attached failure tells which.
    throw XCTestShimError(XCTestShimError::ShimsMissingInDirectory{
        {fileName(CanonicalShim::iOSSimulator), fileName(CanonicalShim::macOS)}, *directory, failure});
  }
  co_return *directory;
}

Task<XCTestShimConfiguration> XCTestShimConfiguration::withDirectory(std::string directory) {
  // Not wrapped in a try block, unlike the directory search, so the specific error passes straight
  // through.
  co_await confirmExistenceOfRequiredShims(directory);
  auto shims = co_await resolveShims(directory);
  co_return XCTestShimConfiguration{std::move(shims.iOSSimulator), std::move(shims.macOS)};
}

Task<XCTestShimConfiguration> XCTestShimConfiguration::defaultShimConfiguration() { return resolveShared(); }

Task<XCTestShimConfiguration> XCTestShimConfiguration::sharedShimConfiguration() {
  static vnbase::Mutex mutex;
  static std::optional<TaskHandle<XCTestShimConfiguration>> task VN_GUARDED_BY(mutex);
  std::optional<TaskHandle<XCTestShimConfiguration>> resolution;
  {
    // The lock covers only creating and copying the handle and is released before the await, so it
    // is not held across a suspension. If two callers arrive together, the first spawns the task,
    // the second copies its handle, and both wait for the same result.
    vnbase::MutexLock lock(mutex);
    if (!task) task.emplace(spawn(Strand(), resolveShared()));
    resolution = task;
  }
  co_return co_await resolution->value();
}

std::map<std::string, std::string> XCTestShimConfiguration::unarmedAudioInjectionEnvironment(
    std::map<std::string, std::string> environment) {
  // try_emplace leaves an existing entry alone, so "1" stays "1"; assigning through the subscript
  // would overwrite it. The map is a by-value parameter, so the caller's own is not changed.
  environment.try_emplace(audioInjectionEnvironmentVariable, "0");
  return environment;
}

}  // namespace vn
