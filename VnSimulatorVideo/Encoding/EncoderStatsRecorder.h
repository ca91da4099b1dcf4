// Counts what an encoder's output callbacks report and turns it into log lines: the first callback's
// latency, warm-up and starvation warnings, encoder errors, and statistics every interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Vocabulary/PeriodicStatsLog.h"
#include "VnSimulatorVideo/Encoding/VideoEncoderStats.h"

namespace vn {

class EncoderStatsRecorder {
 public:
  struct State {
    VideoEncoderStats stats;
    // Callbacks since the last written frame that produced nothing.
    std::uint64_t consecutiveNotReadyFrameCount = 0;
    bool warmupComplete = false;
    // A warning was written in the current run of not-ready frames.
    bool starvationWarningLogged = false;
    std::optional<ContinuousClock::time_point> firstSubmission;
  };

  struct Written {
    std::uint64_t bytes = 0;
  };
  struct EncodeError {
    std::int32_t status = 0;
  };
  struct Dropped {};
  struct WriteFailed {};
  using Outcome = std::variant<Written, EncodeError, Dropped, WriteFailed>;

  struct LogLine {
    enum class Kind { info, warning };
    Kind kind;
    std::string text;
    bool operator==(const LogLine&) const = default;
  };

  EncoderStatsRecorder(Logger logger, std::chrono::nanoseconds logInterval);

  void recordSubmissionStarting(ContinuousClock::time_point at);
  void recordEncodeSubmission(std::chrono::nanoseconds duration);
  // From the encoder's output callback.
  void record(const Outcome& outcome);
  void recordTornFrame();
  VideoEncoderStats currentStats() const;

  // The two statistics lines of a report.
  static std::string intervalLine(const VideoEncoderStats& current, const VideoEncoderStats& last, double seconds);
  static std::string totalLine(const VideoEncoderStats& current, double seconds);

  void backdateForTesting(std::chrono::nanoseconds by) { log_.backdateForTesting(by); }

 private:
  Logger logger_;
  PeriodicStatsLog<State> log_;
};

}  // namespace vn
