/*
 * Runs xctrace as a subprocess that records a target, and interrupts it to obtain the trace
 * document. The target-level command fills in the shared shim configuration and passes control to
 * the operation's start, which checks the time limit, makes a fresh output directory, builds
 * arguments and environment, and launches. The running process and the trace path then live in the
 * returned operation, and stop uses both to end the recorder and report where the trace is.
 */
#include "VnControlCore/Commands/XCTraceRecordCommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

#include "VnControlCore/Async/Seconds.h"
#include "VnControlCore/Commands/XCTraceError.h"
#include "VnControlCore/Management/Target.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "vnp/darwin/ProcessTable.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

// Without a logger the recorder's output is discarded, and the launch needs no special case for
// it.
Subprocess::Output<> loggerOutput(const Logger& logger) {
  return logger ? Subprocess::Output<>::logger(logger) : Subprocess::Output<>::nullDevice();
}

// The limit's whole seconds; a limit that is not finite or beyond a 64-bit count is refused, as
// converting it would be undefined.
std::int64_t wholeSeconds(double seconds) {
  constexpr double bound = 9223372036854775808.0;  // 2^63
  // The bounds are uneven on purpose: -2^63 fits in 64 bits, while 2^63 is one past the largest
  // value. NaN needs the isfinite test, as both comparisons are false for it.
  if (!std::isfinite(seconds) || seconds < -bound || seconds >= bound) throw InvalidTimeIntervalError(seconds);
  // The cast cuts toward zero, so a limit of 12.9 becomes 12 and reaches xctrace as "12s".
  return static_cast<std::int64_t>(seconds);
}

// An empty string counts as not given, so that no option is passed with a blank value.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

XCTraceRecordCommands::~XCTraceRecordCommands() = default;

std::vector<std::string> XCTraceRecordOperation::arguments(const XCTraceRecordConfiguration& configuration,
                                                           const std::string& udid, const std::string& outputFile) {
  std::vector<std::string> arguments = {
      "record",   "--template",   configuration.templateName,
      "--device", udid,           "--output",
      outputFile, "--time-limit", std::to_string(wholeSeconds(configuration.timeLimit)) + "s"};
  if (present(configuration.package)) arguments.insert(arguments.end(), {"--package", *configuration.package});
  if (present(configuration.targetStdin)) {
    arguments.insert(arguments.end(), {"--target-stdin", *configuration.targetStdin});
  }
  if (present(configuration.targetStdout)) {
    arguments.insert(arguments.end(), {"--target-stdout", *configuration.targetStdout});
  }
  if (configuration.allProcesses) arguments.push_back("--all-processes");
  if (present(configuration.processToAttach)) {
    arguments.insert(arguments.end(), {"--attach", *configuration.processToAttach});
  }
  // The environment and the launch arguments belong to a launched process; without one they are
  // left out, even when set.
  if (present(configuration.processToLaunch)) {
    if (configuration.processEnv) {
      for (const auto& [key, value] : *configuration.processEnv) {
        // One --env pair for each variable, such as --env followed by A=1.
        arguments.insert(arguments.end(), {"--env", key + "=" + value});
      }
    }
    // This part has to stay last: what follows "--" is the program and its own arguments, so an
    // xctrace option appended later would go to the program. Launching /bin/ls with the argument
    // -l ends the list with --launch -- /bin/ls -l.
    arguments.insert(arguments.end(), {"--launch", "--", *configuration.processToLaunch});
    if (configuration.launchArgs) {
      arguments.insert(arguments.end(), configuration.launchArgs->begin(), configuration.launchArgs->end());
    }
  }
  return arguments;
}

std::string XCTraceRecordOperation::xctracePath(const std::string& developerDirectory) {
  const std::string path = developerDirectory + "/usr/bin/xctrace";
  if (!vnp::fnd::fileExists(path)) throw XCTraceError(XCTraceError::XctraceMissing{path});
  return path;
}

