// The movie reader's own reads: the walk of the top-level boxes reads the file in large chunks, in
// order, however small the boxes, and stops at the box budget; the walk of the movie's boxes builds
// the video track's sample table, holding each count to the bytes behind it and the samples to the
// bytes the file holds; avcC and hvcC records give their sets or nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/Command.h"
#include "tests/support/MovieSamples.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScratchDirectory.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/av/AssetReader.h"
#include "vnp/fnd/Error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vn::testing::samplesOf;

// A file of `size` bytes that the test spells out byte by byte, counting every read and seek the
// walk makes of it.
class CountingFile : public std::streambuf {
 public:
  CountingFile(std::uint64_t size, std::function<std::uint8_t(std::uint64_t)> byteAt)
      : size_(size), byteAt_(std::move(byteAt)) {}

  std::size_t reads = 0;
  std::size_t seeks = 0;
  std::uint64_t bytesRead = 0;

 protected:
  std::streamsize xsgetn(char* into, std::streamsize count) override {
    ++reads;
    std::streamsize given = 0;
    for (; given < count && position_ < size_; ++given, ++position_)
      into[given] = static_cast<char>(byteAt_(position_));
    bytesRead += static_cast<std::uint64_t>(given);
    return given;
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    ++seeks;
    position_ = static_cast<std::uint64_t>(position);
    return position;
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override {
    if (direction == std::ios_base::beg) return seekpos(offset, mode);
    return pos_type(off_type(-1));
  }

 private:
  std::uint64_t size_;
  std::function<std::uint8_t(std::uint64_t)> byteAt_;
  std::uint64_t position_ = 0;
};

// The byte at `at` of a run of 8-byte "free" boxes.
std::uint8_t tinyBoxByte(std::uint64_t at) {
  static constexpr std::uint8_t kBox[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
  return kBox[at % 8];
}

TEST(MovieBoxes, ReadsTheHeadersOfSmallBoxesInChunksAndStepsOverLargeOnes) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::function<std::uint8_t(std::uint64_t)> byteAt;
    std::uint64_t boxes;
    std::size_t reads;
  };
  // 4,000 tiny boxes; and a box of 1 MiB between two tiny ones, stepped over with one seek.
  constexpr std::uint64_t kLarge = 1u << 20;
  const Case cases[] = {
      {"tiny boxes", 4000 * 8, tinyBoxByte, 4000, 1},
      {"a large box between tiny ones", 8 + kLarge + 8,
       [](std::uint64_t at) -> std::uint8_t {
         if (at >= 8 && at < 8 + kLarge) return at == 9 ? 0x10 : at >= 12 && at < 16 ? "mdat"[at - 12] : 0;
         return tinyBoxByte(at);
       },
       3, 2},
  };
  for (const auto& [name, size, byteAt, boxes, reads] : cases) {
    SCOPED_TRACE(name);
    CountingFile counting(size, byteAt);
    std::istream file(&counting);
    std::uint64_t visited = 0;
    std::uint64_t end = 0;
    const vnp::av::BoxesProblem problem = vnp::av::walkTopLevelBoxes(file, size, [&](const vnp::av::TopLevelBox& box) {
      ++visited;
      EXPECT_EQ(box.offset, end);
      end = box.offset + box.length;
    });
    EXPECT_EQ(problem.text, "");
    EXPECT_EQ(visited, boxes);
    EXPECT_EQ(end, size);
    EXPECT_EQ(counting.reads, reads);
    EXPECT_LE(counting.bytesRead, std::min<std::uint64_t>(size, 2 * 64 * 1024));
  }
}

// 64 MiB of tiny boxes: the walk stops at the budget, having read only as far as it got.
TEST(MovieBoxes, AFloodOfTinyBoxesEndsTheWalkAtTheBudget) {
  constexpr std::uint64_t kSize = 64u << 20;
  const std::uint64_t budget = vnp::av::topLevelBoxBudget(kSize);
  EXPECT_EQ(budget, 4096 + 65536);
  CountingFile counting(kSize, tinyBoxByte);
  std::istream file(&counting);
  std::uint64_t visited = 0;
  const vnp::av::BoxesProblem problem =
      vnp::av::walkTopLevelBoxes(file, kSize, [&](const vnp::av::TopLevelBox&) { ++visited; });
  EXPECT_TRUE(problem.tooMany);
  EXPECT_EQ(problem.text, "The movie holds more than 69632 top-level boxes.");
  EXPECT_EQ(visited, budget);
  EXPECT_LE(counting.bytesRead, budget * 8 + 64 * 1024);
}

// The walk of a movie's boxes from a string, every byte of it data.
vnp::av::MovieTable readMovie(const Bytes& bytes) {
  std::istringstream file(std::string(bytes.begin(), bytes.end()));
  return vnp::av::readMovie(file, bytes.size(), bytes.size());
}

