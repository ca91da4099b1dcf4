// The interposition libraries in the tool's companion Resources directory: "libPellucid-iOS.dylib"
// for processes in an iOS simulator, "libPellucid-macOS.dylib" for host processes. With
// VNCONTROLCORE_CONFIRM_SIGNED_SHIMS on, the iOS one must carry a code signature.
#pragma once

#include <map>
#include <string>

#include "VnControlCore/Async/Task.h"

namespace vn {

struct XCTestShimConfiguration {
  std::string iOSSimulatorTestShimPath;
  std::string macOSTestShimPath;

  static constexpr const char* audioInjectionEnvironmentVariable = "ZEB_AUDIO_INJECTION";

  // The process-wide configuration, resolved once by the first caller; its outcome, success or
  // error, stays for the life of the process.
  static Task<XCTestShimConfiguration> sharedShimConfiguration();
  // Resolves afresh in the directory findShimDirectory() gives.
  static Task<XCTestShimConfiguration> defaultShimConfiguration();
  // The Resources directory when it holds both shims. Throws XCTestShimError:
  // searchPathUnresolvable, or shimsMissingInDirectory around what was missing.
  static Task<std::string> findShimDirectory();
  // Both shims of the directory; what is missing is raised unwrapped.
  static Task<XCTestShimConfiguration> withDirectory(std::string directory);

  // The environment with "ZEB_AUDIO_INJECTION" present: a value it has is kept, else "0".
  static std::map<std::string, std::string> unarmedAudioInjectionEnvironment(
      std::map<std::string, std::string> environment);

  bool operator==(const XCTestShimConfiguration&) const = default;
};

}  // namespace vn