Task<std::shared_ptr<XCTraceRecordOperation>> XCTraceRecordOperation::start(std::shared_ptr<Target> target,
                                                                            XCTraceRecordConfiguration configuration,
                                                                            Logger logger) {
  // Called for its exception alone: a bad limit is refused before the directory is made. The value
  // is worked out again when the arguments are built.
  wholeSeconds(configuration.timeLimit);
  // The fresh UUID keeps recordings of the same target apart, so one never writes into another's
  // directory.
  const std::string directory =
      vnp::fnd::appendingPathComponent(target->auxillaryDirectory(), "xctrace-" + vnp::fnd::UUID().UUIDString());
  // mkdir makes just the last component, so the target's auxillary directory must exist by now. An
  // item already at this path is a failure too.
  if (::mkdir(directory.c_str(), 0777) != 0) {
    // Saved at once, because the calls that build the error below may change errno.
    const int code = errno;
    throw XCTraceError(XCTraceError::OutputDirectoryCreationFailed{std::make_exception_ptr(
        vnp::fnd::Error(vnp::fnd::kPOSIXErrorDomain, code,
                        {{vnp::fnd::kFilePathErrorKey, directory},
                         {vnp::fnd::kLocalizedDescriptionKey, std::string(std::strerror(code)) + ": " + directory}}))});
  }
  const std::string outputFile = vnp::fnd::appendingPathComponent(directory, "trace.trace");
  auto arguments = XCTraceRecordOperation::arguments(configuration, target->udid(), outputFile);
  // Logged before the launch, which moves the arguments away.
  logIfGiven(logger, "Starting xctrace with arguments: " + CollectionInformation::oneLineDescription(arguments));
  const std::string executable = xctracePath(XcodeConfiguration::developerDirectory());
  Subprocess::EnvironmentMap additions;
  // The shim is needed just for a target in a custom device set; for others a configuration
  // without one is accepted.
  if (auto deviceSet = target->customDeviceSetPath()) {
    if (!configuration.shim) throw XCTraceError(XCTraceError::ShimMissing{});
    additions = {{"SIM_DEVICE_SET_PATH", *deviceSet}, {"DYLD_INSERT_LIBRARIES", configuration.shim->macOSTestShimPath}};
  }
  // The recorder ends with this process, and must know it whoever adopts the recorder after it.
  for (auto& [name, value] : vnp::darwin::toolCallerEnvironment()) additions.insert_or_assign(name, value);
  RunningSubprocess running =
      co_await launch(Subprocess{executable, std::move(arguments), Subprocess::Environment::additions(additions)},
                      std::make_shared<HostSubprocessLauncher>(), loggerOutput(logger), loggerOutput(logger),
                      Subprocess::Input::closed(), logger);
  // The pid has to be read before the next statement moves the process into the operation.
  logIfGiven(logger, "Started xctrace with pid " + std::to_string(running.processIdentifier));
  co_return std::make_shared<XCTraceRecordOperation>(std::move(running), outputFile, std::move(configuration),
                                                     std::move(logger));
}

Task<std::string> XCTraceRecordOperation::stop(double withTimeout) const {
  logIfGiven(logger_, "Terminating xctrace record with pid " + std::to_string(running_.processIdentifier) +
                          ". Backoff Timeout " + doubleDescription(withTimeout));
  // SIGINT is what Ctrl-C sends, and xctrace answers it by ending the recording and saving the
  // trace. The call returns once the process has ended, so the document is not reported while it
  // is still being written.
  const TerminationStatus status = co_await running_.terminate(SIGINT, withTimeout);
  // Must come before the return: a recorder that failed throws here, and its trace path is not
  // handed out as a result.
  Subprocess::checkExitedCleanly("xctrace", running_.processIdentifier, status, [](std::int32_t code) {
    return std::make_exception_ptr(XCTraceError(XCTraceError::RecordFailed{code}));
  });
  co_return traceDir_;
}

Task<std::shared_ptr<XCTraceRecordOperation>> TargetXCTraceRecordCommands::start(
    XCTraceRecordConfiguration configuration, Logger logger) {
  // The configuration is this call's own copy, so replacing the shim leaves the caller's
  // unchanged. An error from the lookup ends the call before a directory is made.
  configuration.shim = co_await XCTestShimConfiguration::sharedShimConfiguration();
  co_return co_await XCTraceRecordOperation::start(target_, std::move(configuration), std::move(logger));
}

}  // namespace vn
