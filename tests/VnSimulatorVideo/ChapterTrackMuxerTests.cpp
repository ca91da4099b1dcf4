// The chapter rewrite on a fake reader and writer: chapter entries, the bytes of the track, the
// loop's failures, and that the recorded file stays unless the rewrite completed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VnSimulatorVideo/Writers/ChapterTrackMuxer.h"
#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"
#include "tests/VnSimulatorVideo/FakeMovieFiles.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

namespace fs = std::filesystem;
using vn::ChapterTrackMuxer;
using vn::ChapterTrackMuxerError;
using vn::testing::FakeAssetReader;
using vn::testing::FakeAssetWriter;
using vn::testing::RecordingLogger;
using vn::testing::runTask;
using vn::testing::thrown;
using vnp::cm::Time;

using Entries = std::vector<ChapterTrackMuxer::Entry>;

// Each row feeds markers to entries() with the start fixed at 1 s. An entry holds its tick after
// the start, its length in ticks and its text, with 600 ticks to the second. A marker at 2 s is
// one second after the start, so it lands on tick 600, and with the end at 4 s its length is 1800
// - 600 = 1200. When two markers share a tick only the later text is kept. In the rounding row
// 2.0008 s gives 600.48 ticks, which falls on the same tick 600 as 2 s.
TEST(ChapterEntries, FollowTheMarkersRules) {
  const Time start = Time::make(1000, 1000);  // 1 s on a millisecond clock
  struct Case {
    const char* name;
    std::vector<ChapterTrackMuxer::Marker> markers;
    Time end;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, Time::make(5000, 1000), {}},
      {"two in one tick: the later text",
       {{Time::make(1000, 1000), "A"}, {Time::make(2000, 1000), "B"}, {Time::make(2000, 1000), "C"}},
       Time::make(4000, 1000),
       {{0, 600, "A"}, {600, 1200, "C"}}},
      {"rounded onto one tick",
       {{Time::make(2000, 1000), "B"}, {Time::make(2000800, 1000000), "C"}},
       Time::make(3000, 1000),
       {{600, 600, "C"}}},
      {"an invalid time is the start", {{Time::invalid(), "early"}}, Time::make(2000, 1000), {{0, 600, "early"}}},
      {"a last marker at the end lasts one tick",
       {{Time::make(3000, 1000), "end"}},
       Time::make(3000, 1000),
       {{1200, 1, "end"}}},
      {"a last marker after the end lasts one tick",
       {{Time::make(3500, 1000), "late"}},
       Time::make(3000, 1000),
       {{1500, 1, "late"}}},
      {"half a tick rounds away from zero",
       {{Time::make(1200 * 1000 + 1200, 1200 * 1000), "h"}},
       Time::make(2, 1),
       {{1, 599, "h"}}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChapterTrackMuxer::entries(c.markers, start, c.end), c.expected);
  }
}