TEST(MovieBoxes, TellsBoxesThatDoNotFitTheFile) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;
  };
  const Case cases[] = {
      {"whole, without a movie box",
       {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't', 1},
       "Cannot open the movie: the file holds no movie box."},
      {"a header cut short", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0}, "The movie is cut short inside a box header."},
      {"a box past the end", {0, 0, 0, 9, 'f', 'r', 'e', 'e'}, "The movie is cut short inside its free box."},
      {"a box shorter than its header", {0, 0, 0, 7, 'f', 'r', 'e', 'e'}, "The movie's free box is malformed."},
      {"a wide size cut short", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}, "The movie is cut short inside its mdat box."},
      {"a wide size shorter than its header",
       {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 'f', 'r', 'e', 'e'},
       "The movie's mdat box is malformed."},
      {"no movie at all",
       {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'},
       "Cannot open the movie: the file is not a movie."},
      {"nothing", {}, "Cannot open the movie: the file holds no movie box."},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readMovie(bytes).problem.text, expected);
  }
}

// The reader refuses a flood of boxes at the budget.
TEST(MovieBoxes, TheMovieReaderRefusesMoreBoxesThanTheBudget) {
  vn::testing::ScratchDirectory directory("movie");
  const std::string path = directory.path() + "/flood.mov";
  constexpr std::uint64_t kSize = 1u << 20;
  {
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t at = 0; at < kSize; ++at) out.put(static_cast<char>(tinyBoxByte(at)));
  }
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(path, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription(), "The movie holds more than 5120 boxes.");
}

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Bytes u32(std::uint32_t value) {
  return {Bytes::value_type(value >> 24), Bytes::value_type(value >> 16), Bytes::value_type(value >> 8),
          Bytes::value_type(value)};
}

Bytes box(std::string_view type, const Bytes& payload = {}) {
  vnbase::ByteWriter out;
  out.bigEndian32(static_cast<std::uint32_t>(payload.size() + 8));
  out.text(type);
  out.append(payload);
  return out.bytes();
}

Bytes fullBox(std::string_view type, std::uint32_t versionAndFlags, const Bytes& payload = {}) {
  return box(type, u32(versionAndFlags) + payload);
}

Bytes repeated(const Bytes& piece, std::size_t count) {
  Bytes all;
  for (std::size_t i = 0; i < count; ++i) all = all + piece;
  return all;
}

// What a test puts into a small fragmented movie of one H.264 track, its samples a byte each of
// its media data unless they say otherwise.
struct MovieParts {
  Bytes sampleTable = fullBox("stts", 0, u32(0)) + fullBox("stsc", 0, u32(0)) + fullBox("stsz", 0, u32(0) + u32(0)) +
                      fullBox("stco", 0, u32(0));
  Bytes sampleEntry;                                      // after its avcC
  Bytes track;                                            // after its mdia
  Bytes movie;                                            // after its mvex
  Bytes fragment = fullBox("trun", 4, u32(10) + u32(0));  // the first a sync sample
  std::uint32_t sampleSize = 1;                           // of a fragment's samples
  int nalLength = 4;                                      // the bytes of a NAL unit's length
  Bytes beforeFragment;                                   // between the moov and the moof
  std::string wrapper;                                    // a box that holds the moov and the moof, when not empty
  Bytes end;                                              // after its mdat
  Bytes sequenceSet = vn::testing::kH264SPS;              // the avcC's one sequence set
};

Bytes movie(const MovieParts& parts) {
  const Bytes matrix = u32(0x10000) + Bytes(12, 0) + u32(0x10000) + Bytes(12, 0) + u32(0x40000000);
  const Bytes ftyp = box("ftyp", Bytes{'i', 's', 'o', 'm'} + u32(512) + Bytes{'i', 's', 'o', 'm', 'm', 'p', '4', '1'});
  const Bytes mvhd = fullBox("mvhd", 0,
                             u32(0) + u32(0) + u32(1000) + u32(0) + u32(0x10000) + Bytes{1, 0} + Bytes(10, 0) + matrix +
                                 Bytes(24, 0) + u32(2));
  const Bytes tkhd = fullBox(
      "tkhd", 3, u32(0) + u32(0) + u32(1) + Bytes(20, 0) + Bytes(8, 0) + matrix + u32(64 << 16) + u32(64 << 16));
  const Bytes mdhd = fullBox("mdhd", 0, u32(0) + u32(0) + u32(90000) + u32(0) + Bytes{0x55, 0xC4, 0, 0});
  const Bytes hdlr = fullBox("hdlr", 0, u32(0) + Bytes{'v', 'i', 'd', 'e'} + Bytes(12, 0) + Bytes{'v', 0});
  using vn::testing::kH264PPS;
  using vn::testing::kH264SPS;
  const Bytes avcC =
      box("avcC", Bytes{1, kH264SPS[1], kH264SPS[2], kH264SPS[3], std::uint8_t(0xFC | (parts.nalLength - 1)), 0xE1, 0,
                        std::uint8_t(parts.sequenceSet.size())} +
                      parts.sequenceSet + Bytes{1, 0, std::uint8_t(kH264PPS.size())} + kH264PPS);
  const Bytes avc1 =
      box("avc1", Bytes(6, 0) + Bytes{0, 1} + Bytes(16, 0) + Bytes{0, 64, 0, 64} + u32(0x480000) + u32(0x480000) +
                      u32(0) + Bytes{0, 1} + Bytes(32, 0) + Bytes{0, 0x18, 0xFF, 0xFF} + avcC + parts.sampleEntry);
  const Bytes stbl = box("stbl", fullBox("stsd", 0, u32(1) + avc1) + parts.sampleTable);
  const Bytes dinf = box("dinf", fullBox("dref", 0, u32(1) + fullBox("url ", 1)));
  const Bytes minf = box("minf", fullBox("vmhd", 1, Bytes(8, 0)) + dinf + stbl);
  const Bytes trak = box("trak", tkhd + box("mdia", mdhd + hdlr + minf) + parts.track);
  // Each sample a second of the track's time, a byte of its own, the first a sync sample.
  const Bytes mvex =
      box("mvex", fullBox("trex", 0, u32(1) + u32(1) + u32(90000) + u32(parts.sampleSize) + u32(0x10000)));
  const Bytes moov = box("moov", mvhd + trak + mvex + parts.movie);
  // The fragment's data starts where the mdat's bytes do.
  const auto moof = [&](std::uint64_t base) {
    const Bytes tfhd = fullBox(
        "tfhd", 1, u32(1) + u32(static_cast<std::uint32_t>(base >> 32)) + u32(static_cast<std::uint32_t>(base)));
    return box("moof", fullBox("mfhd", 0, u32(1)) + box("traf", tfhd + fullBox("tfdt", 0, u32(0)) + parts.fragment));
  };
  const std::size_t before =
      ftyp.size() + (parts.wrapper.empty() ? 0 : 8) + moov.size() + parts.beforeFragment.size() + moof(0).size();
  Bytes inner = moov + parts.beforeFragment + moof(before + 8);
  if (!parts.wrapper.empty()) inner = box(parts.wrapper, inner);
  return ftyp + inner + box("mdat", Bytes(16, 0)) + parts.end;
}

