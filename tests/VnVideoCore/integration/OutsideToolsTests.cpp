// Real H.264, HEVC and JPEG samples made by ffmpeg go through every writer; ffprobe, mkvinfo,
// jpeginfo and our own WebM reader read what comes out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "VnVideoCore/Writers/AnnexBFrameWriter.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "VnVideoCore/Writers/MJPEGFrameWriter.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "VnVideoCore/Writers/WebMFileWriter.h"
#include "tests/VnVideoCore/Fixtures.h"

namespace {

using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;
namespace fs = std::filesystem;

// At the 30 frames per second used by encode() and sampleOf(), 30 frames make one second, which
// the duration check in the WebM test relies on. That test also spells out 96 and 64 in the
// mkvinfo text it looks for, so a change of size must be made there too.
constexpr int kFrameCount = 30;
constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Result {
  // Exit code of the command, or -1 when it did not end by a normal exit, such as after a signal.
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void save(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One encoded access unit as the encoder hands it over: length-prefixed NAL units.
struct EncodedFrame {
  Bytes data;
  bool keyFrame;
};

struct EncodedStream {
  VideoStreamCodec codec;
  // Carries the parameter sets, which encode() keeps out of the frame data.
  std::shared_ptr<cm::FormatDescription> description;
  std::vector<EncodedFrame> frames;
};

class OutsideToolsTests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Both suites use this setup, so the directory is made again for the second suite after the
    // first has removed it.
    directory_ = fs::temp_directory_path() / ("video-tools-" + std::to_string(getpid()));
    fs::create_directories(directory_);
  }
  static void TearDownTestSuite() { fs::remove_all(directory_); }

  static Result run(const std::string& command) {
    const fs::path out = directory_ / "command.out";
    const fs::path err = directory_ / "command.err";
    // Standard input comes from /dev/null so that a tool cannot wait for or swallow terminal
    // input. Output and errors go to separate files because expectProbe() requires the error text
    // to be empty. Each call overwrites both files, so they are read back before returning.
    const int status = std::system((command + " >" + out.string() + " 2>" + err.string() + " </dev/null").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  // A 1-second test picture at 30 frames per second, a key frame every 10, no B-frames (the
  // hardware encoder makes none), split into samples the way the encoder delivers them.
  static EncodedStream encode(VideoStreamCodec codec) {
    const bool h264 = codec == VideoStreamCodec::h264;
    const fs::path file = directory_ / (h264 ? "source.h264" : "source.hevc");
    const std::string encoder = h264 ? "-c:v libx264 -bf 0 -g 10 -f h264"
                                     : "-c:v libx265 -x265-params bframes=0:keyint=10:min-keyint=10:log-level=none "
                                       "-f hevc";
    const auto result =
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
            ":rate=30 -frames:v " + std::to_string(kFrameCount) + " -pix_fmt yuv420p " + encoder + " " + file.string());
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string bytes = slurp(file);

    // NAL units between start codes.
    std::vector<Bytes> units;
    // The length 3 is given explicitly because a plain literal would end at its first zero byte.
    // Searching for the bare pattern is enough, since emulation prevention keeps 00 00 01 from
    // occurring inside a NAL unit.
    std::size_t at = bytes.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
      const std::size_t start = at + 3;
      std::size_t next = bytes.find(std::string("\0\0\1", 3), start);
      // With 00 00 00 01 the search hits the last three bytes, which leaves one zero at the end of
      // the unit before. Trimming zeros loses no data because a NAL unit never ends in a zero
      // byte.
      std::size_t end = next == std::string::npos ? bytes.size() : next;
      while (end > start && bytes[end - 1] == 0) --end;  // the 4-byte form's leading zero
      units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
      at = next;
    }

    EncodedStream stream{codec, nullptr, {}};
    std::vector<vnp::cf::Data> parameterSets;
    Bytes pending;
    for (const auto& unit : units) {
      // H.264 keeps the type in the low five bits of the first byte, HEVC in the six bits above
      // the lowest one. So 0x67 gives 7, an H.264 sequence parameter set, and 0x40 gives 32, an
      // HEVC video parameter set.
      const int type = h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
      const bool parameterSet = h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
      const bool picture = h264 ? (type >= 1 && type <= 5) : type <= 31;
      if (parameterSet) {
        // Sets found before the first picture go into the format description. Later ones are
        // dropped, so a writer can get parameter sets only from the description and not from the
        // sample data.
        if (stream.frames.empty()) parameterSets.push_back(unit);
        continue;
      }
      const auto length = static_cast<std::uint32_t>(unit.size());
      // The length goes in as four bytes, highest first: a unit of 300 bytes gets 00 00 01 2C.
      pending.insert(pending.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                     std::uint8_t(length)});
      pending.insert(pending.end(), unit.begin(), unit.end());
      // Units that are not pictures, such as SEI, wait in pending and end up in front of the next
      // picture. A picture unit closes the frame, which holds as long as the encoder emits one
      // slice per picture; more slices would push the count below past kFrameCount.
      if (picture) {
        // Type 5 is an H.264 IDR slice; 16 to 23 is the HEVC range for random access pictures.
        const bool key = h264 ? type == 5 : (type >= 16 && type <= 23);
        stream.frames.push_back({std::move(pending), key});
        // A moved-from vector has no guaranteed content, so it is cleared before the next frame is
        // collected.
        pending.clear();
      }
    }
    stream.description = cm::FormatDescription::makeVideo(h264 ? cm::kVideoCodecType_H264 : cm::kVideoCodecType_HEVC,
                                                          {kWidth, kHeight}, parameterSets);
    EXPECT_EQ(stream.frames.size(), static_cast<std::size_t>(kFrameCount));
    return stream;
  }