// The length prefix is two bytes, high byte first, which caps the text at 65,535 bytes. It counts
// the bytes kept after the cut, not those passed in.
TEST(ChapterSamples, AreALengthThenTheTextCutAtAWholeCharacter) {
  EXPECT_EQ(ChapterTrackMuxer::sampleBytes("Hi"), (std::vector<std::uint8_t>{0, 2, 'H', 'i'}));
  EXPECT_EQ(ChapterTrackMuxer::sampleBytes(""), (std::vector<std::uint8_t>{0, 0}));
  // "é" is two bytes; 65,535 bytes would end in the middle of the last one.
  std::string text(65534, 'a');
  // The two-byte character starts at offset 65,534, so only its first byte would fit under the
  // cap. Both bytes are dropped, and the prefix becomes 65,534, or 0xFFFE.
  text += "\xC3\xA9 tail";
  auto bytes = ChapterTrackMuxer::sampleBytes(text);
  ASSERT_EQ(bytes.size(), 2u + 65534u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  EXPECT_EQ(bytes.back(), 'a');
  // One-byte characters can fill the cap exactly, so here only the trailing "c" is lost.
  std::string exact(65535, 'b');
  EXPECT_EQ(ChapterTrackMuxer::sampleBytes(exact + "c").size(), 2u + 65535u);
}

// The description is compared byte by byte and then handed to the platform's parser, so the
// expected bytes are checked as well as the builder's output.
TEST(ChapterDescription, IsTheClassicTextSampleDescription) {
  std::vector<std::uint8_t> expected(59, 0);
  const std::vector<std::uint8_t> head = {0, 0, 0, 59, 't', 'e', 'x', 't', 0, 0, 0, 0, 0, 0, 0, 1};
  std::copy(head.begin(), head.end(), expected.begin());
  expected[51] = 12;
  EXPECT_EQ(ChapterTrackMuxer::textDescription(), expected);
  std::shared_ptr<vnp::cm::FormatDescription> format;
  ASSERT_EQ(vnp::cm::FormatDescription::createTextFromBigEndianDescriptionData(expected, &format), vnp::cm::kNoErr);
  EXPECT_EQ(format->mediaType(), vnp::cm::kMediaType_Text);
  // The first four bytes state the total length, high byte first. Writing 60 there while the data
  // stays 59 bytes long must make the parser refuse it.
  auto wrongSize = expected;
  wrongSize[3] = 60;
  EXPECT_NE(vnp::cm::FormatDescription::createTextFromBigEndianDescriptionData(wrongSize, &format), vnp::cm::kNoErr);
}

// Each of the rewrite's 1 ms sleeps moves the clock on at once.
std::shared_ptr<vn::testing::ManualClock> skippingClock() {
  auto clock = std::make_shared<vn::testing::ManualClock>();
  clock->skipSleeps();
  return clock;
}

// Runs the whole rewrite against a real file in a scratch directory, with the reader, writer and
// clock faked. A test sets switches on the fakes, calls addChapters(), then looks at the fakes,
// the log and the directory. The members have to be public: the failure table reaches them through
// a ChapterTrackMuxerTests reference, which a derived test class could not do with protected
// members.
class ChapterTrackMuxerTests : public ::testing::Test {
 public:
  // Puts a known text at path_, so that contents() can tell an untouched recording from a replaced
  // one. The two samples start at ticks 0 and 20 and last 20 ticks each, filling the 0 to 40 span
  // that addChapters() passes.
  ChapterTrackMuxerTests() {
    { std::ofstream(path_) << "recorded"; }
    auto format = vn::testing::fakeVideoFormat();
    reader_->formats = {format};
    reader_->samples = {vn::testing::fakeSample(0, format), vn::testing::fakeSample(20, format)};
  }

  // The two factories read the fixture's members when they are called, so a fake swapped in before
  // addChapters() is the one used. They capture this, so the platform must not outlive the
  // fixture.
  ChapterTrackMuxer::Platform platform() {
    return {
        [this](const std::string&, vnp::fnd::ErrorRef* error) {
          if (readerError_) *error = readerError_;
          return readerError_ ? nullptr : std::static_pointer_cast<vnp::av::AssetReader>(reader_);
        },
        [this](const std::string& path, vnp::av::FileType, vnp::fnd::ErrorRef*) {
          // The fake writes its finished file to this path, which lets the replacement of the
          // recording be seen on disk.
          writer_->path = path;
          return std::static_pointer_cast<vnp::av::AssetWriter>(writer_);
        },
        clock_,
    };
  }

  // Runs the rewrite to its end before returning. A failure surfaces here as an exception, so a
  // test that calls this plainly also asserts that nothing was thrown.
  void addChapters(std::vector<ChapterTrackMuxer::Marker> markers) {
    runTask(ChapterTrackMuxer::addChapters(std::move(markers), Time::make(0, 600), Time::make(40, 600), path_,
                                           vnp::av::FileType::quickTimeMovie, logger_, platform()));
  }

  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Counts directory entries: exactly one means that no temporary file was left beside the movie.
  void expectOnlyTheRecording() const {
    EXPECT_EQ(std::distance(fs::directory_iterator(directory_.path()), fs::directory_iterator()), 1);
  }

  // Must stay declared before path_, whose initializer asks it for the directory; members are
  // initialized in declaration order.
  vn::testing::ScratchDirectory directory_{"chapters"};
  std::string path_ = directory_.path() + "/movie.mov";
  std::shared_ptr<FakeAssetReader> reader_ = std::make_shared<FakeAssetReader>();
  std::shared_ptr<FakeAssetWriter> writer_ = std::make_shared<FakeAssetWriter>();
  vnp::fnd::ErrorRef readerError_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<vn::testing::ManualClock> clock_ = skippingClock();
};

TEST_F(ChapterTrackMuxerTests, CopiesTheVideoBesideAChapterListAndReplacesTheRecording) {
  addChapters({{Time::make(0, 600), "A"}, {Time::make(20, 600), "B"}});
  EXPECT_TRUE(writer_->path.starts_with(path_ + ".chapters-")) << writer_->path;
  // Stops the test here on a wrong count, because the next lines index both inputs. The video
  // input is added first and the text input second.
  ASSERT_EQ(writer_->inputs.size(), 2u);
  const auto& video = writer_->inputs[0];
  const auto& text = writer_->inputs[1];
  EXPECT_EQ(text->mediaType(), vnp::cm::kMediaType_Text);
  EXPECT_EQ(text->sourceFormatHint()->sampleDescription(), ChapterTrackMuxer::textDescription());
  EXPECT_EQ(text->mediaTimeScale(), 600);
  EXPECT_EQ(text->languageCode(), "und");
  EXPECT_FALSE(text->expectsMediaDataInRealTime());
  // The link runs from the video to the text: the video input carries the association, and its
  // target is the chapter input.
  ASSERT_EQ(video->trackAssociations().size(), 1u);
  EXPECT_EQ(video->trackAssociations()[0].input, text);
  EXPECT_EQ(video->trackAssociations()[0].type, "chap");
  EXPECT_EQ(writer_->sessions, std::vector<Time>{Time::make(0, 600)});

  std::vector<std::vector<std::uint8_t>> chapters;
  int videoSamples = 0;
  for (const auto& sample : writer_->appended) {
    // Sorts the appended samples by track, so the test fixes the order within the chapter track
    // but not how the two tracks interleave.
    if (sample.mediaType == vnp::cm::kMediaType_Text) {
      chapters.push_back(sample.bytes);
      // A runs from tick 0 to B at 20, and B from 20 to the end at 40, so both chapters last 20
      // ticks.
      EXPECT_EQ(sample.duration, Time::make(20, 600));
    } else {
      ++videoSamples;
    }
  }
  EXPECT_EQ(videoSamples, 2);
  EXPECT_EQ(chapters, (std::vector<std::vector<std::uint8_t>>{{0, 1, 'A'}, {0, 1, 'B'}}));
  EXPECT_EQ(contents(), "rewritten");
  expectOnlyTheRecording();
}

// A writer that refuses the text input costs the chapters, not the movie: one message is logged
// and the call returns normally.
TEST_F(ChapterTrackMuxerTests, RefusedChapterSetupKeepsTheRecordingWithoutError) {
  writer_->canAddText = false;
  addChapters({{Time::make(0, 600), "A"}});
  EXPECT_EQ(logger_->messages(),
            std::vector<std::string>{"AVAssetWriter cannot add the chapter text input; recording without chapters"});
  EXPECT_EQ(contents(), "recorded");
  expectOnlyTheRecording();
}

TEST_F(ChapterTrackMuxerTests, FailuresLeaveTheRecordingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(ChapterTrackMuxerTests&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no video track", [](auto& t) { t.reader_->formats.clear(); },
       "Cannot write video: recording has no video track"},
      {"unreadable", [](auto& t) { t.readerError_ = vn::testing::fakeError("moov atom not found"); },
       "Cannot write video: Optional(moov atom not found)"},
      {"the reader fails midway",
       [](auto& t) {
         // The fake still hands out its one sample and then returns null with this status. Null
         // alone does not mean the end was reached, so the status has to be consulted to tell a
         // failure from completion.
         t.reader_->endStatus = vnp::av::AssetReaderStatus::failed;
         t.reader_->failure = vn::testing::fakeError("truncated");
       },
       "Cannot write video: Optional(truncated)"},
      {"video refused", [](auto& t) { t.writer_->appendResult = false; }, "Cannot write video: nil"},
      {"stall", [](auto& t) { t.writer_->ready = false; },
       "Cannot write video: chapter mux stopped making progress: nil"},
      {"finish fails",
       [](auto& t) {
         t.writer_->finishFails = true;
         t.writer_->failure = vn::testing::fakeError("disk full");
       },
       "AVAssetWriter failed to finish writing: Optional(disk full)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChapterTrackMuxerTests& t = *this;
    auto format = vn::testing::fakeVideoFormat();
    // Every row gets new fakes, because a used reader has advanced past its samples, a used writer
    // keeps its calls and inputs, and a switch set by one row would carry over to the next.
    t.reader_ = std::make_shared<FakeAssetReader>();
    t.reader_->formats = {format};
    t.reader_->samples = {vn::testing::fakeSample(0, format)};
    t.writer_ = std::make_shared<FakeAssetWriter>();
    t.readerError_ = nullptr;
    t.clock_ = skippingClock();
    c.arrange(t);
    auto error = thrown<ChapterTrackMuxerError>([&] { addChapters({{Time::make(0, 600), "A"}}); });
    EXPECT_EQ(error.description(), c.error);
    EXPECT_EQ(contents(), "recorded");
    expectOnlyTheRecording();
  }
}

TEST_F(ChapterTrackMuxerTests, AStallGivesUpAfterTenSecondsWithoutProgressAndCancelsBothSides) {
  // Both inputs share this flag, so neither track can take a sample and no progress is ever made.
  writer_->ready = false;
  auto error = thrown<ChapterTrackMuxerError>([&] { addChapters({{Time::make(0, 600), "A"}}); });
  EXPECT_EQ(error.description(), "Cannot write video: chapter mux stopped making progress: nil");
  // 1 ms steps on the fake clock until 10 s had passed since the last progress.
  EXPECT_EQ(clock_->sleepsTaken().size(), 10000u);
  EXPECT_EQ(reader_->status(), vnp::av::AssetReaderStatus::cancelled);
  // Cancelling is the last thing asked of the writer, so no finishWriting call follows it.
  EXPECT_EQ(writer_->calls.back(), "cancelWriting");
}

}  // namespace
