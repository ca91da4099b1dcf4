// The device-target contract: one command object per area, the target's directories, queues and
// the values it substitutes into what it is handed. Implemented by objects only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Files/TemporaryDirectory.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Management/TargetDetails.h"
#include "VnControlCore/Management/TargetInfo.h"
#include "VnControlCore/Management/TargetScreenInfo.h"
#include "vnp/dispatch/Queue.h"

namespace vn {

class ApplicationCommands;
class CrashLogCommands;
class DebugServerCommands;
class FileCommands;
class LifecycleCommands;
class LocationCommands;
class LogCommands;
class PowerCommands;
// Screenshots and trace recording; their headers come with the code that implements them.
class ScreenshotCommands;
class XCTraceRecordCommands;

class Target : public TargetInfo {
 public:
  virtual std::shared_ptr<ApplicationCommands> application() = 0;
  virtual std::shared_ptr<CrashLogCommands> crashLog() = 0;
  virtual std::shared_ptr<DebugServerCommands> debugServer() = 0;
  virtual std::shared_ptr<FileCommands> file() = 0;
  virtual std::shared_ptr<LifecycleCommands> lifecycle() = 0;
  virtual std::shared_ptr<LocationCommands> location() = 0;
  virtual std::shared_ptr<LogCommands> log() = 0;
  virtual std::shared_ptr<PowerCommands> power() = 0;
  virtual std::shared_ptr<ScreenshotCommands> screenshot() = 0;
  virtual std::shared_ptr<XCTraceRecordCommands> xctraceRecord() = 0;

  virtual Task<void> erase() = 0;
  // Unless a target knows better, each requested detail is unsupported.
  virtual Task<TargetDetails> details(std::set<TargetDetailKey> keys);
  virtual Logger logger() const = 0;
  // The device set directory when it is not the default one.
  virtual std::optional<std::string> customDeviceSetPath() const = 0;
  virtual TemporaryDirectory temporaryDirectory() = 0;
  // A directory of the target's own for the system's extra files.
  virtual std::string auxillaryDirectory() const = 0;
  virtual Task<std::string> runtimeRootDirectory() = 0;
  // The platform directory of the target's kind inside the developer directory.
  virtual Task<std::string> platformRootDirectory() = 0;
  virtual std::optional<TargetScreenInfo> screenInfo() const = 0;
  // Where the target's own state is read and its synchronous steps run.
  virtual vnp::dispatch::Queue workQueue() const = 0;
  // For background work that may run beside the work queue.
  virtual vnp::dispatch::Queue asyncQueue() const = 0;
  virtual bool requiresBundlesToBeSigned() const = 0;
  // Placeholders that may appear in paths and arguments handed to the target, with their values.
  virtual std::map<std::string, std::string> replacementMapping() const = 0;
  // Environment variables added for processes started on the target.
  virtual std::map<std::string, std::string> environmentAdditions() const = 0;
};

}  // namespace vn
