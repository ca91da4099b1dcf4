// Real encoder samples into real movie files; ffprobe and mediainfo judge what comes out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Writers/ChapterTrackMuxerError.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriter.h"
#include "VnSimulatorVideo/Writers/SimulatorVideoFileWriterError.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"
#include "tests/VnSimulatorVideo/FakeMovieFiles.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"

namespace {

namespace cv = vnp::cv;
namespace fs = std::filesystem;
using vn::testing::RecordingLogger;
using vn::testing::runCommand;

constexpr int kMovieWidth = 160;
constexpr int kMovieHeight = 96;

std::shared_ptr<cv::PixelBuffer> moviePicture(int index) {
  return vn::testing::movingGradient(kMovieWidth, kMovieHeight, index);
}

// Encodes `frames` frames into the writer; `between(i)` runs before frame i. The encoder stamps a
// frame with the time since its `timeAtFirstFrame`; moving that back by 1/30 s a frame gives
// at least 30 frames of media per second without waiting for them.
void record(const std::shared_ptr<vn::EncodedSampleConsumer>& writer, vn::VideoStreamCodec codec, int frames,
            const std::function<void(int)>& between = {}) {
  auto logger = std::make_shared<RecordingLogger>();
  vn::VideoStreamFormat format = vn::VideoStreamFormat::compressedVideo(codec, vn::VideoStreamTransport::annexB);
  vn::VideoToolboxEncoderSettings settings{format, vn::VideoStreamRateControl::quality(0.6), 4.0,
                                           vn::VideoStreamCadence::eager(30), vn::VideoEncodeSink::live};
  auto pusher = std::make_shared<vn::VideoToolboxFramePusher>(
      settings, std::nullopt,
      codec == vn::VideoStreamCodec::h264 ? vnp::cm::kVideoCodecType_H264 : vnp::cm::kVideoCodecType_HEVC, writer,
      logger, std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
  pusher->setup({kMovieWidth, kMovieHeight, cv::kPixelFormatType_32BGRA}, {});
  const double start = vn::seconds(vn::continuousClock()->now());
  for (int index = 0; index < frames; ++index) {
    if (between) between(index);
    pusher->writeEncodedFrame(moviePicture(index), static_cast<std::uint64_t>(index), start - index / 30.0,
                              index == 0 ? 0 : 1.0 / 30, false, vn::FrameReadVerdict::settled());
    pusher->completeFrames();
  }
  pusher->tearDown();
}

// Keeps the encoder's samples, to be handed to a writer one by one.
class SampleCollector final : public vn::EncodedSampleConsumer {
 public:
  bool consume(vnp::cm::SampleBuffer& sample, vn::ControlCoreLogger&) override {
    samples.push_back(std::make_shared<vnp::cm::SampleBuffer>(sample));
    return true;
  }
  std::vector<std::shared_ptr<vnp::cm::SampleBuffer>> samples;
};

// Records as record() does, but hands each sample to the writer only once it takes it: a live
// encoder outrunning the real-time writer on a busy machine costs frames, which the real-time
// writer's own test covers.
void recordAtTheWritersPace(const std::shared_ptr<vn::SimulatorVideoFileWriter>& writer, vn::VideoStreamCodec codec,
                            int frames, const std::function<void(int)>& between = {}) {
  auto collector = std::make_shared<SampleCollector>();
  record(collector, codec, frames);
  ASSERT_EQ(collector->samples.size(), static_cast<std::size_t>(frames));
  auto logger = std::make_shared<RecordingLogger>();
  for (int index = 0; index < frames; ++index) {
    if (between) between(index);
    ASSERT_TRUE(vn::testing::eventually([&] { return writer->consume(*collector->samples[index], *logger); }));
  }
}

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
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
  recordAtTheWritersPace(writer, c.codec, 60, [&](int index) {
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

// The chapter track as the file holds it, box by box.
TEST_P(MovieFileTests, TheChapterTrackIsAClassicTextTrackListedAsTheVideosChapters) {
  const MovieCase c = GetParam();
  const fs::path path = fs::path(directory_.path()) / c.name;
  auto logger = std::make_shared<RecordingLogger>();
  auto writer = std::make_shared<vn::SimulatorVideoFileWriter>(path.string(), c.fileType, true, logger);
  recordAtTheWritersPace(writer, c.codec, 60, [&](int index) {
    if (index == 0) writer->writeTimedMetadata("A", *logger);
    if (index == 30) writer->writeTimedMetadata("Zwei \u00fc", *logger);
  });
  vn::testing::runTask(writer->finish());
  const auto file = contents(path);
  using vn::testing::be16;
  using vn::testing::be32;
  using vn::testing::mp4Boxes;
  using vn::testing::mp4Child;

  // The rewritten moov comes last; the recorded one stepped aside as free space.
  const auto top = mp4Boxes(file);
  const auto topTypes = vn::testing::mp4Types(top);
  ASSERT_GE(topTypes.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(topTypes.end() - 3, topTypes.end()),
            (std::vector<std::string>{"free", "mdat", "moov"}));
  EXPECT_EQ(std::count(topTypes.begin(), topTypes.end(), "moov"), 1);
  const auto moov = top.back();

  std::map<std::string, vn::testing::Mp4Box> traks;  // by handler type
  for (const auto& trak : mp4Boxes(file, moov.body(), moov.end())) {
    if (trak.type != "trak") continue;
    auto mdia = mp4Child(file, trak, "mdia");
    auto hdlr = mdia ? mp4Child(file, *mdia, "hdlr") : std::nullopt;
    ASSERT_TRUE(hdlr);
    traks.emplace(std::string(file.begin() + hdlr->body() + 8, file.begin() + hdlr->body() + 12), trak);
  }
  ASSERT_EQ(traks.size(), 2u);
  const auto video = traks.at("vide");
  const auto text = traks.at("text");
  auto trackId = [&](const vn::testing::Mp4Box& trak) { return be32(file, mp4Child(file, trak, "tkhd")->body() + 12); };

  auto tref = mp4Child(file, video, "tref");
  ASSERT_TRUE(tref);
  auto chap = mp4Child(file, *tref, "chap");
  ASSERT_TRUE(chap);
  EXPECT_EQ(chap->size, 12u);
  EXPECT_EQ(be32(file, chap->body()), trackId(text));
  EXPECT_NE(trackId(text), trackId(video));

  auto mdia = *mp4Child(file, text, "mdia");
  auto mdhd = *mp4Child(file, mdia, "mdhd");
  EXPECT_EQ(file[mdhd.body()], 0);                   // version
  EXPECT_EQ(be32(file, mdhd.body() + 12), 600u);     // timescale
  EXPECT_EQ(be16(file, mdhd.body() + 20), 0x55C4u);  // "und"
  auto stbl = *mp4Child(file, *mp4Child(file, mdia, "minf"), "stbl");

  // One entry: the 59-byte classic text description, byte for byte.
  auto stsd = *mp4Child(file, stbl, "stsd");
  ASSERT_EQ(stsd.size, 8u + 8u + 59u);
  EXPECT_EQ(be32(file, stsd.body() + 4), 1u);
  const std::vector<std::uint8_t> description{
      0, 0, 0, 59, 't', 'e', 'x', 't', 0, 0, 0, 0, 0, 0,  0, 1,  // size, type, reserved, data reference 1
      0, 0, 0, 0,  0,   0,   0,   0,                             // display flags, justification
      0, 0, 0, 0,  0,   0,                                       // background colour
      0, 0, 0, 0,  0,   0,   0,   0,                             // default text box
      0, 0, 0, 0,  0,   0,   0,   0,   0, 0, 0, 0, 0, 12,        // style: start, height, ascent, font, face, size 12
      0, 0, 0, 0,  0,   0,                                       // style colour
      0};                                                        // empty font name
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + stsd.body() + 8, file.begin() + stsd.end()), description);

  // Two samples, one after the other, filling the media. Their times follow the encoder's clock,
  // so two equal durations share one entry; the entry rules are the unit tests' concern.
  auto stts = *mp4Child(file, stbl, "stts");
  std::vector<std::uint32_t> durations;
  for (std::uint32_t entry = 0; entry < be32(file, stts.body() + 4); ++entry) {
    const std::size_t at = stts.body() + 8 + 8 * entry;
    ASSERT_LE(at + 8, stts.end());
    ASSERT_LE(be32(file, at), 2u);
    durations.insert(durations.end(), be32(file, at), be32(file, at + 4));
  }
  ASSERT_EQ(durations.size(), 2u);
  EXPECT_EQ(durations[0] + durations[1], be32(file, mdhd.body() + 16));  // media duration
  EXPECT_GT(durations[0], 0u);
  EXPECT_GT(durations[1], 0u);

  // The samples: a 16-bit length, then the UTF-8 text, one chunk after the other.
  auto stsz = *mp4Child(file, stbl, "stsz");
  auto stco = *mp4Child(file, stbl, "stco");
  ASSERT_EQ(be32(file, stsz.body() + 8), 2u);
  ASSERT_EQ(be32(file, stco.body() + 4), 1u);
  std::size_t at = be32(file, stco.body() + 8);
  std::vector<std::vector<std::uint8_t>> samples;
  for (std::uint32_t i = 0; i < 2; ++i) {
    std::size_t size = be32(file, stsz.body() + 12 + 4 * i);
    ASSERT_LE(at + size, file.size());
    samples.emplace_back(file.begin() + at, file.begin() + at + size);
    at += size;
  }
  EXPECT_EQ(samples,
            (std::vector<std::vector<std::uint8_t>>{{0, 1, 'A'}, {0, 7, 'Z', 'w', 'e', 'i', ' ', 0xC3, 0xBC}}));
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
  recordAtTheWritersPace(writer, vn::VideoStreamCodec::h264, 195);
  // 6.5 s of media, of which the writer's queue may still hold about a second: the first fragment,
  // closed after 5 s, is in the file, so a copy taken before the end already plays.
  fs::copy_file(path, copy);
  vn::testing::runTask(writer->finish());
  auto partial = probe(copy, "-show_format");
  EXPECT_GT(std::stod(partial["format"]["duration"].get<std::string>()), 4.9);
  auto complete = runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
  EXPECT_EQ(complete.output, "195\n") << complete.errorOutput;
}

// The writer writes on a thread of its own behind a bounded queue, as a real-time input does:
// while that thread is held the input stops being ready and frames are dropped with their line;
// once it has caught up recording goes on, and the movie holds exactly the frames taken.
TEST(RealTimeMovieWriter, DropsFramesWhileItsQueueIsFullAndTakesThemOnceItHasCaughtUp) {
  auto collector = std::make_shared<SampleCollector>();
  record(collector, vn::VideoStreamCodec::h264, 80);
  const auto& samples = collector->samples;
  ASSERT_EQ(samples.size(), 80u);
  vn::testing::ScratchDirectory directory("movie");
  const fs::path path = fs::path(directory.path()) / "movie.mov";
  std::shared_ptr<vnp::av::AssetWriter> platformWriter;
  auto writer = std::make_shared<vn::SimulatorVideoFileWriter>(
      path.string(), vnp::av::FileType::quickTimeMovie, false, std::make_shared<RecordingLogger>(),
      [&](const std::string& file, vnp::av::FileType type, vnp::fnd::ErrorRef* error) {
        platformWriter = vnp::av::AssetWriter::create(file, type, error);
        return platformWriter;
      });
  auto loggerPointer = std::make_shared<RecordingLogger>();
  RecordingLogger& logger = *loggerPointer;
  ASSERT_TRUE(writer->consume(*samples[0], logger));
  platformWriter->setDrainingHeld(true);
  std::size_t next = 1;
  int taken = 1;
  while (next < samples.size() && writer->consume(*samples[next], logger)) {
    ++next;
    ++taken;
  }
  ASSERT_LT(next, samples.size()) << "the input stayed ready while nothing was written";
  EXPECT_EQ(logger.messages(),
            std::vector<std::string>{"AVAssetWriter input not ready for more media data, dropping frame"});
  EXPECT_FALSE(writer->consume(*samples[++next], logger)) << "still held";

  platformWriter->setDrainingHeld(false);
  for (++next; next < samples.size(); ++next) {
    ASSERT_TRUE(vn::testing::eventually([&] { return writer->consume(*samples[next], logger); }));
    ++taken;
  }
  vn::testing::runTask(writer->finish());
  auto packets = runCommand({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", path.string()});
  EXPECT_EQ(packets.output, std::to_string(taken) + "\n") << packets.errorOutput;
}

// A sample the writer refuses fails the recording for good: the refusal's line, silence after it,
// and finish() failing with the writer's error, so that a broken movie is never reported as written.
TEST(RealTimeMovieWriter, ARefusedSampleFailsTheRecordingAndItsFinish) {
  auto collector = std::make_shared<SampleCollector>();
  record(collector, vn::VideoStreamCodec::h264, 8);
  const auto& samples = collector->samples;
  ASSERT_EQ(samples.size(), 8u);
  struct Case {
    const char* name;
    std::shared_ptr<vnp::cm::SampleBuffer> refused;
    std::string error;
  };
  const Case cases[] = {
      {"an earlier time", samples[1], "The sample's presentation time does not increase."},
      {"another format", vn::testing::fakeSample(0, vn::testing::fakeVideoFormat()),
       "The sample's format differs from the input's source format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vn::testing::ScratchDirectory directory("movie");
    auto writer = std::make_shared<vn::SimulatorVideoFileWriter>(
        directory.path() + "/movie.mp4", vnp::av::FileType::mpeg4, true, std::make_shared<RecordingLogger>());
    auto logger = std::make_shared<RecordingLogger>();
    for (int index = 0; index < 4; ++index) EXPECT_TRUE(writer->consume(*samples[index], *logger));
    EXPECT_FALSE(writer->consume(*c.refused, *logger));
    EXPECT_FALSE(writer->consume(*samples[4], *logger));
    EXPECT_EQ(logger->messages(), std::vector<std::string>{"AVAssetWriter failed to append sample: " + c.error});
    auto error =
        vn::testing::thrown<vn::SimulatorVideoFileWriterError>([&] { vn::testing::runTask(writer->finish()); });
    EXPECT_EQ(error.description(), "AVAssetWriter failed to finish writing: " + c.error);
  }
}

// The chapter muxer polls a writer that has fallen behind: it waits while the writer catches up,
// and gives up only after ten seconds of its clock without progress, the recording left as it was.
TEST(ChapterTrackMuxerOnFiles, WaitsForAWriterThatFellBehindAndGivesUpOnOneThatStalls) {
  vn::testing::ScratchDirectory directory("movie");
  const fs::path path = fs::path(directory.path()) / "movie.mov";
  auto logger = std::make_shared<RecordingLogger>();
  auto recorder =
      std::make_shared<vn::SimulatorVideoFileWriter>(path.string(), vnp::av::FileType::quickTimeMovie, false, logger);
  recordAtTheWritersPace(recorder, vn::VideoStreamCodec::h264, 60);
  vn::testing::runTask(recorder->finish());
  const auto recorded = contents(path);

  // The writer holds what it is given until the test lets it drain.
  std::shared_ptr<vnp::av::AssetWriter> platformWriter;
  auto addingChapters = [&](std::shared_ptr<const vn::Clock> clock) {
    const vn::ChapterTrackMuxer::Platform platform{
        &vnp::av::AssetReader::create,
        [&](const std::string& file, vnp::av::FileType type, vnp::fnd::ErrorRef* error) {
          platformWriter = vnp::av::AssetWriter::create(file, type, error);
          if (platformWriter != nullptr) platformWriter->setDrainingHeld(true);
          return platformWriter;
        },
        std::move(clock),
    };
    return vn::ChapterTrackMuxer::addChapters({{vnp::cm::Time::make(0, 600), "A"}}, vnp::cm::Time::make(0, 600),
                                              vnp::cm::Time::make(1180, 600), path.string(),
                                              vnp::av::FileType::quickTimeMovie, logger, platform);
  };
  auto stalling = std::make_shared<vn::testing::ManualClock>();
  stalling->skipSleeps();
  auto addChapters = [&] { vn::testing::runTask(addingChapters(stalling)); };
  auto onlyTheRecording = [&] {
    return std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()) == 1;
  };

  auto error = vn::testing::thrown<vn::ChapterTrackMuxerError>(addChapters);
  EXPECT_EQ(error.description(), "Cannot write video: chapter mux stopped making progress: nil");
  EXPECT_EQ(stalling->sleepsTaken().size(), 10000u);
  EXPECT_EQ(contents(path), recorded);
  EXPECT_TRUE(onlyTheRecording());

  // Once the muxer waits for it, the writer drains; the muxer's pauses end a millisecond at a time.
  auto clock = std::make_shared<vn::testing::ManualClock>();
  auto adding = vn::spawn(vn::Strand(), addingChapters(clock));
  ASSERT_TRUE(clock->waitForSleepers(1));
  platformWriter->setDrainingHeld(false);
  while (!adding.isFinished()) {
    if (clock->waitForSleepers(1, std::chrono::milliseconds(10))) clock->advance(std::chrono::milliseconds(1));
  }
  vn::testing::runTask(adding.value());
  auto decode =
      runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames", "-select_streams", "v",
                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
  EXPECT_EQ(decode.output, "60\n") << decode.errorOutput;
  auto chapters = probe(path, "-show_chapters")["chapters"];
  ASSERT_EQ(chapters.size(), 1u) << chapters.dump();
  EXPECT_EQ(chapters[0]["tags"]["title"], "A");
  EXPECT_TRUE(onlyTheRecording());
}

TEST(ChapterTrackMuxerOnFiles, AForeignOrTruncatedFileIsLeftAsItWas) {
  vn::testing::ScratchDirectory directory("movie");
  const fs::path path = fs::path(directory.path()) / "movie.mov";
  auto logger = std::make_shared<RecordingLogger>();
  auto recorder =
      std::make_shared<vn::SimulatorVideoFileWriter>(path.string(), vnp::av::FileType::quickTimeMovie, false, logger);
  record(recorder, vn::VideoStreamCodec::h264, 60);
  vn::testing::runTask(recorder->finish());
  auto recorded = contents(path);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* readerError;
  };
  // A cut movie is refused, not read up to the cut as if that were its end.
  const Case cases[] = {
      {"foreign", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'}, "Cannot open the movie: "},
      {"cut in its last sample", std::vector<std::uint8_t>(recorded.begin(), recorded.end() - 40),
       "The movie is cut short inside its "},
      {"cut in half", std::vector<std::uint8_t>(recorded.begin(), recorded.begin() + recorded.size() / 2),
       "The movie is cut short inside its "},
  };
  for (const auto& [name, bytes, readerError] : cases) {
    SCOPED_TRACE(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto error = vn::testing::thrown<vn::ChapterTrackMuxerError>([&] {
      vn::testing::runTask(vn::ChapterTrackMuxer::addChapters(
          {{vnp::cm::Time::make(0, 600), "A"}}, vnp::cm::Time::make(0, 600), vnp::cm::Time::make(1180, 600),
          path.string(), vnp::av::FileType::quickTimeMovie, logger));
    });
    EXPECT_TRUE(std::holds_alternative<vn::ChapterTrackMuxerError::CannotWriteVideo>(error.value()));
    EXPECT_TRUE(error.description().starts_with(std::string("Cannot write video: Optional(") + readerError))
        << error.description();
    EXPECT_EQ(contents(path), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
  }
}

// The movie reader opens a regular file only: a FIFO would keep it waiting for ever.
TEST(MovieReaderOnFiles, RefusesWhatIsNoRegularFileWithoutWaiting) {
  vn::testing::ScratchDirectory directory("movie");
  const std::string fifo = directory.path() + "/movie.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, directory.path(), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    vnp::fnd::ErrorRef error;
    EXPECT_EQ(vnp::av::AssetReader::create(path, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "Cannot open the movie: not a regular file");
  }
}

}  // namespace
