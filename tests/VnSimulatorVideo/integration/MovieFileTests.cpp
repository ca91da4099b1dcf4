// Real encoder samples into real movie files; ffprobe and mediainfo judge what comes out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Stream/VideoStreamClock.h"
#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriter.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Command.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

namespace cv = vnp::cv;
namespace fs = std::filesystem;
using vn::testing::RecordingLogger;
using vn::testing::runCommand;

constexpr int kWidth = 160;
constexpr int kHeight = 96;

std::shared_ptr<cv::PixelBuffer> picture(int index) { return vn::testing::movingGradient(kWidth, kHeight, index); }

// Encodes `frames` frames into the writer; `between(i)` runs before frame i. The encoder stamps a
// frame with the time since its `timeAtFirstFrame`; moving that back by 1/30 s a frame gives
// at least 30 frames of media per second without waiting for them.
void record(const std::shared_ptr<vn::SimulatorVideoFileWriter>& writer, vn::VideoStreamCodec codec, int frames,
            const std::function<void(int)>& between = {}) {
  auto logger = std::make_shared<RecordingLogger>();
  vn::VideoStreamFormat format = vn::VideoStreamFormat::compressedVideo(codec, vn::VideoStreamTransport::annexB);
  vn::VideoToolboxEncoderSettings settings{format, vn::VideoStreamRateControl::quality(0.6), 4.0,
                                           vn::VideoStreamCadence::eager(30), vn::VideoEncodeSink::live};
  auto pusher = std::make_shared<vn::VideoToolboxFramePusher>(
      settings, std::nullopt,
      codec == vn::VideoStreamCodec::h264 ? vnp::cm::kVideoCodecType_H264 : vnp::cm::kVideoCodecType_HEVC, writer,
      logger, std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
  pusher->setup({kWidth, kHeight, cv::kPixelFormatType_32BGRA}, {});
  const double start = vn::systemUptimeSeconds();
  for (int index = 0; index < frames; ++index) {
    if (between) between(index);
    pusher->writeEncodedFrame(picture(index), static_cast<std::uint64_t>(index), start - index / 30.0,
                              index == 0 ? 0 : 1.0 / 30, false);
    pusher->completeFrames();
  }
  pusher->tearDown();
}

nlohmann::json probe(const fs::path& path, const std::string& section) {
  auto result = runCommand({"/usr/bin/ffprobe", "-v", "error", "-of", "json", section, path.string()});
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  return nlohmann::json::parse(result.output, nullptr, false);
}

struct MovieCase {
  vnp::av::FileType fileType;
  vn::VideoStreamCodec codec;
  const char* name;
};

class MovieFileTests : public ::testing::TestWithParam<MovieCase> {
 protected:
  vn::testing::ScratchDirectory directory_{"movie"};
};

TEST_P(MovieFileTests, ChaptersLandInADecodableMovie) {
  const MovieCase c = GetParam();
  const fs::path path = fs::path(directory_.path()) / c.name;
  auto logger = std::make_shared<RecordingLogger>();
  auto writer = std::make_shared<vn::SimulatorVideoFileWriter>(path.string(), c.fileType, true, logger);
  record(writer, c.codec, 60, [&](int index) {
    if (index == 0) writer->writeTimedMetadata("A", *logger);
    if (index == 30) {
      writer->writeTimedMetadata("B", *logger);
      writer->writeTimedMetadata("C", *logger);
    }
  });
  vn::testing::runTask(writer->finish());

  auto decode =
      runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames", "-select_streams", "v",
                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
  EXPECT_EQ(decode.status, 0) << decode.errorOutput;
  EXPECT_EQ(decode.output, "60\n");
  const double duration = std::stod(probe(path, "-show_format")["format"]["duration"].get<std::string>());
  EXPECT_GE(duration, 1.9);
  auto chapters = probe(path, "-show_chapters")["chapters"];
  ASSERT_EQ(chapters.size(), 2u) << chapters.dump();
  EXPECT_EQ(chapters[0]["tags"]["title"], "A");
  EXPECT_EQ(chapters[1]["tags"]["title"], "C");
  // "B" and "C" arrived at one frame (the 29th was the last written): one chapter from there on.
  auto seconds = [](const nlohmann::json& value) { return std::stod(value.get<std::string>()); };
  EXPECT_DOUBLE_EQ(seconds(chapters[0]["start_time"]), 0.0);
  EXPECT_GE(seconds(chapters[1]["start_time"]), 29 / 30.0 - 0.01);
  EXPECT_LT(seconds(chapters[1]["start_time"]), duration - 0.5);
  EXPECT_EQ(chapters[0]["end_time"], chapters[1]["start_time"]);
  EXPECT_NEAR(seconds(chapters[1]["end_time"]), duration, 0.1);

  // A second reader: the video's frames, and the chapter track as a menu of the video.
  auto described = runCommand({"/usr/bin/mediainfo", "--Output=JSON", path.string()});
  ASSERT_EQ(described.status, 0) << described.errorOutput;
  std::map<std::string, nlohmann::json> tracks;
  const auto media = nlohmann::json::parse(described.output)["media"];
  for (const auto& track : media["track"]) tracks[track["@type"].get<std::string>()] = track;
  EXPECT_EQ(tracks["Video"]["FrameCount"], "60");
  EXPECT_EQ(tracks["Menu"]["Format"], "Timed Text");
  std::vector<std::string> titles;
  for (const auto& [key, value] : tracks["Menu"]["extra"].items()) {
    if (key.starts_with("_")) titles.push_back(value.get<std::string>());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"A", "C"}));
  for (const auto& entry : fs::directory_iterator(directory_.path())) {
    EXPECT_EQ(entry.path().filename(), c.name) << "left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, MovieFileTests,
    ::testing::Values(MovieCase{vnp::av::FileType::quickTimeMovie, vn::VideoStreamCodec::h264, "movie.mov"},
                      MovieCase{vnp::av::FileType::mpeg4, vn::VideoStreamCodec::hevc, "movie.mp4"}),
    [](const auto& info) { return info.param.fileType == vnp::av::FileType::mpeg4 ? "mp4" : "mov"; });

