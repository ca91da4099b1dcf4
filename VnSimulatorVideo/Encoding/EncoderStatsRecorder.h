// Counts what an encoder's output callbacks report and turns it into log lines: the first callback's
// latency, warm-up and starvation warnings, encoder errors, and statistics every interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Async/PeriodicStatsLog.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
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
    std::optional<Clock::Instant> firstSubmission;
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

  EncoderStatsRecorder(Logger logger, std::chrono::nanoseconds logInterval,
                       std::shared_ptr<const Clock> clock = continuousClock());

  void recordSubmissionStarting(Clock::Instant at);
  void recordEncodeSubmission(std::chrono::nanoseconds duration);
  // From the encoder's output callback.
  void record(const Outcome& outcome);
  void recordTornFrame();
  VideoEncoderStats currentStats() const;
  // What its intervals are counted on; the encoder's media times come from it too.
  const Clock& clock() const { return *clock_; }

  // The two statistics lines of a report.
  static std::string intervalLine(const VideoEncoderStats& current, const VideoEncoderStats& last, double seconds);
  static std::string totalLine(const VideoEncoderStats& current, double seconds);

 private:
  Logger logger_;
  std::shared_ptr<const Clock> clock_;
  PeriodicStatsLog<State> log_;
};

}  // namespace vn