std::string writeMovie(const vn::testing::ScratchDirectory& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory.path() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The plain movie reads as ten samples of a byte each, a second apart, the first a sync sample.
TEST(MovieBoxes, AFragmentedMovieReadsAsItsSampleTable) {
  const Bytes bytes = movie({});
  const vnp::av::MovieTable table = readMovie(bytes);
  ASSERT_EQ(table.problem.text, "");
  ASSERT_TRUE(table.video);
  EXPECT_FALSE(table.video->hevc);
  EXPECT_EQ(table.video->timescale, 90000);
  EXPECT_EQ(table.video->parameterSets.sets.size(), 2u);
  const std::vector<vnp::av::MovieSample> samples = samplesOf(*table.video);
  ASSERT_EQ(samples.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const vnp::av::MovieSample& sample = samples[i];
    EXPECT_EQ(sample.offset, bytes.size() - 16 + i);
    EXPECT_EQ(sample.size, 1u);
    EXPECT_EQ(sample.decodeTime, static_cast<std::int64_t>(i) * 90000);
    EXPECT_EQ(sample.presentationTime(), sample.decodeTime);
    EXPECT_EQ(sample.sync, i == 0);
  }
}

// Each count is held to the bytes behind it before an entry is read, and each sample to the
// bytes the file holds as it is kept; boxes the table does not need are stepped over unread.
TEST(MovieBoxes, CountsAreHeldToTheBytesBehindThem) {
  struct Case {
    const char* name;
    MovieParts parts;
    std::string problem;
  };
  const auto parts = [](auto change) {
    MovieParts made;
    change(made);
    return made;
  };
  // The file's size, which all its samples may claim together.
  const std::string claimed = "claimed";
  // One sample of a byte in the movie box's own table, at `offset`.
  const auto oneSample = [](std::uint32_t offset) {
    return fullBox("stts", 0, u32(1) + u32(1) + u32(1)) + fullBox("stsc", 0, u32(1) + u32(1) + u32(1) + u32(1)) +
           fullBox("stsz", 0, u32(1) + u32(1)) + fullBox("stco", 0, u32(1) + u32(offset));
  };
  const std::size_t plain = movie({}).size();
  const Case cases[] = {
      {"a plain movie", {}, ""},
      {"samples as many as the media data's bytes",
       parts([&](MovieParts& p) { p.fragment = fullBox("trun", 0, u32(16)); }), ""},
      {"samples past the media data", parts([&](MovieParts& p) { p.fragment = fullBox("trun", 0, u32(17)); }),
       "The movie is cut short inside its media data."},
      {"empty samples, each paying for the smallest", parts([&](MovieParts& p) {
         p.sampleSize = 0;
         p.fragment = fullBox("trun", 0, u32(static_cast<std::uint32_t>(plain / 10)));
       }),
       ""},
      {"a fragment claiming more samples than the file holds", parts([](MovieParts& p) {
         p.sampleSize = 0;
         p.fragment = fullBox("trun", 0, u32(80'000'000));
       }),
       claimed},
      {"fragments claiming more samples together", parts([&](MovieParts& p) {
         p.sampleSize = 0;
         p.fragment = repeated(fullBox("trun", 0, u32(static_cast<std::uint32_t>(plain / 8))), 2);
       }),
       claimed},
      {"a fragment's sizes cut short",
       parts([](MovieParts& p) { p.fragment = fullBox("trun", 0x201, u32(3) + u32(0) + u32(1) + u32(1)); }),
       "The movie's trun box claims 3 entries, more than its 8 bytes hold."},
      {"one size for a million samples",
       parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(1) + u32(1'000'000)); }), claimed},
      {"chunk offsets", parts([](MovieParts& p) {
         p.sampleTable = fullBox("stts", 0, u32(1) + u32(1) + u32(1)) +
                         fullBox("stsc", 0, u32(1) + u32(1) + u32(1) + u32(1)) + fullBox("stsz", 0, u32(1) + u32(1)) +
                         fullBox("co64", 0, u32(1u << 30));
       }),
       "The movie's co64 box claims 1073741824 entries, more than its 0 bytes hold."},
      {"sample sizes", parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(0) + u32(3) + u32(1)); }),
       "The movie's stsz box claims 3 entries, more than its 4 bytes hold."},
      {"decode times", parts([](MovieParts& p) {
         p.sampleTable = fullBox("stts", 0, u32(1u << 28)) + fullBox("stsz", 0, u32(1) + u32(1)) +
                         fullBox("stsc", 0, u32(0)) + fullBox("stco", 0, u32(0));
       }),
       "The movie's stts box claims 268435456 entries, more than its 0 bytes hold."},
      {"a sync table cut short", parts([&](MovieParts& p) { p.sampleTable = oneSample(0) + box("stss"); }),
       "The movie's stss box is cut short."},
      {"a sample past the end of the file",
       parts([&](MovieParts& p) { p.sampleTable = oneSample(static_cast<std::uint32_t>(plain) + 100); }),
       "The movie is cut short inside its media data."},
      {"a compressed movie box", parts([](MovieParts& p) {
         p.movie = box("cmov", box("dcom", {'z', 'l', 'i', 'b'}));
       }),
       "The movie's boxes are compressed, which the reader does not read."},
      // Boxes the sample table does not need are not read.
      {"keys of metadata", parts([](MovieParts& p) {
         p.movie = box("meta", Bytes(12, 0) + fullBox("hdlr", 0, Bytes(20, 0)) + fullBox("keys", 0, u32(1u << 28)));
       }),
       ""},
      {"a fragment index at the end",
       parts([](MovieParts& p) { p.end = box("mfra", fullBox("tfra", 0, u32(1) + u32(0) + u32(1u << 28))); }), ""},
      {"sample groups", parts([](MovieParts& p) {
         p.sampleTable = p.sampleTable + fullBox("sgpd", 1u << 24, Bytes{'s', 'y', 'n', 'c'} + u32(1) + u32(1u << 24));
       }),
       ""},
      {"sample sizes among a sample entry's boxes",
       parts([](MovieParts& p) { p.sampleEntry = fullBox("stsz", 0, u32(0) + u32(1u << 28)); }), ""},
      // Only a moov at the top level is the movie box, and fragments follow it.
      {"the movie and its fragment in a hoov", parts([](MovieParts& p) { p.wrapper = "hoov"; }),
       "Cannot open the movie: the file holds no movie box."},
      {"the movie and its fragment in a free box", parts([](MovieParts& p) { p.wrapper = "free"; }),
       "Cannot open the movie: the file holds no movie box."},
      {"a moof inside the movie box", parts([](MovieParts& p) { p.movie = box("moof"); }), ""},
  };
  for (const auto& [name, movieParts, expected] : cases) {
    SCOPED_TRACE(name);
    const Bytes bytes = movie(movieParts);
    const vnp::av::MovieTable table = readMovie(bytes);
    EXPECT_EQ(table.problem.text, expected != claimed ? expected
                                                      : "The movie's samples claim more bytes than the " +
                                                            std::to_string(bytes.size()) + " it holds.");
    EXPECT_EQ(table.video.has_value(), expected.empty());
  }
  // A box cut short by the end of the file is that, not the end of the movie.
  MovieParts claims;
  claims.fragment = fullBox("trun", 0, u32(80'000'000));
  Bytes cut = movie(claims);
  cut.resize(cut.size() - 24);  // the media data
  const std::string moof = "moof";
  const auto at = std::search(cut.begin(), cut.end(), moof.begin(), moof.end()) - cut.begin() - 4;
  cut[static_cast<std::size_t>(at) + 1] = 1;  // 64 KiB longer than it is
  EXPECT_EQ(readMovie(cut).problem.text, "The movie is cut short inside its moof box.");
}