TEST(MovieFileWithoutChapters, IsFragmentedAndReadableWhileRecording) {
  vn::testing::ScratchDirectory directory("movie");
  const fs::path path = fs::path(directory.path()) / "movie.mp4";
  auto logger = std::make_shared<RecordingLogger>();
  auto writer = std::make_shared<vn::SimulatorVideoFileWriter>(path.string(), vnp::av::FileType::mpeg4, false, logger);
  const fs::path copy = fs::path(directory.path()) / "copy.mp4";
  // 6.5 s of media: the first fragment is closed after 5 s, so a copy taken then already plays.
  record(writer, vn::VideoStreamCodec::h264, 195, [&](int index) {
    if (index == 180) fs::copy_file(path, copy);
  });
  vn::testing::runTask(writer->finish());
  auto partial = probe(copy, "-show_format");
  EXPECT_GT(std::stod(partial["format"]["duration"].get<std::string>()), 4.9);
  auto complete = runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
  EXPECT_EQ(complete.output, "195\n") << complete.errorOutput;
}

TEST(ChapterTrackMuxerOnFiles, AForeignOrTruncatedFileIsLeftAsItWas) {
  vn::testing::ScratchDirectory directory("movie");
  const fs::path path = fs::path(directory.path()) / "movie.mov";
  {
    std::ofstream out(path, std::ios::binary);
    out << "not a movie at all";
  }
  auto logger = std::make_shared<RecordingLogger>();
  auto error = vn::testing::thrown<vn::ChapterTrackMuxerError>([&] {
    vn::testing::runTask(vn::ChapterTrackMuxer::addChapters({{vnp::cm::Time::make(0, 600), "A"}},
                                                            vnp::cm::Time::make(0, 600), vnp::cm::Time::make(60, 600),
                                                            path.string(), vnp::av::FileType::quickTimeMovie, logger));
  });
  EXPECT_TRUE(std::holds_alternative<vn::ChapterTrackMuxerError::CannotWriteVideo>(error.value()));
  EXPECT_TRUE(error.description().starts_with("Cannot write video: Optional(")) << error.description();
  EXPECT_EQ(fs::file_size(path), 18u);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

}  // namespace