  // A fresh sample of frame i (writers may rewrite samples in place); odd frames in two ranges.
  static std::shared_ptr<cm::SampleBuffer> sampleOf(const EncodedStream& stream, int i) {
    const Bytes& data = stream.frames[static_cast<std::size_t>(i)].data;
    std::vector<Bytes> ranges = {data};
    if (i % 2 == 1) {
      // The cut ignores NAL unit boundaries: 101 bytes become 50 and 51. A writer that assumes one
      // contiguous block, or whole units in each range, fails on the odd frames.
      const auto half = static_cast<std::ptrdiff_t>(data.size() / 2);
      ranges = {Bytes(data.begin(), data.begin() + half), Bytes(data.begin() + half, data.end())};
    }
    // Times start at 5 seconds, not zero, so frame 15 is at 5.5. Without B-frames, decode order is
    // also display order, and the index alone gives the time.
    return sample({.ranges = ranges,
                   .description = stream.description,
                   .keyFrame = stream.frames[static_cast<std::size_t>(i)].keyFrame,
                   .seconds = 5 + i / 30.0});
  }

  // Callers pass the same object as writer and as chapters when the format can carry metadata.
  // Chapters go out just before frames 0 and 15, into the same consumer as the frames.
  static Bytes writeAll(EncodedFrameWriter& writer, const EncodedStream& stream,
                        VideoStreamTimedMetadataWriter* chapters = nullptr) {
    RecordingConsumer consumer;
    auto logger = std::make_shared<RecordingLogger>();
    for (int i = 0; i < kFrameCount; ++i) {
      if (chapters != nullptr && i % 15 == 0) chapters->writeTimedMetadata("Chapter " + std::to_string(i), consumer);
      writer.write(*sampleOf(stream, i), consumer, *logger);
    }
    return consumer.bytes();
  }

