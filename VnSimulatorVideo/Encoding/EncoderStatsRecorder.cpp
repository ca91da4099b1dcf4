/*
 * Folds each encoder callback into one State held by a PeriodicStatsLog and turns the changes into
 * log lines. The record() method bumps the counters, lets frameProduced or frameNotProduced move
 * the warm-up and starvation flags, and then adds the first-callback or statistics lines that the
 * tick calls for. The submission methods feed the same state from the submitting side: the first
 * start time gives the latency in the first line, and the summed durations give the encode time
 * per frame.
 */
#include "VnSimulatorVideo/Encoding/EncoderStatsRecorder.h"

#include <cinttypes>
#include <cstdio>

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {
namespace {

// Lengths of a not-ready run that bring a warning: 10 once a frame has been written, 20 while none
// has been yet.
constexpr std::uint64_t kStarvationRun = 10;
constexpr std::uint64_t kWarmupRun = 20;

using LogLine = EncoderStatsRecorder::LogLine;

// The values pass through C variable arguments, so their types must match the pattern exactly;
// hence the casts to unsigned long for %lu. Text beyond 511 bytes is cut off.
std::string format(const char* pattern, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

std::string statsLine(const char* prefix, std::uint64_t callbacks, double seconds, std::uint64_t bytes,
                      double submitSeconds, const VideoEncoderStats& counts) {
  // A zero duration or callback count gives 0 instead of a division by zero. For example, 300
  // callbacks in 5 s with 2,500,000 bytes and 0.6 s of submitting give 60 fps, 4000 kbps and 2 ms
  // per frame.
  const double fps = seconds > 0 ? static_cast<double>(callbacks) / seconds : 0;
  const double kbps = seconds > 0 ? static_cast<double>(bytes) * 8 / 1000 / seconds : 0;
  const double msPerFrame = callbacks == 0 ? 0 : submitSeconds / static_cast<double>(callbacks) * 1000;
  return prefix + format(
                      "%lu callbacks in %.1fs (%.1f fps, %.0f kbps, %.2f ms/frame encode) — %lu written, %lu "
                      "dropped, %lu write failures, %lu encode errors, %lu torn",
                      static_cast<unsigned long>(callbacks), seconds, fps, kbps, msPerFrame,
                      static_cast<unsigned long>(counts.writeCount), static_cast<unsigned long>(counts.dropCount),
                      static_cast<unsigned long>(counts.writeFailureCount),
                      static_cast<unsigned long>(counts.encodeErrorCount),
                      static_cast<unsigned long>(counts.tornFrameCount));
}

// A written frame ends the not-ready run and clears the warning flag, so a later run can warn
// again. The run's length is read before the reset because the warm-up line reports it; that line
// can appear only for the first written frame, and only if frames were skipped before it.
void frameProduced(EncoderStatsRecorder::State& state, std::vector<LogLine>& lines) {
  const std::uint64_t skipped = state.consecutiveNotReadyFrameCount;
  state.consecutiveNotReadyFrameCount = 0;
  state.starvationWarningLogged = false;
  if (state.warmupComplete) return;
  state.warmupComplete = true;
  if (skipped > 0) {
    lines.push_back({LogLine::Kind::warning, "Encoder warmed up after " + std::to_string(skipped) + " skipped frames"});
  }
}

void frameNotProduced(EncoderStatsRecorder::State& state, std::vector<LogLine>& lines) {
  // The count from before the increment is compared, so the tenth not-ready frame in a row sees 9
  // and triggers the starvation warning. Counting goes on after a warning, which keeps the skipped
  // total right for the warm-up line.
  const std::uint64_t before = state.consecutiveNotReadyFrameCount++;
  if (state.starvationWarningLogged) return;
  if (state.warmupComplete && before == kStarvationRun - 1) {
    state.starvationWarningLogged = true;
    lines.push_back({LogLine::Kind::warning, "Encoder starvation: " + std::to_string(kStarvationRun) +
                                                 " consecutive frames not ready after warmup — bitrate is likely "
                                                 "too low"});
  } else if (!state.warmupComplete && before == kWarmupRun - 1) {
    state.starvationWarningLogged = true;
    lines.push_back({LogLine::Kind::warning, "Encoder has not produced a frame after " + std::to_string(kWarmupRun) +
                                                 " attempts — bitrate may be too low for this resolution"});
  }
}

}  // namespace

EncoderStatsRecorder::EncoderStatsRecorder(Logger logger, std::chrono::nanoseconds logInterval,
                                           std::shared_ptr<const Clock> clock)
    : logger_(std::move(logger)), clock_(std::move(clock)), log_(State{}, logInterval, clock_) {}

void EncoderStatsRecorder::recordSubmissionStarting(Clock::Instant at) {
  log_.update([&](State& state) {
    // Only the earliest submission is kept, since the first callback's latency is measured from
    // it.
    if (!state.firstSubmission) state.firstSubmission = at;
  });
}

void EncoderStatsRecorder::recordEncodeSubmission(std::chrono::nanoseconds duration) {
  log_.update([&](State& state) { state.stats.totalEncodeSubmitSeconds += seconds(duration); });
}

void EncoderStatsRecorder::recordTornFrame() {
  log_.update([](State& state) { ++state.stats.tornFrameCount; });
}

VideoEncoderStats EncoderStatsRecorder::currentStats() const { return log_.snapshot().stats; }

// Subtracts cumulative counters, so the current snapshot must not be older than the last one, or
// the unsigned differences wrap. Callbacks, bytes and submit time are passed as separate
// arguments; statsLine reads just the five outcome counts from the delta.
std::string EncoderStatsRecorder::intervalLine(const VideoEncoderStats& c, const VideoEncoderStats& l, double seconds) {
  VideoEncoderStats delta;
  delta.writeCount = c.writeCount - l.writeCount;
  delta.dropCount = c.dropCount - l.dropCount;
  delta.writeFailureCount = c.writeFailureCount - l.writeFailureCount;
  delta.encodeErrorCount = c.encodeErrorCount - l.encodeErrorCount;
  delta.tornFrameCount = c.tornFrameCount - l.tornFrameCount;
  return statsLine("Video stats (interval): ", c.callbackCount - l.callbackCount, seconds,
                   c.totalEncodedBytes - l.totalEncodedBytes, c.totalEncodeSubmitSeconds - l.totalEncodeSubmitSeconds,
                   delta);
}

std::string EncoderStatsRecorder::totalLine(const VideoEncoderStats& c, double seconds) {
  return statsLine("Video stats (total): ", c.callbackCount, seconds, c.totalEncodedBytes, c.totalEncodeSubmitSeconds,
                   c);
}

void EncoderStatsRecorder::record(const Outcome& outcome) {
  // Filled inside the state update but logged after it has returned, so the logger is not called
  // from within the update.
  std::vector<LogLine> lines;
  auto [firstSubmission, tick] = log_.updateAndTick([&](State& state) {
    ++state.stats.callbackCount;
    std::visit(Overloaded{
                   [&](const Written& written) {
                     ++state.stats.writeCount;
                     state.stats.totalEncodedBytes += written.bytes;
                     frameProduced(state, lines);
                   },
                   [&](const EncodeError& error) {
                     // An encode error neither lengthens nor ends the not-ready run.
                     ++state.stats.encodeErrorCount;
                     lines.push_back({LogLine::Kind::warning,
                                      "VideoToolbox encode error: OSStatus " + std::to_string(error.status)});
                   },
                   [&](const Dropped&) {
                     ++state.stats.dropCount;
                     frameNotProduced(state, lines);
                   },
                   [&](const WriteFailed&) {
                     ++state.stats.writeFailureCount;
                     frameNotProduced(state, lines);
                   },
               },
               outcome);
    return state.firstSubmission;
  });
  if (std::holds_alternative<PeriodicStatsLog<State>::Started>(tick)) {
    std::string text = "First encode callback received";
    if (firstSubmission) {
      text = format("First encode callback received %.1f ms after its frame was submitted",
                    seconds(clock_->now() - *firstSubmission) * 1000);
    }
    // Placed in front so that it precedes a warning raised by the same callback, such as an encode
    // error on the very first frame.
    lines.insert(lines.begin(), {LogLine::Kind::info, text});
  } else if (const auto* elapsed = std::get_if<PeriodicStatsLog<State>::Elapsed>(&tick)) {
    lines.push_back(
        {LogLine::Kind::info, intervalLine(elapsed->current.stats, elapsed->last.stats, seconds(elapsed->interval))});
    lines.push_back({LogLine::Kind::info, totalLine(elapsed->current.stats, seconds(elapsed->total))});
  }
  for (const LogLine& line : lines) {
    if (line.kind == LogLine::Kind::warning) {
      logger_->log(line.text);
    } else {
      logger_->info()->log(line.text);
    }
  }
}

}  // namespace vn
