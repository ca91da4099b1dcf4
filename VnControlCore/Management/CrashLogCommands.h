// Crash reports of a target's processes.
#pragma once

#include <any>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Management/FileCommands.h"

namespace vn {

// One parsed crash report and the filter over them; their headers come with the crash logs.
class CrashLogInfo;
class CrashLogPredicate;

class CrashLogCommands {
 public:
  virtual ~CrashLogCommands();
  virtual Task<std::vector<CrashLogInfo>> crashes(CrashLogPredicate matching, bool useCache) = 0;
  // The first new crash that matches.
  virtual Task<CrashLogInfo> notifyOfCrash(CrashLogPredicate matching) = 0;
  // The crashes removed.
  virtual Task<std::vector<CrashLogInfo>> prune(CrashLogPredicate matching) = 0;
  // A body over the crash-log directory, as for the file areas.
  virtual Task<std::any> withFiles(FileContainerBody body) = 0;
};

}  // namespace vn