// The samples are held to the bytes the file holds, not to its length: a hole holds none.
TEST(MovieBoxes, AHoleHoldsNoSamples) {
  constexpr std::uint32_t kSamples = 64 * 1024;
  constexpr std::uint32_t kMedia = 8 * kSamples;
  MovieParts parts;
  parts.sampleSize = 8;
  parts.fragment = fullBox("trun", 0, u32(kSamples));
  Bytes bytes = movie(parts);
  const std::size_t written = bytes.size() - 16;
  vn::testing::ScratchDirectory directory("movie");
  const std::string sparse = writeMovie(directory, "sparse.mp4", bytes);
  const std::string whole = writeMovie(directory, "whole.mp4", bytes);
  // The mdat's bytes, a hole in one file and written in the other.
  for (const auto& [path, hole] : {std::pair{sparse, true}, {whole, false}}) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(written - 8));
    const Bytes media = box("mdat", Bytes(kMedia, 'x'));
    file.write(reinterpret_cast<const char*>(media.data()), hole ? 8 : static_cast<std::streamsize>(media.size()));
    file.close();
    if (hole) ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(written + kMedia)), 0);
  }
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(sparse, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->localizedDescription().starts_with("The movie's samples claim more bytes than the "))
      << error->localizedDescription();
  const auto reader = vnp::av::AssetReader::create(whole, &error);
  ASSERT_NE(reader, nullptr) << error->localizedDescription();
  ASSERT_TRUE(reader->startReading());
  std::size_t samples = 0;
  while (auto sample = reader->copyNextSampleBuffer()) ++samples;
  EXPECT_EQ(samples, kSamples);
  EXPECT_EQ(reader->status(), vnp::av::AssetReaderStatus::completed);
}

