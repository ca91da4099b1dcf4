/*
 * Tests WebM recording from single EBML elements up to whole files. The writer tests feed samples
 * to a file writer in a directory of their own, read the file back and take it apart with a small
 * walker independent of the reader under test. The reader tests go the other way, with files built
 * by hand for layouts the writer does not make. Clusters stay in memory until a later frame or
 * `finish` writes them out, so the order of writes decides what is on disk. Tests of memory and
 * waiting run in a child process with limits.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "VnVideoCore/Writers/WebMFileWriter.h"
#include "VnVideoCore/Writers/WebMFileWriterError.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/Sanitized.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;
namespace fs = std::filesystem;

// A plain EBML walk over known sizes, enough to check the layout the writer promises.
struct Node {
  // Kept with its length marker bits, so it compares directly with the ID constants.
  std::uint32_t id;
  std::size_t start;         // of the ID
  std::size_t contentStart;  // after the size
  // One past the content. For an element of unknown size this is the end of the range that was
  // walked.
  std::size_t end;
};

// Lists the elements side by side in [start, end) without going into them. The bytes have to be
// well-formed EBML.
std::vector<Node> walk(const Bytes& b, std::size_t start, std::size_t end) {
  std::vector<Node> out;
  while (start < end) {
    // The count of leading zero bits plus one is the length of the ID: 0x1A has three, so the ID
    // takes 4 bytes.
    const std::size_t idLength = std::countl_zero(b[start]) + 1;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < idLength; ++i) id = (id << 8) | b[start + i];
    const std::size_t sizeAt = start + idLength;
    const std::size_t n = std::countl_zero(b[sizeAt]) + 1;
    // Masks the marker off the first size byte: 0x82 gives n = 1 and a size of 2. With n = 8 the
    // mask is 0 and the first byte adds nothing.
    std::uint64_t size = b[sizeAt] & (0xFF >> n);
    for (std::size_t i = 1; i < n; ++i) size = (size << 8) | b[sizeAt + i];
    const std::size_t contentStart = sizeAt + n;
    // A size with all value bits set, 2^(7n) - 1, means unknown, and the element then runs to the
    // end of its parent.
    const std::size_t contentEnd = size == (std::uint64_t{1} << (7 * n)) - 1 ? end : contentStart + size;
    out.push_back({id, start, contentStart, contentEnd});
    start = contentEnd;
  }
  return out;
}

std::vector<Node> children(const Bytes& b, const Node& node) { return walk(b, node.contentStart, node.end); }

// Gives the first match and throws when there is none, so a missing element fails the test with
// its ID. The reference points into `nodes`: with a temporary vector it is valid only within the
// same full expression, and so must be used or copied there.
const Node& only(const std::vector<Node>& nodes, std::uint32_t id) {
  auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
  if (it == nodes.end()) throw std::runtime_error("no element " + std::to_string(id));
  return *it;
}

std::vector<Node> all(const std::vector<Node>& nodes, std::uint32_t id) {
  std::vector<Node> out;
  for (const auto& n : nodes) {
    if (n.id == id) out.push_back(n);
  }
  return out;
}

// Reads big-endian, and empty content gives 0. It also serves to fetch the 8 bytes of a float as
// raw bits.
std::uint64_t uintOf(const Bytes& b, const Node& n) {
  std::uint64_t v = 0;
  for (std::size_t i = n.contentStart; i < n.end; ++i) v = (v << 8) | b[i];
  return v;
}

Bytes contentOf(const Bytes& b, const Node& n) { return Bytes(b.begin() + n.contentStart, b.begin() + n.end); }

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the 4-byte big-endian length before each unit, the form in which samples and blocks carry
// their NAL units here.
Bytes lengthPrefixed(const std::vector<Bytes>& units) {
  Bytes out;
  for (const auto& unit : units) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// What one EBML call writes.
template <typename Write>
Bytes written(Write write) {
  vnbase::ByteWriter out;
  write(out);
  return out.take();
}

TEST(EBMLTests, IDsAndSizes) {
  EXPECT_EQ(written([](auto& out) { EBML::id(out, 0xEC); }), (Bytes{0xEC}));
  EXPECT_EQ(written([](auto& out) { EBML::id(out, 0x4286); }), (Bytes{0x42, 0x86}));
  EXPECT_EQ(written([](auto& out) { EBML::id(out, 0x2AD7B1); }), (Bytes{0x2A, 0xD7, 0xB1}));
  EXPECT_EQ(written([](auto& out) { EBML::id(out, 0x1A45DFA3); }), (Bytes{0x1A, 0x45, 0xDF, 0xA3}));
  // A length of 0 writes nothing. With 8 the value is padded out to the full width, marker first.
  EXPECT_EQ(written([](auto& out) { EBML::size(out, 5, 0); }), Bytes{});
  EXPECT_EQ(written([](auto& out) { EBML::size(out, 126, 1); }), (Bytes{0xFE}));
  EXPECT_EQ(written([](auto& out) { EBML::size(out, 5, 8); }), (Bytes{0x01, 0, 0, 0, 0, 0, 0, 5}));
  // n bytes hold 7n value bits, but the pattern with all of them set is taken for the unknown
  // size. One byte therefore ends at 126, and 127 already needs two; likewise 16383 = 2^14 - 1
  // needs three.
  for (const auto& [value, length] : std::vector<std::pair<std::uint64_t, int>>{{0, 1},
                                                                                {126, 1},
                                                                                {127, 2},
                                                                                {16382, 2},
                                                                                {16383, 3},
                                                                                {2097150, 3},
                                                                                {2097151, 4},
                                                                                {268435455, 5},
                                                                                {34359738367ULL, 6},
                                                                                {4398046511103ULL, 7},
                                                                                {562949953421311ULL, 8}}) {
    EXPECT_EQ(EBML::sizeLength(value), length) << value;
  }
  // Zero still takes one content byte. Other values take as few as they need: 1,000,000 is
  // 0x0F4240, three bytes.
  EXPECT_EQ(written([](auto& out) { EBML::unsignedInteger(out, 0xD7, 0); }), (Bytes{0xD7, 0x81, 0x00}));
  EXPECT_EQ(written([](auto& out) { EBML::unsignedInteger(out, 0x2AD7B1, 1000000); }),
            (Bytes{0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40}));
  EXPECT_EQ(written([](auto& out) { EBML::float64(out, 0x4489, 1.0); }),
            (Bytes{0x44, 0x89, 0x88, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // A master's size goes in front of its children, as long as the size needs.
  EXPECT_EQ(written([](auto& out) {
              // The child has 1 + 2 + 130 = 133 bytes. As 133 is above 126, the master's own size
              // takes two bytes as well.
              const auto start = EBML::beginMaster(out, 0x80);
              EBML::binary(out, 0x85, Bytes(130, 7));
              EBML::endMaster(out, start);
            }).size(),
            1 + 2 + (1 + 2 + 130));
}

struct WebMTests : ::testing::Test {
  fs::path directory;
  fs::path path;
  std::shared_ptr<cm::FormatDescription> h264 =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {64, 48}, {kH264SPS, kH264PPS});
  std::shared_ptr<cm::FormatDescription> hevc =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_HEVC, {64, 48}, {kHEVCVPS, kHEVCSPS, kHEVCPPS});

  void SetUp() override {
    // Process ID and test name go into the directory name, so tests running at the same time do
    // not share a file.
    directory = fs::temp_directory_path() / ("webm-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(directory);
    path = directory / "recording.webm";
  }
  void TearDown() override { fs::remove_all(directory); }

  // Times in milliseconds on a 1 kHz clock, so that they land exactly.
  std::shared_ptr<cm::SampleBuffer> frame(double milliseconds, bool keyFrame, Bytes picture = {0x65, 0x88},
                                          std::shared_ptr<cm::FormatDescription> description = nullptr) {
    return sample({.ranges = {lengthPrefixed({picture})},
                   .description = description ? description : h264,
                   .keyFrame = keyFrame,
                   .seconds = milliseconds / 1000,
                   .timescale = 1000});
  }
};

TEST_F(WebMTests, NothingBeforeTheFirstKeyFrame) {
  WebMFileWriter writer(path);
  // A non-key frame before the first key frame is turned down with false, not with an error, and
  // no file is created. Finishing with a chapter does not create one either.
  EXPECT_FALSE(writer.write(*frame(0, false)));
  EXPECT_FALSE(fs::exists(path));
  writer.finish({{"never", cm::Time::make(0, 1000)}});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(writer.startPresentationTime());
}

TEST_F(WebMTests, FileLayoutAfterFinish) {
  WebMFileWriter writer(path);
  // The first key frame at 1000 ms is the zero point, so times in the file are 1000 lower. The key
  // frame at 1080 starts the second cluster.
  EXPECT_TRUE(writer.write(*frame(1000, true)));
  EXPECT_TRUE(writer.write(*frame(1040, false)));
  EXPECT_TRUE(writer.write(*frame(1080, true)));
  EXPECT_TRUE(writer.write(*frame(31082, false)));  // 30,002 ms after its cluster: a cluster of its own
  writer.finish({{"Second", cm::Time::make(1050, 1000)}, {"First", cm::Time::make(0, 1000)}});
  // A finished writer takes no more frames.
  EXPECT_THROW(writer.write(*frame(40000, true)), WebMFileWriterError);

  const Bytes file = readFile(path);
  const auto top = walk(file, 0, file.size());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, WebM::kEBMLHeaderID);
  EXPECT_EQ(contentOf(file, only(children(file, top[0]), 0x4282)), (Bytes{'w', 'e', 'b', 'm'}));
  const Node& segment = top[1];
  ASSERT_EQ(segment.id, WebM::kSegmentID);
  // Four bytes of ID and eight of size.
  EXPECT_EQ(segment.contentStart - segment.start, 12u);  // 8-byte size
  EXPECT_EQ(segment.end, file.size());

  const auto parts = children(file, segment);
  std::vector<std::uint32_t> ids;
  for (const auto& n : parts) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{WebM::kSeekHeadID, WebM::kVoidID, WebM::kInfoID, WebM::kTracksID,
                                             WebM::kClusterID, WebM::kClusterID, WebM::kClusterID, WebM::kCuesID,
                                             WebM::kChaptersID}));
  EXPECT_EQ(parts[1].end - segment.contentStart, 128u);  // seek head and Void fill the reservation
  // Positions in the seek head and the cues count from the start of the segment's content, not
  // from the start of the file.
  auto position = [&](const Node& n) { return n.start - segment.contentStart; };

  std::vector<std::pair<std::uint64_t, std::uint64_t>> seeks;
  // Each entry pairs the ID of an element with its position, and the order is that of the file.
  for (const auto& seek : children(file, parts[0])) {
    const auto fields = children(file, seek);
    seeks.push_back({uintOf(file, only(fields, 0x53AB)), uintOf(file, only(fields, 0x53AC))});
  }
  EXPECT_EQ(seeks, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{WebM::kInfoID, position(parts[2])},
                                                                         {WebM::kTracksID, position(parts[3])},
                                                                         {WebM::kCuesID, position(parts[7])},
                                                                         {WebM::kChaptersID, position(parts[8])}}));

  const auto info = children(file, parts[2]);
  const Node& duration = only(info, WebM::kDurationID);
  // Two bytes of ID, one of size and an 8-byte float. The duration is the last element in Info.
  EXPECT_EQ(duration.end - duration.start, 11u);
  EXPECT_EQ(duration.end, parts[2].end);
  // 31,082 - 1,000 plus the last gap of 30,002 ms.
  EXPECT_EQ(std::bit_cast<double>(uintOf(file, duration)), 60084.0);

  const auto entry = children(file, only(children(file, parts[3]), WebM::kTrackEntryID));
  EXPECT_EQ(contentOf(file, only(entry, WebM::kCodecIDID)), Bytes(WebM::kH264CodecID, WebM::kH264CodecID + 15));
  EXPECT_EQ(contentOf(file, only(entry, 0x63A2)).at(0), 0x01);  // avcC built from the parameter sets
  const auto video = children(file, only(entry, 0xE0));
  EXPECT_EQ(uintOf(file, only(video, 0xB0)), 64u);
  EXPECT_EQ(uintOf(file, only(video, 0xBA)), 48u);

  // Clusters: [key 0, non-key +40], [key 80], [non-key 30082].
  std::vector<std::uint64_t> clusterTimes;
  std::vector<std::vector<std::pair<int, int>>> blocks;  // relative time, flags
  for (int i = 4; i <= 6; ++i) {
    const auto content = children(file, parts[i]);
    clusterTimes.push_back(uintOf(file, only(content, WebM::kTimecodeID)));
    blocks.emplace_back();
    for (const auto& block : all(content, WebM::kSimpleBlockID)) {
      // Track number 1, coded like an EBML size with its marker bit.
      EXPECT_EQ(file[block.contentStart], 0x81);
      blocks.back().push_back(
          {static_cast<std::int16_t>((file[block.contentStart + 1] << 8) | file[block.contentStart + 2]),
           file[block.contentStart + 3]});
    }
  }
  // 31082 - 1000 = 30082 is 30,002 ms after the cluster at 80, so the last frame gets a cluster of
  // its own though it is no key frame. Flag 0x80 marks the key frames.
  EXPECT_EQ(clusterTimes, (std::vector<std::uint64_t>{0, 80, 30082}));
  EXPECT_EQ(blocks, (std::vector<std::vector<std::pair<int, int>>>{{{0, 0x80}, {40, 0}}, {{0, 0x80}}, {{0, 0}}}));
  const auto firstBlock = all(children(file, parts[4]), WebM::kSimpleBlockID)[0];
  // Four bytes of track, time and flags come before the frame. A key frame's block carries the
  // parameter sets in front of the picture, and the next block holds the picture only.
  EXPECT_EQ(Bytes(file.begin() + firstBlock.contentStart + 4, file.begin() + firstBlock.end),
            lengthPrefixed({kH264SPS, kH264PPS, {0x65, 0x88}}));
  const auto secondBlock = all(children(file, parts[4]), WebM::kSimpleBlockID)[1];
  EXPECT_EQ(Bytes(file.begin() + secondBlock.contentStart + 4, file.begin() + secondBlock.end),
            lengthPrefixed({{0x65, 0x88}}));

  // Cues only for clusters that start with a key frame.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cues;
  for (const auto& point : children(file, parts[7])) {
    const auto fields = children(file, point);
    const auto positions = children(file, only(fields, 0xB7));
    EXPECT_EQ(uintOf(file, only(positions, 0xF7)), 1u);
    cues.push_back({uintOf(file, only(fields, 0xB3)), uintOf(file, only(positions, 0xF1))});
  }
  EXPECT_EQ(cues,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, position(parts[4])}, {80, position(parts[5])}}));

  // Chapters keep their order; a start before the recording clamps to 0; each ends at the next.
  const auto atoms = children(file, only(children(file, parts[8]), 0x45B9));
  ASSERT_EQ(atoms.size(), 2u);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>> chapters;
  for (const auto& atom : atoms) {
    const auto fields = children(file, atom);
    const auto display = children(file, only(fields, 0x80));
    const Bytes title = contentOf(file, only(display, 0x85));
    EXPECT_EQ(contentOf(file, only(display, 0x437C)), (Bytes{'e', 'n', 'g'}));
    chapters.push_back({uintOf(file, only(fields, 0x73C4)), uintOf(file, only(fields, 0x91)),
                        uintOf(file, only(fields, 0x92)), std::string(title.begin(), title.end())});
  }
  // Times are in nanoseconds: 1050 - 1000 = 50 ms gives 50,000,000. The chapter that follows
  // starts at 0, before this one, so the end is held at its own start. The last chapter ends with
  // the recording, at 60,084 ms.
  EXPECT_EQ(chapters[0], std::make_tuple(1u, 50000000u, 50000000u, std::string("Second")));
  EXPECT_EQ(chapters[1], std::make_tuple(2u, 0u, 60084000000u, std::string("First")));

  const auto summary = WebMFileReader::read(path);
  EXPECT_DOUBLE_EQ(summary.duration, 60.084);
}

TEST_F(WebMTests, WithoutChaptersOrCuesTheSeekHeadShrinks) {
  WebMFileWriter writer(path);
  writer.write(*frame(0, true));
  writer.finish();
  const Bytes file = readFile(path);
  const auto segment = walk(file, 0, file.size())[1];
  const auto parts = children(file, segment);
  // One entry fewer than with chapters. The Void takes up the freed bytes, so Info still starts
  // 128 bytes into the segment.
  EXPECT_EQ(children(file, parts[0]).size(), 3u);  // Info, Tracks, Cues
  EXPECT_EQ(parts[1].end - segment.contentStart, 128u);
}

TEST_F(WebMTests, HEVCKeyFramesCarryEveryParameterSet) {
  WebMFileWriter writer(path);
  writer.write(*frame(0, true, {0x26, 0x01, 0xAA}, hevc));
  writer.write(*frame(33, false, {0x02, 0x01, 0xBB}, hevc));
  writer.write(*frame(66, true, {0x26, 0x01, 0xCC}, hevc));
  writer.finish();
  const Bytes file = readFile(path);
  const auto parts = children(file, walk(file, 0, file.size())[1]);
  const auto entry = children(file, only(children(file, parts[3]), WebM::kTrackEntryID));
  EXPECT_EQ(contentOf(file, only(entry, WebM::kCodecIDID)), Bytes(WebM::kHEVCCodecID, WebM::kHEVCCodecID + 16));
  // The key frame at 66 ms opens the second cluster, which comes at index 5 after the seek head,
  // Void, Info, Tracks and the first cluster.
  const auto second = all(children(file, parts[5]), WebM::kSimpleBlockID).at(0);
  EXPECT_EQ(Bytes(file.begin() + second.contentStart + 4, file.begin() + second.end),
            lengthPrefixed({kHEVCVPS, kHEVCSPS, kHEVCPPS, {0x26, 0x01, 0xCC}}));

  const auto summary = WebMFileReader::read(path);
  const auto& key = *summary.firstKeyFrame;
  EXPECT_EQ(key.formatDescription()->mediaSubType(), cm::kVideoCodecType_HEVC);
  EXPECT_EQ(key.formatDescription()->dimensions(), (cm::VideoDimensions{64, 48}));
  Bytes picture(key.dataBuffer()->dataLength());
  key.dataBuffer()->copyDataBytes(0, picture.size(), picture.data());
  // The reader takes the parameter sets out of the block and into the format description, so the
  // picture comes back as it was first handed in.
  EXPECT_EQ(picture, lengthPrefixed({{0x26, 0x01, 0xAA}}));
  EXPECT_DOUBLE_EQ(summary.duration, 0.099);  // 66 ms plus the last gap of 33 ms
}

TEST_F(WebMTests, UnfinishedFileReadsWithItsLargestBlockTime) {
  {
    WebMFileWriter writer(path);
    writer.write(*frame(500, true));
    writer.write(*frame(540, false));
    writer.write(*frame(580, true));  // flushes the first cluster; the second stays pending
  }
  const auto summary = WebMFileReader::read(path);
  // Without `finish` there is no duration in the file, so the reader takes the largest block time
  // it finds: 540 - 500 = 40 ms. The pending frame at 580 is not on disk, and no last gap is
  // added.
  EXPECT_DOUBLE_EQ(summary.duration, 0.04);
  EXPECT_EQ(summary.firstKeyFrame->formatDescription()->dimensions(), (cm::VideoDimensions{64, 48}));
}

TEST_F(WebMTests, BlockTimeBeforeItsClusterIsClamped) {
  WebMFileWriter writer(path);
  writer.write(*frame(0, true));
  writer.write(*frame(35000, true));
  // The offset would be 1000 - 35000 = -34000, which does not fit into a signed 16-bit field, so
  // it is held at -32768, the bytes 0x80 0x00.
  writer.write(*frame(1000, false));  // a clock that jumped back keeps the cluster
  writer.finish();
  const Bytes file = readFile(path);
  const auto cluster = all(children(file, walk(file, 0, file.size())[1]), WebM::kClusterID).at(1);
  EXPECT_EQ(uintOf(file, only(children(file, cluster), WebM::kTimecodeID)), 35000u);
  const auto blocks = all(children(file, cluster), WebM::kSimpleBlockID);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(file[blocks[1].contentStart + 1], 0x80);  // -32768
  EXPECT_EQ(file[blocks[1].contentStart + 2], 0x00);
}

TEST_F(WebMTests, WriterErrors) {
  WebMFileWriter jpeg(path);
  auto jpegFrame = sample({.ranges = {{1}}, .description = jpegDescription(4, 4)});
  {
    auto error = thrown<WebMFileWriterError>([&] { jpeg.write(*jpegFrame); });
    EXPECT_EQ(error.description(),
              "WebM recording supports H.264 and HEVC, not codec " + std::to_string(cm::kVideoCodecType_JPEG));
  }
  WebMFileWriter bare(path);
  {
    // Both unusable frames are refused before the file is created, as the check after them shows.
    auto error = thrown<WebMFileWriterError>([&] { bare.write(*sample({.ranges = {lengthPrefixed({{0x65}})}})); });
    EXPECT_TRUE(std::holds_alternative<WebMFileWriterError::MissingFormatDescription>(error.value()));
  }
  EXPECT_FALSE(fs::exists(path));
  // The parent directory does not exist. The writer does not create it, and the error appears with
  // the first key frame, not in the constructor.
  WebMFileWriter nowhere(directory / "missing" / "x.webm");
  {
    auto error = thrown<WebMFileWriterError>([&] { nowhere.write(*frame(0, true)); });
    EXPECT_EQ(std::get<WebMFileWriterError::FailedToWrite>(error.value()).errorNumber, ENOENT);
    EXPECT_EQ(error.description(), "Failed to write the WebM file: Could not create the file " +
                                       (directory / "missing" / "x.webm").string() + ": No such file or directory");
  }
}

TEST_F(WebMTests, LostClusterIsReportedAndLeavesTheFileTrue) {
  WebMFileWriter writer(path);
  writer.write(*frame(0, true, Bytes(200, 0x65)));
  // The first frame is still pending in its cluster at this point, so the file holds nothing but
  // the header.
  const auto headerSize = fs::file_size(path);

  struct rlimit original {};
  getrlimit(RLIMIT_FSIZE, &original);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = original;
  small.rlim_cur = headerSize + 100;  // part of the first cluster fits
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // This frame joins the pending cluster, whose two pictures of 200 bytes do not fit into the 100
  // bytes left. The key frame at 80 then forces the cluster out and gets the error.
  writer.write(*frame(40, false, Bytes(200, 0x41)));
  EXPECT_THROW(writer.write(*frame(80, true, Bytes(200, 0x65))), WebMFileWriterError);
  // Lifted at once, so that the later writes of this recording and other tests in the process can
  // succeed.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
  EXPECT_EQ(fs::file_size(path), headerSize);  // the partial cluster was cut off

  // The writer goes on after the loss. A key frame starts the next cluster, and the frame at 80,
  // whose write threw, is not in the file.
  writer.write(*frame(120, true, Bytes(10, 0x65)));
  writer.write(*frame(160, false, Bytes(10, 0x41)));
  {
    // The file is completed, yet `finish` reports the earlier loss with the action and error
    // number of the failed write, so that a caller learns that frames are gone.
    auto error = thrown<WebMFileWriterError>([&] { writer.finish(); });
    const auto& lost = std::get<WebMFileWriterError::FailedToWrite>(error.value());
    EXPECT_EQ(lost.action, "write to");
    EXPECT_EQ(lost.errorNumber, EFBIG);
  }

  const Bytes file = readFile(path);
  const auto segment = walk(file, 0, file.size())[1];
  EXPECT_EQ(segment.end, file.size());
  const auto parts = children(file, segment);
  const auto clusters = all(parts, WebM::kClusterID);
  ASSERT_EQ(clusters.size(), 1u);
  const auto points = children(file, only(parts, WebM::kCuesID));
  ASSERT_EQ(points.size(), 1u);
  // The cue has to point at the cluster that survived. A cue for the lost one, or a position that
  // still counted its bytes, would fail here.
  EXPECT_EQ(uintOf(file, only(children(file, only(children(file, points[0]), 0xB7)), 0xF1)),
            clusters[0].start - segment.contentStart);
  const auto summary = WebMFileReader::read(path);
  Bytes picture(summary.firstKeyFrame->dataBuffer()->dataLength());
  summary.firstKeyFrame->dataBuffer()->copyDataBytes(0, picture.size(), picture.data());
  EXPECT_EQ(picture, lengthPrefixed({Bytes(10, 0x65)}));
}

// A file of our own layout built by hand, for what the writer never produces; the cluster's time is
// 100 unless its bytes are given. `filler` goes first in the segment and first in the cluster.
Bytes handMadeFile(const std::string& codecID, const std::vector<Bytes>& blocks, const Bytes& clusterTime = {},
                   const Bytes& filler = {}) {
  // Masters are closed innermost first, since an outer size has to count the finished sizes within
  // it.
  vnbase::ByteWriter out;
  out.append(WebM::ebmlHeader());
  const auto segment = EBML::beginMaster(out, WebM::kSegmentID);
  out.append(filler);
  const auto tracks = EBML::beginMaster(out, WebM::kTracksID);
  const auto entry = EBML::beginMaster(out, WebM::kTrackEntryID);
  EBML::unsignedInteger(out, WebM::kTrackNumberID, 1);
  EBML::string(out, WebM::kCodecIDID, codecID);
  EBML::endMaster(out, entry);
  EBML::endMaster(out, tracks);
  const auto cluster = EBML::beginMaster(out, WebM::kClusterID);
  if (clusterTime.empty()) {
    EBML::unsignedInteger(out, WebM::kTimecodeID, 100);
  } else {
    // Written as plain bytes, so a test can give the time a width that `unsignedInteger` would not
    // choose.
    EBML::binary(out, WebM::kTimecodeID, clusterTime);
  }
  out.append(filler);
  for (const auto& block : blocks) EBML::binary(out, WebM::kSimpleBlockID, block);
  EBML::endMaster(out, cluster);
  EBML::endMaster(out, segment);
  return out.take();
}

// `track` goes out as it is, so callers pass it with the marker bit set: 0x81 for track 1. The
// time is the big-endian offset from the cluster's time.
Bytes block(std::uint8_t track, std::int16_t time, std::uint8_t flags, const Bytes& frame) {
  Bytes out = {track, static_cast<std::uint8_t>(time >> 8), static_cast<std::uint8_t>(time), flags};
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TEST(WebMReaderTests, FirstKeyFrameOfTheTrackAfterEarlierFrames) {
  const Bytes key = lengthPrefixed({kH264SPS, kH264PPS, {0x65, 0x01}});
  // The key frame at 5 belongs to track 2 and is passed over, and the first block of track 1 is no
  // key frame, so the block at 20 is the one returned.
  const Bytes file = handMadeFile(
      WebM::kH264CodecID, {block(0x81, 0, 0x00, lengthPrefixed({{0x41}})), block(0x82, 5, 0x80, key),  // another track
                           block(0x81, 20, 0x80, key), block(0x81, 60, 0x00, {})});
  const auto summary = WebMFileReader::read(file);
  // The cluster's 100 ms plus the largest offset, 60, give 0.16 s. The block there has no frame
  // data, but its time still counts.
  EXPECT_DOUBLE_EQ(summary.duration, 0.16);
  Bytes picture(summary.firstKeyFrame->dataBuffer()->dataLength());
  summary.firstKeyFrame->dataBuffer()->copyDataBytes(0, picture.size(), picture.data());
  EXPECT_EQ(picture, lengthPrefixed({{0x65, 0x01}}));
  EXPECT_TRUE(summary.firstKeyFrame->dataIsReady());
}

TEST(WebMReaderTests, Refusals) {
  const Bytes key = lengthPrefixed({kH264SPS, kH264PPS, {0x65}});
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  // Each message names the cause and, for broken elements, the offset. In "bad id" the empty
  // header takes 5 bytes, and 0x05 at offset 5 has five leading zeros, more than an ID of up to 4
  // bytes allows. In "bad size" the 0x00 at offset 4 has no marker bit. The laced block is refused
  // although it lies on another track and a usable key frame comes first.
  const std::vector<Case> cases = {
      {"laced", handMadeFile(WebM::kH264CodecID, {block(0x81, 0, 0x80, key), block(0x83, 0, 0x02, {})}),
       "Not a readable WebM file: a laced block, which an zeb recording never writes"},
      {"codec", handMadeFile("V_VP9", {block(0x81, 0, 0x80, key)}), "The WebM file's codec V_VP9 is not H.264 or HEVC"},
      {"no key frame", handMadeFile(WebM::kH264CodecID, {block(0x81, 0, 0x00, key)}), "The WebM file has no keyframe"},
      {"overrun", handMadeFile(WebM::kH264CodecID, {block(0x81, 0, 0x80, {0, 0, 0, 9, 0x65})}),
       "Not a readable WebM file: a NAL unit overruns its block"},
      {"no picture", handMadeFile(WebM::kH264CodecID, {block(0x81, 0, 0x80, lengthPrefixed({kH264SPS, kH264PPS}))}),
       "Not a readable WebM file: the first keyframe carries no parameter sets or no picture"},
      {"not webm", Bytes{0x42, 0x86, 0x81, 0x01}, "Not a readable WebM file: no EBML header and segment"},
      {"bad id", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x80, 0x05}, "Not a readable WebM file: an element ID at 5"},
      {"bad size", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x00}, "Not a readable WebM file: an element size at 4"},
      // An unsigned integer holds at most 8 bytes; a longer one was read as its last 8.
      {"nine-byte time", handMadeFile(WebM::kH264CodecID, {block(0x81, 0, 0x80, key)}, Bytes(9, 0x01)),
       "Not a readable WebM file: an unsigned integer of 9 bytes"},
  };
  for (const auto& c : cases) {
    {
      auto error = thrown<WebMFileReaderError>([&] { WebMFileReader::read(c.file); });
      EXPECT_EQ(error.description(), c.message) << c.name;
    }
  }
  // A file that cannot be opened raises the general file error, not the reader's error for bad
  // content.
  EXPECT_THROW(WebMFileReader::read(fs::path("/nonexistent/recording.webm")), vnp::fnd::Error);
}

// Elements the reader has no use for are passed over where they lie: millions of two-byte Void
// elements, in the segment and in a cluster, read under a cap well below a record apiece.
TEST(WebMReaderTests, PassedOverElementsHoldNoMemory) {
  Bytes filler;
  // Four Mi elements of 2 bytes are 8 MiB. The filler goes in twice, so the file has about 16 MiB
  // and 8 Mi Voids, and the 48 MiB cap would leave 6 bytes for each of them.
  for (std::size_t i = 0; i < (std::size_t{4} << 20); ++i) filler.insert(filler.end(), {0xEC, 0x80});
  const Bytes file = handMadeFile(WebM::kH264CodecID,
                                  {block(0x81, 20, 0x80, lengthPrefixed({kH264SPS, kH264PPS, {0x65}}))}, {}, filler);
  // Frees the filler before the child is started, which then holds only the finished file.
  filler = {};
  EXPECT_EXIT(
      {
        vn::testing::limitAddressSpaceTo(std::size_t{48} << 20);
        try {
          const auto summary = WebMFileReader::read(file);
          // The cluster's 100 ms and the block's 20 give 0.12. _Exit leaves the child at once,
          // without running the parent's cleanup. Code 1 means a wrong summary and 2 an exception,
          // such as a failed allocation.
          std::_Exit(summary.duration == 0.12 && summary.firstKeyFrame != nullptr ? 0 : 1);
        } catch (...) {
          std::_Exit(2);
        }
      },
      ::testing::ExitedWithCode(0), "");
}

// A FIFO with no writer, a device without end and a folder are each refused as what they are,
// and at once. In a child, whose alarm ends a read that waits and whose address space ends one
// that grows.
TEST_F(WebMTests, OnlyARegularFileIsRead) {
  const fs::path fifo = directory / "fifo.webm";
  // Opening a FIFO for reading normally waits until a writer appears, which is the wait the alarm
  // is there to end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<fs::path> files = {fifo, "/dev/zero", directory};
  // Soft and hard limit alike, 4 GiB: enough for an ordinary process, but an end to reading
  // /dev/zero into memory.
  const rlimit limit{std::size_t{4} << 30, std::size_t{4} << 30};
  EXPECT_EXIT(
      {
        ::alarm(20);
        // A sanitizer's shadow memory alone takes more address space than the limit.
        if (!vn::testing::kSanitized) ::setrlimit(RLIMIT_AS, &limit);
        for (const fs::path& file : files) {
          // The exit code tells what went wrong: 1 when the read succeeded, 2 for another message
          // and 3 for another type of exception. An alarm kills the child, which does not count as
          // code 0 either.
          try {
            WebMFileReader::read(file);
            std::_Exit(1);
          } catch (const vnp::fnd::Error& error) {
            if (error.localizedDescription() !=
                "The file " + file.string() + " couldn\u2019t be read: not a regular file") {
              std::_Exit(2);
            }
          } catch (...) {
            std::_Exit(3);
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Takes the left side by value and extends that copy, so chains of + leave the named parts
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The file at the path: `head` at its start, `tail` after a hole of `hole` bytes that is never
// written.
void writeAroundAHole(const fs::path& path, const Bytes& head, std::size_t hole, const Bytes& tail) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // Seeking past the end and writing there leaves the gap unwritten. It reads as zeros and, where
  // the file system supports holes, takes no space on disk.
  out.seekp(static_cast<std::streamoff>(head.size() + hole));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.close();
  // With an empty tail nothing is written after the seek, which alone does not lengthen the file.
  // Setting the size makes the hole exist in that case too.
  fs::resize_file(path, head.size() + hole + tail.size());
}

// An element's ID and a size of eight bytes; unknown when not given.
Bytes elementHeader(std::uint32_t id, std::optional<std::uint64_t> size) {
  return written([&](auto& out) {
    EBML::id(out, id);
    // 2^56 - 1 sets all 56 value bits of an 8-byte size, the pattern for an unknown size.
    EBML::size(out, size.value_or((std::uint64_t{1} << 56) - 1), 8);
  });
}

// A file is read as the walk goes: a hole is passed over unread where an element spans it, refused
// where the walk or the first key frame would read it, and no read takes the memory of the file.
// In a child, whose address space ends a read that holds the file.
TEST_F(WebMTests, AHoleInTheFileIsNeverReadIntoMemory) {
  // 1 GiB, sixteen times the 64 MiB the child is limited to, so a read that took in the hole could
  // not succeed.
  constexpr std::size_t kHole = std::size_t{1} << 30;
  const Bytes key = lengthPrefixed({kH264SPS, kH264PPS, {0x65}});
  const Bytes recording = handMadeFile(WebM::kH264CodecID, {block(0x81, 20, 0x80, key)});
  const Node segment = walk(recording, 0, recording.size())[1];
  // The unknown size lets the segment run to the end of the file, so the hole needs no counting
  // here.
  const Bytes segmentStart = WebM::ebmlHeader() + elementHeader(WebM::kSegmentID, std::nullopt);
  const Node tracksNode = only(children(recording, segment), WebM::kTracksID);
  // The track entry is copied from a complete file, so that the third case gets as far as its key
  // frame.
  const Bytes tracks(recording.begin() + tracksNode.start, recording.begin() + tracksNode.end);
  struct Case {
    const char* name;
    Bytes head;
    Bytes tail;
    std::string refusal;  // none when the file reads
  };
  // A hole at offset 0 reads as 0x00, which starts no ID. The Void's size is exactly the hole, so
  // the walk lands on the recording's elements behind it. In the third case the block's size
  // counts its 4 header bytes, which are really written, and a frame that lies wholly in the hole.
  const std::vector<Case> cases = {
      {"nothing but a hole", {}, {}, "Not a readable WebM file: an element ID at 0"},
      {"a Void element over the hole before the recording", segmentStart + elementHeader(0xEC, kHole),
       contentOf(recording, segment), ""},
      {"the first key frame over the hole",
       segmentStart + tracks + elementHeader(WebM::kClusterID, std::nullopt) +
           elementHeader(WebM::kSimpleBlockID, 4 + kHole) + block(0x81, 20, 0x80, {}),
       {},
       "Not a readable WebM file: the first keyframe lies over a hole in the file at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done in the parent, as each case replaces the file at the same path. The child only reads
    // it.
    writeAroundAHole(path, c.head, kHole, c.tail);
    EXPECT_EXIT(
        {
          vn::testing::limitAddressSpaceTo(std::size_t{64} << 20);
          try {
            const auto summary = WebMFileReader::read(path);
            std::_Exit(c.refusal.empty() && summary.duration == 0.12 && summary.firstKeyFrame ? 0 : 1);
          } catch (const WebMFileReaderError& error) {
            // The message is compared by its beginning, because the last case goes on with an
            // offset. Code 2 stands for a refusal that was not expected or reads differently.
            std::_Exit(!c.refusal.empty() && error.description().starts_with(c.refusal) ? 0 : 2);
          } catch (...) {
            std::_Exit(3);
          }
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