  // ffprobe reads every frame of the first video stream with errors made fatal.
  static void expectProbe(const fs::path& file, const std::string& format, const std::string& codec, int streams,
                          int frames = kFrameCount, int width = kWidth, int height = kHeight) {
    // An empty format lets ffprobe detect the container; a name forces that demuxer.
    const auto result = run("ffprobe -v error -err_detect explode " + (format.empty() ? "" : "-f " + format + " ") +
                            "-count_frames -show_entries format=nb_streams:stream=codec_type,codec_name,width,height,"
                            "nb_read_frames -of default=nw=1 " +
                            file.string());
    EXPECT_EQ(result.status, 0) << result.err;
    // ffprobe can report a decoding error and still exit with 0, so the error text has to be empty
    // as well.
    EXPECT_EQ(result.err, "") << file;
    const std::string& out = result.out;
    // The fields follow ffprobe's own print order, not the order requested above. Matching them as
    // one block ties codec and size to the same stream, and the closing newlines keep 30 from
    // matching 300.
    EXPECT_NE(out.find("codec_name=" + codec + "\ncodec_type=video\nwidth=" + std::to_string(width) +
                       "\nheight=" + std::to_string(height) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("nb_read_frames=" + std::to_string(frames) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("nb_streams=" + std::to_string(streams) + "\n"), std::string::npos) << out;
  }

  static fs::path directory_;
};

fs::path OutsideToolsTests::directory_;

class CompressedStreamTests : public OutsideToolsTests, public ::testing::WithParamInterface<VideoStreamCodec> {
 protected:
  // Encoded anew for each test, when the fixture object is built, by which time the suite setup
  // has made the directory.
  EncodedStream stream = encode(GetParam());
  // Serves as file extension, ffprobe demuxer name and expected codec name.
  std::string name = GetParam() == VideoStreamCodec::h264 ? "h264" : "hevc";
};

TEST_P(CompressedStreamTests, AnnexBIsARawElementaryStream) {
  AnnexBFrameWriter writer(GetParam());
  const fs::path file = directory_ / ("annexb." + name);
  save(file, writeAll(writer, stream));
  expectProbe(file, name, name, 1);
}

TEST_P(CompressedStreamTests, FragmentedMP4) {
  FMP4FrameWriter writer(GetParam());
  const fs::path file = directory_ / ("fragmented-" + name + ".mp4");
  save(file, writeAll(writer, stream, &writer));
  expectProbe(file, "", name, 1);
}

TEST_P(CompressedStreamTests, TransportStream) {
  MPEGTSFrameWriter writer(GetParam());
  const fs::path file = directory_ / ("stream-" + name + ".ts");
  save(file, writeAll(writer, stream, &writer));
  // The second stream is the timed metadata; the MP4 test makes the same chapter calls but expects
  // one stream.
  expectProbe(file, "mpegts", name, 2);
}

TEST_P(CompressedStreamTests, WebMFile) {
  const fs::path file = directory_ / ("recording-" + name + ".webm");
  WebMFileWriter writer(file);
  for (int i = 0; i < kFrameCount; ++i) EXPECT_TRUE(writer.write(*sampleOf(stream, i)));
  // Chapter times are on the samples' clock, so Middle falls on frame 15.
  writer.finish(
      {{"Start", cm::Time::makeWithSeconds(5.0, 1000000000)}, {"Middle", cm::Time::makeWithSeconds(5.5, 1000000000)}});
  expectProbe(file, "", name, 1);

  const auto chapters = run("ffprobe -v error -show_chapters -of default=nw=1 " + file.string());
  EXPECT_NE(chapters.out.find("TAG:title=Middle"), std::string::npos) << chapters.out;

  const auto info = run("mkvinfo --all " + file.string());
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  const std::string codecID = GetParam() == VideoStreamCodec::h264 ? "V_MPEG4/ISO/AVC" : "V_MPEGH/ISO/HEVC";
  for (const std::string& expected :
       std::vector<std::string>{"Document type: webm", "Codec ID: " + codecID, "Pixel width: 96", "Pixel height: 64",
                                "Cues", "Chapters", "Chapter string: Middle"}) {
    EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;
  }
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(info.out.find("rror"), std::string::npos) << info.out;

  const auto summary = WebMFileReader::read(file);
  // The last frame's own duration has to count: first to last timestamp is 29/30, about 0.967,
  // which is outside the tolerance.
  EXPECT_NEAR(summary.duration, 1.0, 0.002);
  const auto& key = *summary.firstKeyFrame;
  EXPECT_EQ(key.formatDescription()->dimensions(), (cm::VideoDimensions{kWidth, kHeight}));
  // The rebuilt key frame is the first frame's picture without its parameter sets.
  Bytes picture(key.dataBuffer()->dataLength());
  key.dataBuffer()->copyDataBytes(0, picture.size(), picture.data());
  // encode() may have put other units, such as SEI, ahead of the picture, so only the tail of the
  // original is compared.
  const Bytes& original = stream.frames[0].data;
  EXPECT_EQ(Bytes(original.end() - static_cast<std::ptrdiff_t>(picture.size()), original.end()), picture);

  // And the rebuilt sample is itself decodable.
  std::shared_ptr<cm::SampleBuffer> rebuilt = summary.firstKeyFrame;
  RecordingConsumer consumer;
  auto logger = std::make_shared<RecordingLogger>();
  // The writer sees nothing but the rebuilt sample, so the parameter sets needed for decoding must
  // have come back from the file.
  AnnexBFrameWriter(GetParam()).write(*rebuilt, consumer, *logger);
  const fs::path single = directory_ / ("poster." + name);
  save(single, consumer.bytes());
  expectProbe(single, name, name, 1, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedStreamTests,
                         ::testing::Values(VideoStreamCodec::h264, VideoStreamCodec::hevc),
                         [](const auto& info) { return info.param == VideoStreamCodec::h264 ? "H264" : "HEVC"; });

TEST_F(OutsideToolsTests, MJPEGAndMinicapCarryEveryJPEGIntact) {
  const auto made = run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 5 -q:v 5 -f image2 " +
                        (directory_ / "image%d.jpg").string());
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<Bytes> images;
  // ffmpeg numbers image files from 1.
  for (int i = 1; i <= 5; ++i) {
    const std::string text = slurp(directory_ / ("image" + std::to_string(i) + ".jpg"));
    images.emplace_back(text.begin(), text.end());
  }
  auto logger = std::make_shared<RecordingLogger>();
  RecordingConsumer mjpeg;
  RecordingConsumer minicap;
  MJPEGFrameWriter mjpegWriter;
  MinicapFrameWriter minicapWriter;
  for (const auto& image : images) {
    const auto half = static_cast<std::ptrdiff_t>(image.size() / 2);
    // Builds a new sample per call, so changes one writer makes in place cannot reach the other.
    auto jpeg = [&] {
      return sample({.ranges = {Bytes(image.begin(), image.begin() + half), Bytes(image.begin() + half, image.end())},
                     .description = jpegDescription(64, 48)});
    };
    mjpegWriter.write(*jpeg(), mjpeg, *logger);
    minicapWriter.write(*jpeg(), minicap, *logger);
  }
  const fs::path mjpegFile = directory_ / "stream.mjpeg";
  save(mjpegFile, mjpeg.bytes());
  expectProbe(mjpegFile, "mjpeg", "mjpeg", 1, 5, 64, 48);

  const Bytes stream = minicap.bytes();
  ASSERT_GE(stream.size(), 24u);
  EXPECT_EQ(stream[0], 1);
  // The second byte equals the offset at which the first frame starts.
  EXPECT_EQ(stream[1], 24);
  std::size_t at = 24;
  for (int i = 0; i < 5; ++i) {
    // Stops the test before the four length bytes are read past the end.
    ASSERT_LE(at + 4, stream.size());
    // The lowest byte comes first here, unlike the NAL prefixes: 2C 01 00 00 is 300. The top byte
    // is widened before the shift so that a value of 128 or more cannot reach the sign bit of an
    // int.
    const std::size_t length =
        stream[at] | (stream[at + 1] << 8) | (stream[at + 2] << 16) | (std::size_t{stream[at + 3]} << 24);
    const Bytes frame(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    const fs::path file = directory_ / ("frame" + std::to_string(i) + ".jpg");
    save(file, frame);
    const auto checked = run("jpeginfo -c " + file.string());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(" OK"), std::string::npos) << checked.out;
    EXPECT_EQ(frame, images[static_cast<std::size_t>(i)]);
    at += 4 + length;
  }
  // Five frames must use up the stream exactly, with no bytes left over.
  EXPECT_EQ(at, stream.size());
}

}  // namespace
