/*
 * Feeds encode outcomes to an EncoderStatsRecorder and checks its counters, its log messages and
 * the text of its statistics lines. Each outcome passed to record() updates the totals and may log
 * a warning about warm-up or starvation. The same call also emits the periodic statistics once the
 * interval has passed, so tests about warnings use an interval of an hour to keep those lines out
 * of the log. Timing is tested on a manual clock.
 */
#include <gtest/gtest.h>

#include "VnSimulatorVideo/Encoding/EncoderStatsRecorder.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"

namespace {

using vn::EncoderStatsRecorder;
using vn::testing::RecordingLogger;

struct StatsRun {
  const char* name;
  std::vector<EncoderStatsRecorder::Outcome> outcomes;
  // The warnings after the first-callback line, in order.
  std::vector<std::string> warnings;
};

std::vector<EncoderStatsRecorder::Outcome> repeat(EncoderStatsRecorder::Outcome outcome, int count) {
  return std::vector<EncoderStatsRecorder::Outcome>(count, outcome);
}

// Flattens the parts into one sequence, so a row can mix single outcomes with repeated ones in the
// order they happen.
std::vector<EncoderStatsRecorder::Outcome> join(
    std::initializer_list<std::vector<EncoderStatsRecorder::Outcome>> parts) {
  std::vector<EncoderStatsRecorder::Outcome> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The 100 is the encoded size in bytes, which the counting test adds up to 200 for two writes.
const EncoderStatsRecorder::Outcome kWritten = EncoderStatsRecorder::Written{100};
const EncoderStatsRecorder::Outcome kDropped = EncoderStatsRecorder::Dropped{};
const EncoderStatsRecorder::Outcome kFailed = EncoderStatsRecorder::WriteFailed{};
const std::string kStarvation =
    "Encoder starvation: 10 consecutive frames not ready after warmup — bitrate is likely too low";
const std::string kNeverProduced =
    "Encoder has not produced a frame after 20 attempts — bitrate may be too low for this resolution";

// Before the first write, misses count toward the limit of 20; after it, toward the limit of 10.
// Failed writes count as misses just like drops. A warning comes when its limit is reached and is
// not repeated in that run: 25 early misses warn once, and 11 later ones warn once. A write ends
// the run, so ten more misses warn again. Five drops on either side of an encode error still add
// up to ten.
TEST(EncoderStatsRecorderTests, WarmUpAndStarvationWarningsComeOncePerRun) {
  const StatsRun runs[] = {
      {"a first written frame warns of nothing", {kWritten}, {}},
      {"19 drops then a write",
       join({repeat(kDropped, 19), {kWritten}}),
       {"Encoder warmed up after 19 skipped frames"}},
      {"25 misses before warm-up", repeat(kFailed, 25), {kNeverProduced}},
      {"9 misses after warm-up", join({{kWritten}, repeat(kDropped, 9)}), {}},
      {"10 and 11 misses after warm-up", join({{kWritten}, repeat(kDropped, 11)}), {kStarvation}},
      {"a write starts a new run",
       join({{kWritten}, repeat(kDropped, 10), {kWritten}, repeat(kFailed, 10)}),
       {kStarvation, kStarvation}},
      {"an error neither resets nor extends the run",
       join({{kWritten}, repeat(kDropped, 5), {EncoderStatsRecorder::EncodeError{-12911}}, repeat(kDropped, 5)}),
       {"VideoToolbox encode error: OSStatus -12911", kStarvation}},
  };
  for (const StatsRun& run : runs) {
    SCOPED_TRACE(run.name);
    auto logger = std::make_shared<RecordingLogger>();
    EncoderStatsRecorder recorder(logger, std::chrono::hours(1));
    for (const auto& outcome : run.outcomes) recorder.record(outcome);
    std::vector<std::string> messages = logger->messages();
    // Guards front() and begin() + 1 below, which are undefined on an empty list.
    ASSERT_FALSE(messages.empty());
    // No submission was recorded in these runs, so the line carries no delay.
    EXPECT_EQ(messages.front(), "First encode callback received");
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()), run.warnings);
  }
}

