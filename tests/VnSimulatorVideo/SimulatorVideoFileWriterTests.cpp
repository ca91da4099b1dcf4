// The movie file writer on a fake platform writer: the order of its calls, its lines and its
// failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriter.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriterError.h"
#include "tests/VnSimulatorVideo/FakeMovieFiles.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

namespace fs = std::filesystem;
using vn::SimulatorVideoFileWriter;
using vn::SimulatorVideoFileWriterError;
using vn::testing::FakeAssetWriter;
using vn::testing::fakeSample;
using vn::testing::fakeVideoFormat;
using vn::testing::RecordingLogger;
using vn::testing::runTask;
using vn::testing::thrown;

// Scripts one fake platform writer and reads back what was called on it. The members are public
// because the start failure table changes them through a reference to this base class, which
// protected access would refuse.
class SimulatorVideoFileWriterTests : public ::testing::Test {
 public:
  std::shared_ptr<SimulatorVideoFileWriter> makeWriter(bool chapters = false) {
    // The creation function captures this and reads the fixture's fields when it is called, so a
    // test can still change them after the writer is made. The fixture must outlive any such call.
    return std::make_shared<SimulatorVideoFileWriter>(
        path_, vnp::av::FileType::mpeg4, chapters, ownLogger_,
        [this](const std::string& path, vnp::av::FileType type, vnp::fnd::ErrorRef* error) {
          // Counts refused attempts too, so 0 proves that no platform writer was ever asked for.
          ++created_;
          if (creationError_) {
            *error = creationError_;
            // Spelled out as a shared pointer because both returns of the lambda must have the
            // same type; a plain nullptr would not compile.
            return std::shared_ptr<vnp::av::AssetWriter>();
          }
          fake_->path = path;
          fake_->fileType = type;
          return std::static_pointer_cast<vnp::av::AssetWriter>(fake_);
        });
  }

  vn::testing::ScratchDirectory directory_{"movie-writer"};
  // Built from directory_, so it must stay declared after it.
  std::string path_ = directory_.path() + "/movie.mp4";
  std::shared_ptr<FakeAssetWriter> fake_ = std::make_shared<FakeAssetWriter>();
  vnp::fnd::ErrorRef creationError_;
  int created_ = 0;
  // Given to the writer when it is made, while sampleLogger_ goes along with single calls. Keeping
  // them apart lets a test see which of the two received a line.
  std::shared_ptr<RecordingLogger> ownLogger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingLogger> sampleLoggerPointer_ = std::make_shared<RecordingLogger>();
  RecordingLogger& sampleLogger_ = *sampleLoggerPointer_;
  std::shared_ptr<vnp::cm::FormatDescription> format_ = fakeVideoFormat();
};

TEST_F(SimulatorVideoFileWriterTests, StartsAtTheFirstSampleWithAPassThroughInput) {
  { std::ofstream(path_) << "an older recording"; }
  auto writer = makeWriter();
  EXPECT_EQ(writer->startPresentationTime(), std::nullopt);
  // The platform writer is created at the first sample, not with the object, so an earlier
  // recording survives until there is something to replace it.
  EXPECT_EQ(created_, 0);
  EXPECT_TRUE(fs::exists(path_)) << "creating the writer touches no file";

  EXPECT_TRUE(writer->consume(*fakeSample(1200, format_), sampleLogger_));
  EXPECT_TRUE(writer->consume(*fakeSample(1220, format_), sampleLogger_));

  EXPECT_FALSE(fs::exists(path_)) << "the older recording is removed";
  EXPECT_EQ(fake_->path, path_);
  EXPECT_EQ(fake_->fileType, vnp::av::FileType::mpeg4);
  // 3000 / 600 makes a fragment every 5 seconds.
  EXPECT_EQ(fake_->fragmentInterval, vnp::cm::Time::make(3000, 600));
  ASSERT_EQ(fake_->inputs.size(), 1u);
  EXPECT_EQ(fake_->inputs[0]->mediaType(), vnp::cm::kMediaType_Video);
  EXPECT_EQ(fake_->inputs[0]->sourceFormatHint(), format_);
  EXPECT_TRUE(fake_->inputs[0]->expectsMediaDataInRealTime());
  // One session for two samples, opened at the first sample's own time, 1200 / 600 = 2 seconds,
  // rather than at zero.
  EXPECT_EQ(fake_->sessions, std::vector<vnp::cm::Time>{vnp::cm::Time::make(1200, 600)});
  EXPECT_EQ(writer->startPresentationTime(), vnp::cm::Time::make(1200, 600));
  EXPECT_EQ(fake_->appended.size(), 2u);
  EXPECT_TRUE(sampleLogger_.messages().empty());

  runTask(writer->finish());
  // The order matters: the input is marked finished before the file is completed.
  EXPECT_EQ(fake_->calls, (std::vector<std::string>{"startWriting", "video finished", "finishWriting"}));
}

