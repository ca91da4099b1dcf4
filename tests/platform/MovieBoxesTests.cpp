// The movie reader's own reads: the walk of the top-level boxes reads the file in large chunks, in
// order, however small the boxes, and stops at the box budget; avcC and hvcC records give their sets
// or nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <istream>
#include <streambuf>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/av/AssetReader.h"
#include "vnp/bytes/ByteWriter.h"
#include "vnp/fnd/Error.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

TEST(MovieBoxes, TellsBoxesThatDoNotFitTheFile) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* problem;
  };
  const Case cases[] = {
      {"whole", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't', 1}, ""},
      {"a header cut short", {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0}, "The movie is cut short inside a box header."},
      {"a box past the end", {0, 0, 0, 9, 'f', 'r', 'e', 'e'}, "The movie is cut short inside its free box."},
      {"a box shorter than its header", {0, 0, 0, 7, 'f', 'r', 'e', 'e'}, "The movie's free box is malformed."},
      {"a wide size cut short", {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0}, "The movie is cut short inside its mdat box."},
      {"a wide size shorter than its header",
       {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 'f', 'r', 'e', 'e'},
       "The movie's mdat box is malformed."},
  };
  for (const auto& [name, bytes, expected] : cases) {
    SCOPED_TRACE(name);
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(vnp::av::boxProblem(file, bytes.size()).text, expected);
  }
}

// The reader refuses a flood before the demuxer walks it box by box.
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
  EXPECT_EQ(error->localizedDescription(), "The movie holds more than 5120 top-level boxes.");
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