TEST(EncoderStatsRecorderTests, CountsOutcomesAndTornFrames) {
  auto logger = std::make_shared<RecordingLogger>();
  EncoderStatsRecorder recorder(logger, std::chrono::hours(1));
  EXPECT_EQ(recorder.currentStats(), vn::VideoEncoderStats{});
  // A submission has to be recorded before the first outcome for the first-callback line to report
  // how long the frame took.
  recorder.recordSubmissionStarting(vn::continuousClock()->now());
  recorder.recordEncodeSubmission(std::chrono::milliseconds(2));
  for (const auto& outcome : {kWritten, kWritten, kDropped, kFailed}) recorder.record(outcome);
  recorder.record(EncoderStatsRecorder::EncodeError{-1});
  recorder.recordTornFrame();
  const vn::VideoEncoderStats stats = recorder.currentStats();
  // Four outcomes and the encode error make five callbacks. The torn frame has its own counter and
  // is not a callback.
  EXPECT_EQ(stats.callbackCount, 5u);
  EXPECT_EQ(stats.writeCount, 2u);
  EXPECT_EQ(stats.totalEncodedBytes, 200u);
  EXPECT_EQ(stats.dropCount, 1u);
  EXPECT_EQ(stats.writeFailureCount, 1u);
  EXPECT_EQ(stats.encodeErrorCount, 1u);
  EXPECT_EQ(stats.tornFrameCount, 1u);
  EXPECT_DOUBLE_EQ(stats.totalEncodeSubmitSeconds, 0.002);
  // The delay is measured in real time and varies, so only the text around the number is checked.
  EXPECT_TRUE(logger->messages().front().starts_with("First encode callback received ") &&
              logger->messages().front().ends_with(" ms after its frame was submitted"));
}

// The interval line uses the difference between two snapshots: 150 callbacks in 5 s are 30 fps,
// 1,250,000 bytes are 2000 kbps, and 0.3 s of submitting over 150 frames is 2.00 ms. The total
// line uses the current snapshot alone, so the earlier 10 callbacks count too: 160 in 10 s are 16
// fps, and 0.3 s / 160 rounds to 1.88 ms.
TEST(EncoderStatsRecorderTests, StatisticsLines) {
  vn::VideoEncoderStats last;
  last.callbackCount = 10;
  last.totalEncodedBytes = 50;
  vn::VideoEncoderStats current = last;
  current.callbackCount += 150;
  current.writeCount = 148;
  current.dropCount = 2;
  current.totalEncodedBytes += 1'250'000;
  current.totalEncodeSubmitSeconds = 0.3;
  EXPECT_EQ(EncoderStatsRecorder::intervalLine(current, last, 5.0),
            "Video stats (interval): 150 callbacks in 5.0s (30.0 fps, 2000 kbps, 2.00 ms/frame encode) — 148 written, "
            "2 dropped, 0 write failures, 0 encode errors, 0 torn");
  EXPECT_EQ(EncoderStatsRecorder::totalLine(current, 10.0),
            "Video stats (total): 160 callbacks in 10.0s (16.0 fps, 1000 kbps, 1.88 ms/frame encode) — 148 written, 2 "
            "dropped, 0 write failures, 0 encode errors, 0 torn");
  // With no callbacks and no time elapsed, the rates must print as zero, not as the result of
  // dividing by zero.
  EXPECT_EQ(EncoderStatsRecorder::totalLine(vn::VideoEncoderStats{}, 0),
            "Video stats (total): 0 callbacks in 0.0s (0.0 fps, 0 kbps, 0.00 ms/frame encode) — 0 written, 0 dropped, "
            "0 write failures, 0 encode errors, 0 torn");
}

TEST(EncoderStatsRecorderTests, ReportsBothLinesOnceTheIntervalHasPassed) {
  auto logger = std::make_shared<RecordingLogger>();
  auto clock = std::make_shared<vn::testing::ManualClock>();
  EncoderStatsRecorder recorder(logger, std::chrono::seconds(5), clock);
  recorder.record(kWritten);
  recorder.record(kWritten);
  // One nanosecond short of the interval, so this record must not report; the only message so far
  // is the first-callback line.
  clock->advance(std::chrono::seconds(5) - std::chrono::nanoseconds(1));
  recorder.record(kWritten);
  EXPECT_EQ(logger->messages().size(), 1u);
  // Brings the clock to exactly 6 s. Advancing it logs nothing by itself: the next record()
  // notices that the interval is over, and its own outcome is included in the 4 callbacks.
  clock->advance(std::chrono::seconds(1) + std::chrono::nanoseconds(1));
  recorder.record(kWritten);
  const auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("Video stats (interval): 4 callbacks in 6.0s")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("Video stats (total): 4 callbacks in 6.0s")) << messages[2];
}

}  // namespace
