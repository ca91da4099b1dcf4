/*
 * Reads facts about processes from the kernel: arguments and environment by pid or by name, the
 * run, stop and debugger state, and a stack report from the sample tool. processInfo and processes
 * share two buffers under one lock, and both go through readProcessInfo, which expects the lock to
 * be held, to parseProcessArguments, which touches no shared state. The state checks fetch a new
 * kernel record per call and use neither buffers nor lock. The two waits poll those checks without
 * a deadline.
 */
#include "VnControlCore/Processes/ProcessFetcher.h"

#include <cstring>
#include <filesystem>

#include "VnControlCore/Async/PollUntilTrue.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/darwin/ProcessTable.h"

namespace vn {
namespace {

// Counts entries, not bytes; processes multiplies by sizeof(pid_t) for the call.
constexpr std::size_t kPidCount = 11136;
constexpr double kProcessPollInterval = 0.1;

std::string decoded(std::string_view bytes) {
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

vnp::darwin::KinfoProc kernelRecord(std::int32_t processIdentifier) {
  vnp::darwin::KinfoProc record;
  // A successful call is not enough: a record carrying a different pid is refused too, so the
  // state checks never judge the wrong process.
  if (vnp::darwin::sysctlKinfoProc(processIdentifier, &record) != 0 || record.pid != processIdentifier) {
    throw ProcessFetcherError(ProcessFetcherError::ProcessInfoUnavailable{processIdentifier});
  }
  return record;
}

}  // namespace

std::string ProcessFetcherErrorCases::describe(const Case& value) {
  if (const auto* unavailable = std::get_if<ProcessFetcherError::ProcessInfoUnavailable>(&value)) {
    return "Failed fetching process info for (pid " + std::to_string(unavailable->processIdentifier) + ")";
  }
  // Whatever is not ProcessInfoUnavailable is taken for StackshotFailed. A further case needs its
  // own branch above, or std::get throws std::bad_variant_access.
  const auto& failed = std::get<ProcessFetcherError::StackshotFailed>(value);
  return withUnderlyingError("Failed to obtain a stack sample of process " + std::to_string(failed.processIdentifier),
                             failed.underlying);
}

// The last path component: "/usr/bin/sample" gives "sample".
std::string RunningProcessInfo::processName() const { return std::filesystem::path(launchPath).filename().string(); }

std::string RunningProcessInfo::description() const {
  return "Process " + processName() + " | PID " + std::to_string(processIdentifier);
}

std::size_t ProcessFetcher::maxArgumentBufferSize() {
  // A local static is initialized once even under concurrent first calls, so the kernel is asked a
  // single time.
  static const std::size_t size = [] {
    std::int64_t value = 0;
    if (vnp::darwin::sysctlArgMax(&value) != 0 || value <= 0) {
      // When the limit cannot be read or is not positive, 1 << 20 gives 1048576 bytes.
      return std::size_t{1} << 20;
    }
    return static_cast<std::size_t>(value);
  }();
  return size;
}

ProcessFetcher::ProcessFetcher() : argumentBuffer_(maxArgumentBufferSize()), pidBuffer_(kPidCount) {}

ProcessFetcher::~ProcessFetcher() = default;

std::optional<RunningProcessInfo> ProcessFetcher::processInfo(std::int32_t processIdentifier) {
  // Held through both the read and the parse, because both work in argumentBuffer_.
  vnbase::MutexLock guard(lock_);
  return readProcessInfo(processIdentifier);
}

std::optional<RunningProcessInfo> ProcessFetcher::readProcessInfo(std::int32_t processIdentifier) {
  // Goes in as the buffer's capacity and comes back as the bytes filled, which bounds the parse.
  // The parsed result holds its own strings, so the buffer can be reused afterwards.
  std::size_t size = argumentBuffer_.size();
  if (vnp::darwin::sysctlProcArgs2(processIdentifier, argumentBuffer_.data(), &size) != 0) {
    return std::nullopt;
  }
  return parseProcessArguments(processIdentifier, argumentBuffer_.data(), size);
}

std::vector<RunningProcessInfo> ProcessFetcher::processes(const std::string& processName) {
  // The loop calls readProcessInfo because processInfo would take this lock a second time.
  vnbase::MutexLock guard(lock_);
  std::vector<RunningProcessInfo> found;
  const int count =
      vnp::darwin::procListAllPids(pidBuffer_.data(), static_cast<int>(pidBuffer_.size() * sizeof(pid_t)));
  // A negative count from a failed listing skips the loop and gives an empty result.
  for (int index = 0; index < count; ++index) {
    const pid_t pid = pidBuffer_[static_cast<std::size_t>(index)];
    // The name lands in argumentBuffer_, which readProcessInfo overwrites, so it has to be
    // compared before that call. The match is on the whole name.
    const int length =
        vnp::darwin::procName(pid, argumentBuffer_.data(), static_cast<std::uint32_t>(argumentBuffer_.size()));
    // A name of one character is a name too.
    if (length < 1 || processName != argumentBuffer_.data()) {
      continue;
    }
    // A process that ended since the listing gives nullopt and is left out.
    if (auto info = readProcessInfo(pid)) {
      found.push_back(std::move(*info));
    }
  }
  return found;
}

bool ProcessFetcher::isProcessRunning(std::int32_t processIdentifier) {
  return kernelRecord(processIdentifier).stat == vnp::darwin::SRUN;
}

bool ProcessFetcher::isProcessStopped(std::int32_t processIdentifier) {
  return kernelRecord(processIdentifier).stat == vnp::darwin::SSTOP;
}

bool ProcessFetcher::isDebuggerAttached(std::int32_t processIdentifier) {
  // An attaching debugger becomes the parent; the kernel keeps the former parent.
  const auto record = kernelRecord(processIdentifier);
  // With former parent 1 and current parent 500 this is true; a former parent of 0, or the same
  // pid in both fields, gives false.
  return record.oppid != 0 && record.oppid != record.ppid;
}

Task<void> ProcessFetcher::waitForDebuggerToAttachAndContinue(std::int32_t processIdentifier) {
  auto fetcher = std::make_shared<ProcessFetcher>();
  // Both conditions must hold in one poll: attached, and running again after the debugger's stop.
  // For a pid that is gone the check throws instead of returning false. The condition shares
  // ownership of the fetcher, which keeps it alive between polls.
  co_await pollUntilTrue(Strand(), kProcessPollInterval, std::nullopt, [fetcher, processIdentifier] {
    return fetcher->isDebuggerAttached(processIdentifier) && fetcher->isProcessRunning(processIdentifier);
  });
}

Task<void> ProcessFetcher::waitForStopSignal(std::int32_t processIdentifier) {
  auto fetcher = std::make_shared<ProcessFetcher>();
  co_await pollUntilTrue(Strand(), kProcessPollInterval, std::nullopt,
                         [fetcher, processIdentifier] { return fetcher->isProcessStopped(processIdentifier); });
}

Task<std::string> ProcessFetcher::sampleStackshot(std::int32_t processIdentifier) {
  // The second argument is the sampling time in seconds.
  Subprocess sampler{
      "/usr/bin/sample", {std::to_string(processIdentifier), "1"}, Subprocess::Environment::zebDefault()};
  std::exception_ptr failure;
  std::string report;
  try {
    auto completed = co_await run(std::move(sampler), std::make_shared<HostSubprocessLauncher>(),
                                  Subprocess::Input::closed(), ExitPolicy::any(), std::nullopt, nullptr);
    report = std::move(completed.standardOutput);
  } catch (...) {
    // The exception is kept and wrapped below, so the caller gets StackshotFailed with the pid and
    // the original error as its cause.
    failure = std::current_exception();
  }
  if (failure) {
    throw ProcessFetcherError(ProcessFetcherError::StackshotFailed{processIdentifier, failure});
  }
  co_return report;
}

// The area holds a 4-byte argument count, the launch path, zero padding, the arguments, then the
// environment. A count of 2 followed by "/bin/ls", padding, "ls", "-l", "HOME=/" and an empty
// string gives launch path "/bin/ls", arguments "ls" and "-l", and HOME set to "/".
std::optional<RunningProcessInfo> parseProcessArguments(std::int32_t processIdentifier, const char* area,
                                                        std::size_t size) {
  // Four bytes for the count and at least one more, so the first string starts inside the area.
  if (size < 5) {
    return std::nullopt;
  }
  std::int32_t count = 0;
  // Copied bytewise because the area need not be aligned for an integer.
  std::memcpy(&count, area, sizeof count);
  if (count < 1) {
    return std::nullopt;
  }
  std::size_t at = sizeof count;
  // The next zero-terminated string (or the rest of the area), and the position past it.
  auto nextString = [&] {
    const char* start = area + at;
    const void* zero = std::memchr(start, '\0', size - at);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - start) : size - at;
    // Without a closing zero this ends at size + 1, and size - at would then wrap around, so the
    // loops below test at < size before each call.
    at += length + 1;
    return std::string_view(start, length);
  };

  RunningProcessInfo info;
  info.processIdentifier = processIdentifier;
  info.launchPath = decoded(nextString());
  while (at < size && area[at] == '\0') {
    ++at;
  }
  // A truncated area ends the loop early, leaving fewer arguments than the count says.
  while (at < size && info.arguments.size() < static_cast<std::size_t>(count)) {
    info.arguments.push_back(decoded(nextString()));
  }
  // The environment ends at the empty string before the platform's own strings. A value may
  // itself hold "=", so only the first one separates the key.
  while (at < size && area[at] != '\0') {
    const auto entry = nextString();
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      break;
    }
    // "A=b=c" gives key "A" and value "b=c"; a key that appears twice keeps its last value.
    info.environment[decoded(entry.substr(0, equals))] = decoded(entry.substr(equals + 1));
  }
  return info;
}

}  // namespace vn