TEST_F(SimulatorVideoFileWriterTests, ABusyInputDropsOneSampleAndRecordingGoesOn) {
  auto writer = makeWriter();
  EXPECT_TRUE(writer->consume(*fakeSample(0, format_), sampleLogger_));
  // A busy input is a passing state: this sample is lost with a log line, and the next one is
  // taken as soon as the input is ready.
  fake_->ready = false;
  EXPECT_FALSE(writer->consume(*fakeSample(20, format_), sampleLogger_));
  fake_->ready = true;
  EXPECT_TRUE(writer->consume(*fakeSample(40, format_), sampleLogger_));
  EXPECT_EQ(sampleLogger_.messages(),
            std::vector<std::string>{"AVAssetWriter input not ready for more media data, dropping frame"});
}

TEST_F(SimulatorVideoFileWriterTests, ARefusedAppendStopsTheRecordingAndFinishReportsTheWriterFailure) {
  auto writer = makeWriter();
  fake_->appendResult = false;
  fake_->failure = vn::testing::fakeError("disk full");
  EXPECT_FALSE(writer->consume(*fakeSample(0, format_), sampleLogger_));
  // Appending would work again from here, yet the second sample is refused without another line: a
  // failed append ends the recording for good.
  fake_->appendResult = true;
  EXPECT_FALSE(writer->consume(*fakeSample(20, format_), sampleLogger_));
  EXPECT_EQ(sampleLogger_.messages(), std::vector<std::string>{"AVAssetWriter failed to append sample: disk full"});

  fake_->finishFails = true;
  auto error = thrown<SimulatorVideoFileWriterError>([&] { runTask(writer->finish()); });
  EXPECT_EQ(error.description(), "AVAssetWriter failed to finish writing: disk full");
}

TEST_F(SimulatorVideoFileWriterTests, AStartFailureIsLoggedOnceAndFinishFailsWithIt) {
  struct Case {
    const char* name;
    std::function<void(SimulatorVideoFileWriterTests&)> arrange;
    bool withoutFormat;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no format description", {}, true, "First sample buffer has no format description"},
      {"writer creation", [](auto& t) { t.creationError_ = vn::testing::fakeError("no such directory"); }, false,
       "no such directory"},
      {"input refused", [](auto& t) { t.fake_->canAddVideo = false; }, false,
       "AVAssetWriter cannot add the video input"},
      {"startWriting false", [](auto& t) { t.fake_->startResult = false; }, false,
       "AVAssetWriter failed to start writing: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the fake and the creation error are renewed each time;
    // otherwise one case's failure would leak into the next.
    fake_ = std::make_shared<FakeAssetWriter>();
    creationError_ = nullptr;
    auto loggerPointer = std::make_shared<RecordingLogger>();
    RecordingLogger& logger = *loggerPointer;
    // The first case has nothing to arrange, and calling an empty std::function throws.
    if (c.arrange) c.arrange(*this);
    auto writer = makeWriter();
    auto first = c.withoutFormat ? fakeSample(0, nullptr) : fakeSample(0, format_);
    EXPECT_FALSE(writer->consume(*first, logger));
    // The cause is removed before the second sample, so its refusal can only come from the failure
    // the writer remembers. The fake is reset in place because the writer may already hold that
    // same object.
    creationError_ = nullptr;
    *fake_ = FakeAssetWriter();
    EXPECT_FALSE(writer->consume(*fakeSample(20, format_), logger));
    // Two samples were refused but only one line is expected.
    EXPECT_EQ(logger.messages(), std::vector<std::string>{"AVAssetWriter failed to start: " + c.error});
    EXPECT_EQ(writer->startPresentationTime(), std::nullopt);
    // The recording is lost: finish says so rather than succeeding with nothing.
    auto error = vn::testing::thrownError([&] { runTask(writer->finish()); });
    ASSERT_NE(error, nullptr);
    // finish raises the bare cause, without the "failed to start" prefix of the log line.
    EXPECT_EQ(vn::errorText(error), c.error);
    EXPECT_TRUE(ownLogger_->messages().empty());
  }
}

TEST_F(SimulatorVideoFileWriterTests, FinishWithoutSamplesSucceedsWithoutAFile) {
  auto writer = makeWriter(true);
  // Chapters are enabled here, but a text arriving before any sample must neither create the movie
  // nor make finish fail.
  writer->writeTimedMetadata("early", sampleLogger_);
  runTask(writer->finish());
  // finish takes no logger, so its line goes to the one given at construction.
  EXPECT_EQ(
      ownLogger_->messages(),
      std::vector<std::string>{"SimulatorVideoFileWriter.finish called with no frames written; nothing to finalize"});
  EXPECT_EQ(created_, 0);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SimulatorVideoFileWriterTests, ChaptersDisabledDropsTextsAndFinishOnlyCompletesTheMovie) {
  auto writer = makeWriter(false);
  EXPECT_TRUE(writer->consume(*fakeSample(0, format_), sampleLogger_));
  writer->writeTimedMetadata("One", sampleLogger_);
  EXPECT_EQ(sampleLogger_.messages(),
            std::vector<std::string>{"writeTimedMetadata: chapters not enabled on this recording, dropping"});
  runTask(writer->finish());
  EXPECT_TRUE(ownLogger_->messages().empty());
  // Nothing more is asked of the platform writer once the movie is complete, as no chapters have
  // to be added.
  EXPECT_EQ(fake_->calls.back(), "finishWriting");
}

}  // namespace
