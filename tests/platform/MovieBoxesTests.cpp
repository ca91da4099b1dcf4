// The movie reader's own reads: the walk of the top-level boxes reads the file in large chunks, in
// order, however small the boxes, and stops at the box budget; the walk of the whole tree holds
// every count the demuxer makes room for to the bytes behind it; avcC and hvcC records give their
// sets or nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <istream>
#include <streambuf>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScratchDirectory.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/av/AssetReader.h"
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

// What a test puts into a small fragmented movie of one H.264 track the demuxer reads whole, its
// samples a byte each unless they say otherwise.
struct MovieParts {
  Bytes sampleTable = fullBox("stts", 0, u32(0)) + fullBox("stsc", 0, u32(0)) + fullBox("stsz", 0, u32(0) + u32(0)) +
                      fullBox("stco", 0, u32(0));
  Bytes sampleEntry;  // after its avcC
  Bytes movie;        // after its mvex
  Bytes fragment = fullBox("trun", 0, u32(10));
  Bytes end;  // after its mdat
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
  const Bytes avcC = box("avcC", {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0, 0x1E, 1, 0, 2, 0x68, 0xCE});
  const Bytes avc1 =
      box("avc1", Bytes(6, 0) + Bytes{0, 1} + Bytes(16, 0) + Bytes{0, 64, 0, 64} + u32(0x480000) + u32(0x480000) +
                      u32(0) + Bytes{0, 1} + Bytes(32, 0) + Bytes{0, 0x18, 0xFF, 0xFF} + avcC + parts.sampleEntry);
  const Bytes stbl = box("stbl", fullBox("stsd", 0, u32(1) + avc1) + parts.sampleTable);
  const Bytes dinf = box("dinf", fullBox("dref", 0, u32(1) + fullBox("url ", 1)));
  const Bytes minf = box("minf", fullBox("vmhd", 1, Bytes(8, 0)) + dinf + stbl);
  const Bytes trak = box("trak", tkhd + box("mdia", mdhd + hdlr + minf));
  const Bytes mvex = box("mvex", fullBox("trex", 0, u32(1) + u32(1) + u32(0) + u32(1) + u32(0)));
  const Bytes traf = box("traf", fullBox("tfhd", 0x20000, u32(1)) + fullBox("tfdt", 0, u32(0)) + parts.fragment);
  return ftyp + box("moov", mvhd + trak + mvex + parts.movie) + box("moof", fullBox("mfhd", 0, u32(1)) + traf) +
         box("mdat", Bytes(16, 0)) + parts.end;
}

std::string writeMovie(const vn::testing::ScratchDirectory& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory.path() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Each count the demuxer makes room for before it reads the entries, held to the bytes behind it,
// wherever in the tree the demuxer would meet it.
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
  const Bytes oneChunk = fullBox("stco", 0, u32(1) + u32(0));
  const Case cases[] = {
      {"a plain movie", {}, ""},
      {"samples as many as the media data's bytes",
       parts([](MovieParts& p) { p.fragment = fullBox("trun", 0, u32(16)); }), ""},
      {"a fragment claiming more samples than the media data holds",
       parts([](MovieParts& p) { p.fragment = fullBox("trun", 0, u32(80'000'000)); }),
       "The movie claims 80000000 samples, more than its 16 bytes of media data hold."},
      {"fragments claiming more samples together",
       parts([](MovieParts& p) { p.fragment = repeated(fullBox("trun", 0, u32(9)), 2); }),
       "The movie claims 18 samples, more than its 16 bytes of media data hold."},
      {"a fragment's sizes cut short",
       parts([](MovieParts& p) { p.fragment = fullBox("trun", 0x201, u32(3) + u32(0) + u32(1) + u32(1)); }),
       "The movie's trun box claims 3 entries, more than its 8 bytes hold."},
      {"one size for a million samples",
       parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(1) + u32(1'000'000)); }),
       "The movie claims 1000010 samples, more than its 16 bytes of media data hold."},
      {"a million samples in one chunk", parts([&](MovieParts& p) {
         p.sampleTable = fullBox("stsc", 0, u32(1) + u32(1) + u32(1'000'000) + u32(1)) + oneChunk;
       }),
       "The movie claims 1000010 samples, more than its 16 bytes of media data hold."},
      {"chunk offsets", parts([](MovieParts& p) { p.sampleTable = fullBox("stco", 0, u32(1u << 30)); }),
       "The movie's stco box claims 1073741824 entries, more than its 0 bytes hold."},
      {"sample sizes", parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(0) + u32(3) + u32(1)); }),
       "The movie's stsz box claims 3 entries, more than its 4 bytes hold."},
      {"a count read past its box", parts([](MovieParts& p) { p.sampleTable = box("stss"); }),
       "The movie's stss box claims 1836475768 entries, more than its 0 bytes hold."},
      {"keys of metadata behind its handler", parts([](MovieParts& p) {
         p.movie = box("meta", Bytes(12, 0) + fullBox("hdlr", 0, Bytes(20, 0)) + fullBox("keys", 0, u32(1u << 28)));
       }),
       "The movie's keys box claims 268435456 entries, more than its 0 bytes hold."},
      {"a fragment index at the end",
       parts([](MovieParts& p) { p.end = box("mfra", fullBox("tfra", 0, u32(1) + u32(0) + u32(1u << 28))); }),
       "The movie's tfra box claims 268435456 entries, more than its 0 bytes hold."},
      {"edits that each copy every sample", parts([](MovieParts& p) {
         const Bytes edit = u32(4) + u32(0) + u32(0x10000);
         p.sampleTable = fullBox("stsz", 0, u32(1) + u32(4)) + box("edts", fullBox("elst", 0, u32(2) + edit + edit));
       }),
       "The movie claims 18 samples, more than its 16 bytes of media data hold."},
      {"sample groups", parts([](MovieParts& p) {
         p.sampleTable = fullBox("sgpd", 1u << 24, Bytes{'s', 'y', 'n', 'c'} + u32(1) + u32(1u << 24));
       }),
       "The movie's sgpd box claims 16777216 entries, more than its 0 bytes hold."},
      {"samples of more bytes than the media data",
       parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(0) + u32(2) + u32(9) + u32(8)); }),
       "The movie's samples claim 17 bytes, more than its 16 bytes of media data hold."},
      {"one size for samples of more bytes than the media data",
       parts([](MovieParts& p) { p.sampleTable = fullBox("stsz", 0, u32(5) + u32(4)); }),
       "The movie's samples claim 20 bytes, more than its 16 bytes of media data hold."},
      {"compact sizes of more bytes than the media data", parts([](MovieParts& p) {
         p.sampleTable = fullBox("stz2", 0, Bytes{0, 0, 0, 4} + u32(3) + Bytes{0xF1, 0x20});
       }),
       "The movie's samples claim 18 bytes, more than its 16 bytes of media data hold."},
      {"a compressed movie box", parts([](MovieParts& p) {
         p.movie = box("cmov", box("dcom", {'z', 'l', 'i', 'b'}));
       }),
       "The movie's boxes are compressed, which the reader does not read."},
      {"sample sizes among a sample entry's boxes",
       parts([](MovieParts& p) { p.sampleEntry = fullBox("stsz", 0, u32(0) + u32(1u << 28)); }),
       "The movie's stsz box claims 268435456 entries, more than its 0 bytes hold."},
  };
  for (const auto& [name, movieParts, expected] : cases) {
    SCOPED_TRACE(name);
    const Bytes bytes = movie(movieParts);
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    const vnp::av::BoxesProblem problem = vnp::av::boxProblem(file, bytes.size());
    EXPECT_EQ(problem.text, expected);
    EXPECT_EQ(problem.tooMany, !expected.empty());
  }
  // The demuxer reads a box cut short by the end of the file as far as it goes: so does the walk.
  MovieParts claims;
  claims.fragment = fullBox("trun", 0, u32(80'000'000));
  Bytes cut = movie(claims);
  cut.resize(cut.size() - 24);  // the media data
  const std::string moof = "moof";
  const auto at = std::search(cut.begin(), cut.end(), moof.begin(), moof.end()) - cut.begin() - 4;
  cut[static_cast<std::size_t>(at) + 1] = 1;  // 64 KiB longer than it is
  std::istringstream file(std::string(cut.begin(), cut.end()));
  const vnp::av::BoxesProblem problem = vnp::av::boxProblem(file, cut.size());
  EXPECT_EQ(problem.text, "The movie claims 80000000 samples, more than its 0 bytes of media data hold.");
  EXPECT_TRUE(problem.tooMany);
}

