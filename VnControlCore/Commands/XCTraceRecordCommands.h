// Recording an Instruments trace of a target with xctrace: the command contract, its operation
// (the running recorder) and the implementation over any target.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Configuration/XCTraceRecordConfiguration.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Subprocess/RunningSubprocess.h"

namespace vn {

class Target;

class XCTraceRecordOperation {
 public:
  // Makes "xctrace-<UUID>" in the target's auxillary directory and launches `xctrace record`
  // into "trace.trace" there. Throws InvalidTimeIntervalError for a time limit that is not a
  // finite whole number of seconds in 64 bits (before anything is made), XCTraceError, or the
  // launch's error.
  static Task<std::shared_ptr<XCTraceRecordOperation>> start(std::shared_ptr<Target> target,
                                                             XCTraceRecordConfiguration configuration, Logger logger);
  // The tool in the developer directory; XCTraceError::xctraceMissing when it is not there.
  static std::string xctracePath(const std::string& developerDirectory);
  // The arguments of `xctrace record` for the configuration, in their fixed order.
  static std::vector<std::string> arguments(const XCTraceRecordConfiguration& configuration, const std::string& udid,
                                            const std::string& outputFile);

  // Interrupts the recorder, waits up to `timeout` seconds before killing it, and returns the
  // trace document. Throws ProcessTerminationError for a recorder ended by a signal and
  // XCTraceError::recordFailed for one that exited with another code than 0.
  Task<std::string> stop(double withTimeout) const;

  const RunningSubprocess& running() const { return running_; }
  const std::string& traceDir() const { return traceDir_; }
  const XCTraceRecordConfiguration& configuration() const { return configuration_; }

  XCTraceRecordOperation(RunningSubprocess running, std::string traceDir, XCTraceRecordConfiguration configuration,
                         Logger logger)
      : running_(std::move(running)),
        traceDir_(std::move(traceDir)),
        configuration_(std::move(configuration)),
        logger_(std::move(logger)) {}

 private:
  RunningSubprocess running_;
  std::string traceDir_;
  XCTraceRecordConfiguration configuration_;
  Logger logger_;
};

class XCTraceRecordCommands {
 public:
  virtual ~XCTraceRecordCommands();
  virtual Task<std::shared_ptr<XCTraceRecordOperation>> start(XCTraceRecordConfiguration configuration,
                                                              Logger logger) = 0;
};

// Records with the process-wide shims in place of whatever shims the caller gave.
class TargetXCTraceRecordCommands : public XCTraceRecordCommands {
 public:
  explicit TargetXCTraceRecordCommands(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  Task<std::shared_ptr<XCTraceRecordOperation>> start(XCTraceRecordConfiguration configuration, Logger logger) override;

 private:
  std::shared_ptr<Target> target_;
};

}  // namespace vn