// References a segment index makes are not the samples': the movie reads the same whatever its
// sidx boxes say, and their entries are not read.
TEST(MovieBoxes, SegmentIndexesAreSteppedOver) {
  vnbase::ByteWriter references;
  for (std::uint32_t i = 0; i < 8192; ++i) {
    references.bigEndian32(8192 - i);  // falling sizes
    references.bigEndian32(1);
    references.bigEndian32(0x90000000);
  }
  const Bytes sidx =
      fullBox("sidx", 0, u32(1) + u32(90000) + u32(0) + u32(0) + Bytes{0, 0} + Bytes{0x20, 0} + references.bytes());
  MovieParts parts;
  parts.beforeFragment = repeated(sidx, 8);
  const vnp::av::MovieTable table = readMovie(movie(parts));
  ASSERT_EQ(table.problem.text, "");
  ASSERT_TRUE(table.video);
  const auto plain = samplesOf(*readMovie(movie({})).video);
  const auto samples = samplesOf(*table.video);
  ASSERT_EQ(samples.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(samples[i].offset, plain[i].offset + sidx.size() * 8);
    EXPECT_EQ(samples[i].decodeTime, plain[i].decodeTime);
  }
}

// A flood of tiny boxes among those the walk visits costs as much as one at the top.
TEST(MovieBoxes, AFloodOfTinyBoxesAnywhereEndsTheWalkAtTheBudget) {
  const Bytes flood = repeated(box("free"), 8192);
  const std::uint64_t budget = vnp::av::topLevelBoxBudget(movie({}).size() + flood.size());
  const std::string expected = "The movie holds more than " + std::to_string(budget) + " boxes.";
  MovieParts inMovie;
  inMovie.movie = flood;
  MovieParts inTrack;
  inTrack.track = flood;
  MovieParts inSampleEntry;
  inSampleEntry.sampleEntry = flood;
  for (const auto& [name, parts] : {std::pair{"moov", inMovie}, {"moov/trak", inTrack}, {"avc1", inSampleEntry}}) {
    SCOPED_TRACE(name);
    const vnp::av::BoxesProblem problem = readMovie(movie(parts)).problem;
    EXPECT_EQ(problem.text, expected);
    EXPECT_TRUE(problem.tooMany);
  }
  // And the reader refuses it.
  vn::testing::ScratchDirectory directory("movie");
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(writeMovie(directory, "flood.mp4", movie(inTrack)), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription(), expected);
}