// A flood of tiny boxes inside the movie's boxes costs the demuxer as much as one at the top.
TEST(MovieBoxes, AFloodOfTinyBoxesAnywhereEndsTheWalkAtTheBudget) {
  const Bytes flood = repeated(box("free"), 8192);
  const std::uint64_t budget = vnp::av::topLevelBoxBudget(movie({}).size() + flood.size());
  const std::string expected = "The movie holds more than " + std::to_string(budget) + " boxes.";
  MovieParts inMovie;
  inMovie.movie = flood;
  MovieParts inUserData;
  inUserData.movie = box("udta", flood);
  MovieParts inSampleEntry;
  inSampleEntry.sampleEntry = flood;
  for (const auto& [name, parts] : {std::pair{"moov", inMovie}, {"moov/udta", inUserData}, {"avc1", inSampleEntry}}) {
    SCOPED_TRACE(name);
    const Bytes bytes = movie(parts);
    std::istringstream file(std::string(bytes.begin(), bytes.end()));
    const vnp::av::BoxesProblem problem = vnp::av::boxProblem(file, bytes.size());
    EXPECT_EQ(problem.text, expected);
    EXPECT_TRUE(problem.tooMany);
  }
  // And the reader refuses it before the demuxer walks it.
  vn::testing::ScratchDirectory directory("movie");
  vnp::fnd::ErrorRef error;
  EXPECT_EQ(vnp::av::AssetReader::create(writeMovie(directory, "flood.mp4", movie(inUserData)), &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->localizedDescription(), expected);
}

// A fragment of a few hundred bytes claiming 80 million samples: refused by its count before the
// demuxer makes room for them, so the reader needs no more memory than a small movie does.
TEST(MovieBoxes, TheMovieReaderRefusesSamplesTheMediaDataCannotHold) {
  if (vn::testing::kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  vn::testing::ScratchDirectory directory("movie");
  MovieParts parts;
  parts.fragment = fullBox("trun", 0, u32(80'000'000));
  const std::string path = writeMovie(directory, "claims.mp4", movie(parts));
  // A movie the demuxer reads whole opens under the same limit.
  const std::string plain = writeMovie(directory, "plain.mp4", movie({}));
  EXPECT_EXIT(
      {
        vn::testing::limitAddressSpaceTo(std::size_t{256} << 20);
        vnp::fnd::ErrorRef error;
        if (vnp::av::AssetReader::create(plain, &error) == nullptr) std::_Exit(1);
        if (vnp::av::AssetReader::create(path, &error) != nullptr || error == nullptr) std::_Exit(2);
        std::_Exit(error->localizedDescription() ==
                           "The movie claims 80000000 samples, more than its 16 bytes of media data hold."
                       ? 0
                       : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A playlist is no movie: the reader hands the file to the movie demuxer alone, so no other
// demuxer goes on to open the files it names, which no walk of the playlist's bytes could hold.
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
