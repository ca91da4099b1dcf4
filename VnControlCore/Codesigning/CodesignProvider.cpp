/*
 * Signs bundles and reads back a signature's hash by running the host's codesign tool. Both
 * operations go through runCodesign, which captures the tool's two texts and turns a failing exit
 * code into the error its caller chose. Signing first makes an existing CodeResources file
 * writable; reading the hash searches the tool's error text for it.
 */
#include "VnControlCore/Codesigning/CodesignProvider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VnControlCore/Codesigning/CodesignError.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Subprocess/ToolArgument.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/RegularExpression.h"

namespace vn {

namespace {

constexpr const char* kCodesign = "/usr/bin/codesign";

// The callers pass errno as an argument, so its value is taken before anything in here can change
// it.
vnp::fnd::Error posixError(int code, const std::string& path) {
  return vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, code,
                         {{vnp::fnd::kFilePathErrorKey, path},
                          {vnp::fnd::kLocalizedDescriptionKey, std::string(std::strerror(code)) + ": " + path}});
}

// Runs the tool to its end with both streams captured; a signal throws ProcessTerminationError,
// another exit than 0 what `onExitCode` makes from the code and the two texts.
Task<Subprocess::Completed<std::string, std::string>> runCodesign(
    std::vector<std::string> arguments, Logger logger,
    std::function<std::exception_ptr(std::int32_t, std::string, std::string)> onExitCode) {
  Subprocess subprocess{kCodesign, std::move(arguments), Subprocess::Environment::zebDefault()};
  auto started =
      co_await start(std::move(subprocess), std::make_shared<HostSubprocessLauncher>(), Subprocess::Output<>::string(),
                     Subprocess::Output<>::string(), Subprocess::Input::closed(), std::move(logger));
  // The captured texts are read once the status has arrived, since before that the tool may still
  // be writing.
  const TerminationStatus status = co_await started.running.terminationStatus();
  Subprocess::Completed<std::string, std::string> completed{kCodesign, started.running.processIdentifier, status,
                                                            started.captureOut(), started.captureErr()};
  completed.checkExitedCleanly(std::function<std::exception_ptr(std::int32_t)>(
      [&](std::int32_t code) { return onExitCode(code, completed.standardOutput, completed.standardError); }));
  co_return completed;
}

}  // namespace

void CodesignProvider::makeCodesignatureWritable(const std::string& bundlePath) const {
  const std::string path = bundlePath + "/_CodeSignature/CodeResources";
  // access() answers 0 for yes. A bundle without the file has nothing to unlock, and a file that
  // is already writable keeps its mode.
  if (::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), W_OK) == 0) return;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw posixError(errno, path);
  // The mask drops the file-type bits that st_mode also carries: 0100444 becomes 0444, and adding
  // the owner's write bit gives 0644.
  if (::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR) != 0) throw posixError(errno, path);
  if (logger_) logger_->log("Added user writable permission to code sign file");
}

// The coroutine reads the members through this while it runs, so the provider must outlive the
// task.
Task<void> CodesignProvider::signBundle(std::string atPath) const {
  makeCodesignatureWritable(atPath);
  if (logger_) logger_->log("Signing bundle " + atPath + " with identity " + identityName_);
  // The -f flag replaces a signature that is already there, where codesign would otherwise refuse.
  co_await runCodesign({"-s", identityName_, "-f", toolPathArgument(atPath)}, logger_,
                       [](std::int32_t code, std::string out, std::string err) {
                         return std::make_exception_ptr(
                             CodesignError(CodesignError::SigningFailed{code, std::move(out), std::move(err)}));
                       });
  if (logger_) logger_->log("Successfully signed bundle " + atPath);
}

Task<std::string> CodesignProvider::cdHash(std::string ofBundleAtPath) const {
  if (logger_) logger_->log("Obtaining CDHash for bundle at path " + ofBundleAtPath);
  auto completed = co_await runCodesign(
      {"-dvvvv", toolPathArgument(ofBundleAtPath)}, logger_, [](std::int32_t code, std::string out, std::string err) {
        return std::make_exception_ptr(
            CodesignError(CodesignError::CDHashCheckFailed{code, std::move(out), std::move(err)}));
      });
  // Built once, on the first call that gets here, and shared by later ones; the text CDHash=ab12
  // yields ab12.
  static const auto pattern = vnp::fnd::RegularExpression::create("CDHash=(.+)");
  // codesign writes its -d details to standard error, not to standard output.
  auto match = pattern->firstMatch(completed.standardError);
  if (!match || !match->groups.at(1)) throw CodesignError(CodesignError::CDHashNotFound{completed.standardError});
  const std::string hash = *match->groups[1];
  if (logger_) logger_->log("Successfully obtained hash " + hash + " from bundle " + ofBundleAtPath);
  co_return hash;
}

}  // namespace vn