// A fragment of a few hundred bytes claiming 80 million samples is refused as its samples are
// kept, so the reader needs no more memory than a small movie does.
TEST(MovieBoxes, TheMovieReaderRefusesSamplesTheFileCannotHold) {
  if (vn::testing::kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  vn::testing::ScratchDirectory directory("movie");
  MovieParts parts;
  parts.sampleSize = 0;
  parts.fragment = fullBox("trun", 0, u32(80'000'000));
  const Bytes claims = movie(parts);
  const std::string path = writeMovie(directory, "claims.mp4", claims);
  // A movie read whole opens under the same limit.
  const std::string plain = writeMovie(directory, "plain.mp4", movie({}));
  const std::string expected = "The movie's samples claim more bytes than the ";
  EXPECT_EXIT(
      {
        vn::testing::limitAddressSpaceTo(std::size_t{256} << 20);
        vnp::fnd::ErrorRef error;
        if (vnp::av::AssetReader::create(plain, &error) == nullptr) std::_Exit(1);
        if (vnp::av::AssetReader::create(path, &error) != nullptr || error == nullptr) std::_Exit(2);
        std::_Exit(error->localizedDescription().starts_with(expected) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A movie of `count` one-byte samples in its own table, one size for them all, each paying two
// bytes of the media data at its end (a one-byte length and a NAL unit's header); `syncs` among
// the table's boxes.
MovieParts equalSamples(std::uint32_t count, const Bytes& syncs = {}) {
  MovieParts parts;
  parts.nalLength = 1;
  parts.sampleTable = fullBox("stts", 0, u32(1) + u32(count) + u32(1)) +
                      fullBox("stsc", 0, u32(1) + u32(1) + u32(count) + u32(1)) +
                      fullBox("stsz", 0, u32(1) + u32(count)) + fullBox("stco", 0, u32(1) + u32(0)) + syncs;
  parts.fragment = fullBox("trun", 0, u32(0));
  parts.end = box("mdat", Bytes(2 * std::size_t{count}, 0));
  return parts;
}

// Samples that follow one another evenly are kept as one run however many there are: a table that
// names a million of them in a few bytes costs an entry, not a million. What ends a run is what a
// table says of a sample, in bytes of its own.
TEST(MovieBoxes, EvenSamplesAreKeptAsRuns) {
  constexpr std::uint32_t kMany = 1'000'000;
  Bytes everyOther;
  for (std::uint32_t number = 1; number <= 1000; number += 2) everyOther = everyOther + u32(number);
  MovieParts fragment;
  fragment.nalLength = 1;
  fragment.fragment = fullBox("trun", 4, u32(kMany) + u32(0));  // the first a sync sample
  fragment.end = box("mdat", Bytes(2 * std::size_t{kMany}, 0));
  struct Case {
    const char* name;
    MovieParts parts;
    std::size_t samples;
    std::size_t runs;
    std::int64_t duration;
    bool (*sync)(std::size_t);
  };
  const Case cases[] = {
      {"one size in the movie's table", equalSamples(kMany), kMany, 1, 1, [](std::size_t) { return true; }},
      {"one size in a fragment's defaults", fragment, kMany, 2, 90000, [](std::size_t i) { return i == 0; }},
      {"every other a sync sample", equalSamples(1000, fullBox("stss", 0, u32(500) + everyOther)), 1000, 1000, 1,
       [](std::size_t i) { return i % 2 == 0; }},
  };
  for (const auto& [name, parts, count, runs, duration, sync] : cases) {
    SCOPED_TRACE(name);
    const vnp::av::MovieTable table = readMovie(movie(parts));
    ASSERT_EQ(table.problem.text, "");
    ASSERT_TRUE(table.video);
    EXPECT_EQ(table.video->runs.size(), runs);
    const std::vector<vnp::av::MovieSample> samples = samplesOf(*table.video);
    ASSERT_EQ(samples.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const vnp::av::MovieSample& sample = samples[i];
      if (sample.offset == samples[0].offset + i && sample.size == 1 &&
          sample.decodeTime == static_cast<std::int64_t>(i) * duration && sample.sync == sync(i)) {
        continue;
      }
      ADD_FAILURE() << "sample " << i << ": " << sample.size << " bytes at " << sample.offset << ", decoded at "
                    << sample.decodeTime << (sample.sync ? ", a sync sample" : "");
      break;
    }
  }
  // Runs of a sync table that falls cannot be read in one pass, and a table must not fall.
  EXPECT_EQ(readMovie(movie(equalSamples(10, fullBox("stss", 0, u32(2) + u32(5) + u32(3))))).problem.text,
            "The movie's stss box is malformed.");
  // Nor where the number that falls comes after one the samples never reach.
  EXPECT_EQ(readMovie(movie(equalSamples(4, fullBox("stss", 0, u32(3) + u32(1) + u32(4) + u32(3))))).problem.text,
            "The movie's stss box is malformed.");
  EXPECT_EQ(readMovie(movie(equalSamples(4, fullBox("stss", 0, u32(3) + u32(1) + u32(9) + u32(5))))).problem.text,
            "The movie's stss box is malformed.");
}

// Samples whose sizes take four bits each of an stz2 box, 1 and 2 bytes by turns, each start a run:
// each pays for its entry in bytes of the file, so that half a byte of a table is not an entry for
// every two bytes of the file. With the bytes for that, they read as their table says.
TEST(MovieBoxes, SamplesThatEachStartARunPayForTheirEntries) {
  constexpr std::uint32_t kCount = 1000;
  const auto nibbles = [](std::size_t mediaData) {
    MovieParts parts;
    parts.nalLength = 1;
    parts.sampleTable =
        fullBox("stts", 0, u32(1) + u32(kCount) + u32(1)) + fullBox("stsc", 0, u32(1) + u32(1) + u32(kCount) + u32(1)) +
        fullBox("stz2", 0, u32(4) + u32(kCount) + Bytes(kCount / 2, 0x12)) + fullBox("stco", 0, u32(1) + u32(0));
    parts.fragment = fullBox("trun", 0, u32(0));
    parts.end = box("mdat", Bytes(mediaData, 0));
    return movie(parts);
  };
  // Room for two bytes a sample, not three.
  const Bytes scant = nibbles(3 * kCount / 2);
  ASSERT_GT(scant.size(), 2 * kCount + 100);
  ASSERT_LT(scant.size(), 3 * kCount);
  const vnp::av::MovieTable refused = readMovie(scant);
  EXPECT_TRUE(refused.problem.tooMany);
  EXPECT_TRUE(refused.problem.text.starts_with("The movie's samples claim more bytes than the "))
      << refused.problem.text;

  const vnp::av::MovieTable table = readMovie(nibbles(3 * kCount));
  ASSERT_EQ(table.problem.text, "");
  ASSERT_TRUE(table.video);
  EXPECT_EQ(table.video->runs.size(), kCount);
  const std::vector<vnp::av::MovieSample> samples = samplesOf(*table.video);
  ASSERT_EQ(samples.size(), kCount);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    const vnp::av::MovieSample expected{offset, i % 2 == 0 ? 1u : 2u, 1, static_cast<std::int64_t>(i), 0, true};
    ASSERT_EQ(samples[i], expected) << "sample " << i;
    offset += expected.size;
  }
}

// A table whose every box ends runs in its own places: chunks of 2, 3 and single samples laid out
// of order through co64, durations and composition offsets in runs that cross the chunks, and
// sync samples between. The walk reads it as ffprobe lists its packets.
TEST(MovieBoxes, ATableOfUnevenRunsReadsAsFfprobeListsIt) {
  const std::vector<std::uint32_t> sizes = {3, 5, 4, 4, 4, 7, 2, 6};
  // The chunks' first samples and where their bytes go in the media data: the second chunk first.
  const std::vector<std::size_t> firstOfChunk = {0, 2, 5, 6, 7};
  const std::vector<std::uint64_t> chunkPlace = {40, 0, 20, 60, 30};
  constexpr std::size_t kMediaData = 80;
  const auto table = [&](std::uint64_t mediaStart) {
    Bytes sizeEntries;
    for (const std::uint32_t size : sizes) sizeEntries = sizeEntries + u32(size);
    Bytes offsets;
    for (const std::uint64_t place : chunkPlace) {
      offsets = offsets + u32(static_cast<std::uint32_t>((mediaStart + place) >> 32)) +
                u32(static_cast<std::uint32_t>(mediaStart + place));
    }
    MovieParts parts;
    parts.sampleTable =
        fullBox("stts", 0, u32(3) + u32(2) + u32(100) + u32(3) + u32(50) + u32(3) + u32(200)) +
        fullBox("ctts", 0, u32(3) + u32(1) + u32(0) + u32(2) + u32(100) + u32(5) + u32(50)) +
        fullBox("stss", 0, u32(3) + u32(1) + u32(4) + u32(7)) +
        fullBox("stsc", 0, u32(3) + u32(1) + u32(2) + u32(1) + u32(2) + u32(3) + u32(1) + u32(3) + u32(1) + u32(1)) +
        fullBox("stsz", 0, u32(0) + u32(8) + sizeEntries) +
        fullBox("co64", 0, u32(static_cast<std::uint32_t>(chunkPlace.size())) + offsets);
    parts.nalLength = 1;
    parts.fragment = fullBox("trun", 0, u32(0));
    parts.end = box("mdat", Bytes(kMediaData, 0));
    return movie(parts);
  };
  Bytes bytes = table(table(0).size() - kMediaData);
  // Each sample one NAL unit behind its one-byte length, an IDR slice where the table says sync,
  // so that ffprobe's parser agrees with the sync table.
  for (std::size_t chunk = 0; chunk < firstOfChunk.size(); ++chunk) {
    std::size_t at = bytes.size() - kMediaData + chunkPlace[chunk];
    const std::size_t end = chunk + 1 < firstOfChunk.size() ? firstOfChunk[chunk + 1] : sizes.size();
    for (std::size_t i = firstOfChunk[chunk]; i < end; at += sizes[i++]) {
      bytes[at] = static_cast<std::uint8_t>(sizes[i] - 1);
      bytes[at + 1] = i % 3 == 0 ? 0x65 : 0x41;
    }
  }
  const vnp::av::MovieTable read = readMovie(bytes);
  ASSERT_EQ(read.problem.text, "");
  ASSERT_TRUE(read.video);
  const std::vector<vnp::av::MovieSample> samples = samplesOf(*read.video);
  ASSERT_EQ(samples.size(), sizes.size());

  vn::testing::ScratchDirectory directory("movie");
  const std::string path = writeMovie(directory, "uneven.mp4", bytes);
  const auto probed = vn::testing::runCommand(
      {"/usr/bin/ffprobe", "-v", "fatal", "-select_streams", "v:0", "-show_packets", "-of", "json", path});
  ASSERT_EQ(probed.status, 0) << probed.errorOutput;
  const auto packets = nlohmann::json::parse(probed.output).value("packets", nlohmann::json::array());
  ASSERT_EQ(packets.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const auto& packet = packets[i];
    EXPECT_EQ(packet["pts"].get<std::int64_t>(), samples[i].presentationTime());
    EXPECT_EQ(packet["dts"].get<std::int64_t>(), samples[i].decodeTime);
    EXPECT_EQ(packet["size"].get<std::string>(), std::to_string(samples[i].size));
    EXPECT_EQ(packet["pos"].get<std::string>(), std::to_string(samples[i].offset));
    EXPECT_EQ(packet["flags"].get<std::string>().starts_with("K"), samples[i].sync);
  }
  // And as the table says, chunk by chunk.
  for (std::size_t chunk = 0; chunk < firstOfChunk.size(); ++chunk) {
    std::uint64_t offset = bytes.size() - kMediaData + chunkPlace[chunk];
    const std::size_t end = chunk + 1 < firstOfChunk.size() ? firstOfChunk[chunk + 1] : sizes.size();
    for (std::size_t i = firstOfChunk[chunk]; i < end; ++i) {
      EXPECT_EQ(samples[i].offset, offset) << "sample " << i;
      offset += sizes[i];
    }
  }
}

// 16 million one-byte samples under one size open in less memory than an entry each would take
// (512 MB), and read back as their table says.
TEST(MovieBoxes, TheMovieReaderHoldsEqualSamplesAsOneRun) {
  if (vn::testing::kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  constexpr std::uint32_t kMany = 16u << 20;
  vn::testing::ScratchDirectory directory("movie");
  const std::string path = writeMovie(directory, "equal.mp4", movie(equalSamples(kMany)));
  EXPECT_EXIT(
      {
        vn::testing::limitAddressSpaceTo(std::size_t{256} << 20);
        vnp::fnd::ErrorRef error;
        const auto reader = vnp::av::AssetReader::create(path, &error);
        if (reader == nullptr || !reader->startReading()) std::_Exit(1);
        for (std::int64_t i = 0; i < 3; ++i) {
          const auto sample = reader->copyNextSampleBuffer();
          if (sample == nullptr || sample->dataBuffer()->dataLength() != 1 ||
              sample->presentationTimeStamp().value != i) {
            std::_Exit(2);
          }
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Only a moov at the top level is the movie box: the movie read whole is not read at all once it
// sits inside another box, whatever that box is called.
TEST(MovieBoxes, TheMovieReaderReadsOnlyATopLevelMovieBox) {
  vn::testing::ScratchDirectory directory("movie");
  for (const char* wrapper : {"hoov", "free"}) {
    SCOPED_TRACE(wrapper);
    MovieParts parts;
    parts.wrapper = wrapper;
    vnp::fnd::ErrorRef error;
    EXPECT_EQ(vnp::av::AssetReader::create(writeMovie(directory, wrapper, movie(parts)), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->localizedDescription(), "Cannot open the movie: the file holds no movie box.");
  }
  vnp::fnd::ErrorRef error;
  EXPECT_NE(vnp::av::AssetReader::create(writeMovie(directory, "plain", movie({})), &error), nullptr);
}

// A record whose sets describe no picture makes a malformed movie, not one without video.
TEST(MovieBoxes, TheMovieReaderRefusesAFormatRecordThatDescribesNoPicture) {
  vn::testing::ScratchDirectory directory("movie");
  MovieParts parts;
  parts.sequenceSet = vn::testing::kH264PPS;  // a picture set where the sequence set belongs
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(writeMovie(directory, "movie.mp4", movie(parts)), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription(), "Cannot open the movie: its video format record describes no picture.");
}

// A playlist is no movie: the reader reads the file's boxes alone and opens no file it names.
TEST(MovieBoxes, TheMovieReaderOpensNoFileAPlaylistNames) {
  vn::testing::ScratchDirectory directory("movie");
  const std::string segment = writeMovie(directory, "segment.mp4", movie({}));
  const std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + segment + "\n#EXT-X-ENDLIST\n";
  const std::string playlist = writeMovie(directory, "list.m3u8", Bytes(text.begin(), text.end()));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, segment.c_str(), IN_OPEN), 0);
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(playlist, &error), nullptr);
  char event[sizeof(inotify_event) + 256];
  EXPECT_LT(::read(watch, event, sizeof event), 0) << "the reader opened " << segment;
  ::close(watch);
}

TEST(MovieBoxes, ParameterSetRecordsGiveTheirSetsOrNothing) {
  struct Case {
    const char* name;
    bool hevc;
    Bytes record;
    std::optional<std::vector<Bytes>> sets;
    int nalLength;
  };
  Bytes hevcHead(21, 0);
  hevcHead[0] = 1;
  const auto hevc = [&](Bytes rest) {
    Bytes record = hevcHead;
    record.insert(record.end(), rest.begin(), rest.end());
    return record;
  };
  const Case cases[] = {
      {"avcC",
       false,
       {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 2, 0x67, 0x64, 1, 0, 1, 0x68},
       std::vector<Bytes>{{0x67, 0x64}, {0x68}},
       4},
      {"avcC without sets", false, {1, 0, 0, 0, 0xFC, 0xE0, 0}, std::vector<Bytes>{}, 1},
      {"avcC cut in a set", false, {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 3, 0x67, 0x64}, std::nullopt, 0},
      {"avcC without its picture sets' count", false, {1, 0x64, 0, 0x1F, 0xFF, 0xE0}, std::nullopt, 0},
      {"avcC of another version", false, {2, 0, 0, 0, 0xFF, 0xE0, 0}, std::nullopt, 0},
      {"hvcC", true, hevc({0x0F, 2, 0x20, 0, 1, 0, 1, 0x40, 0x21, 0, 1, 0, 2, 0x42, 0x01}),
       std::vector<Bytes>{{0x40}, {0x42, 0x01}}, 4},
      {"hvcC cut in an array", true, hevc({0x0F, 1, 0x20, 0}), std::nullopt, 0},
      {"hvcC cut before its arrays", true, Bytes(hevcHead.begin(), hevcHead.end()), std::nullopt, 0},
  };
  for (const auto& [name, isHEVC, record, sets, nalLength] : cases) {
    SCOPED_TRACE(name);
    const auto read = isHEVC ? vnp::av::hvcCParameterSets(record) : vnp::av::avcCParameterSets(record);
    ASSERT_EQ(read.has_value(), sets.has_value());
    if (!read) continue;
    EXPECT_EQ(read->sets, *sets);
    EXPECT_EQ(read->nalLength, nalLength);
  }
}

}  // namespace
