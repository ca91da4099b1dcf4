// What each reader of bytes that an app, a file or a peer controls costs at two sizes, N and 10N,
// for the worst shapes we know of, beside plain input of the reader at the same two sizes, all
// measured in the same run. Work bounded by the size grows about 10 times from N to 10N; a reader
// that re-reads an object per reference, or searches again from each position, grows about 100
// times. One line a shape ends "growth x<shape's ratio> (plain x<plain input's ratio>)"; the goal
// is no ratio above 12.
// Memory and output are bounded the same way. The line under each shape gives the most the read
// held at once (every allocation counted, C libraries' too) and, where the reader builds text or
// tables, the size of what it built, at N and 10N; it ends "memory x<ratio> (plain x<ratio>),
// <bytes> B per input byte (plain <bytes>)". The goals: no ratio above 12, and no shape holding
// more than 4 times per input byte what its reader's plain input holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "bench/outside_bytes/OutsideBytes.h"
#include "frontend/FrontEndCommand.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "vnp/cg/Image.h"
#include "vnp/fnd/RegularExpression.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/uti/UTType.h"

// Every allocation of the process passes through these, the C libraries' (property lists, movies,
// patterns) as well as operator new's: the executable's definitions take the place of the C
// library's, which they call. A block counts with its usable size.
extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  void* block = __libc_malloc(size);
  vn::bench::outside::taken(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  vn::bench::outside::taken(block);
  return block;
}

void* realloc(void* block, std::size_t size) noexcept {
  const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A failed growth keeps the old block; a shrink to nothing frees it.
  if (moved == nullptr && size != 0) return nullptr;
  vn::bench::outside::heldBytes.fetch_sub(before, std::memory_order_relaxed);
  vn::bench::outside::taken(moved);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  vn::bench::outside::taken(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(::getpagesize()), size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  *block = memalign(alignment, size);
  return *block == nullptr && size != 0 ? ENOMEM : 0;
}

void free(void* block) noexcept {
  vn::bench::outside::released(block);
  __libc_free(block);
}

}  // extern "C"

namespace vn::bench::outside {

namespace {

// ---- JPEG images

std::string jpegOf(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    pixels[at] = static_cast<std::uint8_t>(at / 4), pixels[at + 1] = static_cast<std::uint8_t>(at / 4 / width);
    pixels[at + 2] = 7, pixels[at + 3] = 255;
  }
  auto destination = vnp::imageio::ImageDestination::createWithData(vnp::uti::kUTTypeJPEG, 1);
  destination->addImage(
      vnp::cg::Image::make(width, height, width * 4, std::move(pixels), vnp::cg::ColorSpaceCreateDeviceRGB()),
      {0.9, 1});
  if (!destination->finalize()) std::abort();
  const std::vector<std::uint8_t> bytes = destination->data();
  return {bytes.begin(), bytes.end()};
}

// A small image whose frame header claims a width of n and a height of 1000.
std::string claimingWidth(std::size_t n) {
  std::string bytes = jpegOf(33, 17);
  const std::size_t frame = bytes.find("\xFF\xC0");
  if (frame == std::string::npos) std::abort();
  for (auto [at, side] : {std::pair{frame + 5, std::size_t{1000}}, std::pair{frame + 7, n}}) {
    bytes[at] = static_cast<char>(side >> 8), bytes[at + 1] = static_cast<char>(side);
  }
  return bytes;
}

void decodeImage(const std::string& bytes) {
  const auto source = vnp::imageio::ImageSource::createWithData({bytes.begin(), bytes.end()});
  if (source) benchmark::DoNotOptimize(source->createImageAtIndex(0));
}
// ---- WebM

void readWebM(const std::string& file) {
  try {
    benchmark::DoNotOptimize(
        vn::WebMFileReader::read(vn::ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

// A recording of n clusters whose blocks hold `blockSize` bytes, the first a key frame, after
// `voids` empty elements of two bytes each in its segment.
std::string recording(std::size_t n, std::size_t blockSize, std::size_t voids = 0) {
  vnbase::ByteWriter out;
  out.append(vn::WebM::ebmlHeader());
  const auto segment = vn::EBML::beginMaster(out, vn::WebM::kSegmentID);
  const auto tracks = vn::EBML::beginMaster(out, vn::WebM::kTracksID);
  const auto entry = vn::EBML::beginMaster(out, vn::WebM::kTrackEntryID);
  vn::EBML::unsignedInteger(out, vn::WebM::kTrackNumberID, 1);
  vn::EBML::string(out, vn::WebM::kCodecIDID, vn::WebM::kH264CodecID);
  vn::EBML::endMaster(out, entry);
  vn::EBML::endMaster(out, tracks);
  for (std::size_t i = 0; i < voids; ++i) out.append(vn::Bytes{0xEC, 0x80});
  for (std::size_t i = 0; i < n; ++i) {
    const auto cluster = vn::EBML::beginMaster(out, vn::WebM::kClusterID);
    vn::EBML::unsignedInteger(out, vn::WebM::kTimecodeID, i);
    vn::Bytes block = {0x81, 0, 0, static_cast<std::uint8_t>(i == 0 ? 0x80 : 0)};
    for (const vn::Bytes& unit : {vn::testing::kH264SPS, vn::testing::kH264PPS, vn::Bytes(blockSize, 0x65)}) {
      for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<std::uint8_t>(unit.size() >> shift));
      block.insert(block.end(), unit.begin(), unit.end());
    }
    vn::EBML::binary(out, vn::WebM::kSimpleBlockID, block);
    vn::EBML::endMaster(out, cluster);
  }
  vn::EBML::endMaster(out, segment);
  const vn::Bytes bytes = out.take();
  return {bytes.begin(), bytes.end()};
}
// ---- regular expressions

std::function<void(const std::string&)> matchesOf(const std::string& pattern) {
  const auto expression = vnp::fnd::RegularExpression::create(pattern);
  if (expression == nullptr) {
    std::fprintf(stderr, "the pattern %s does not compile\n", pattern.c_str());
    std::exit(1);
  }
  return [expression](const std::string& text) {
    std::size_t total = 0;
    for (const auto& match : expression->matches(text)) {
      total += sizeof match;
      for (const auto& group : match.groups) total += sizeof group + (group ? group->size() : 0);
    }
    built(total);
  };
}

// The pattern is the input's first line, the text the rest: for patterns that grow with n.
void matchesOfFirstLine(const std::string& input) {
  const std::size_t end = input.find('\n');
  matchesOf(input.substr(0, end))(input.substr(end + 1));
}

// Runs of `run` characters, one short of a group or repeat of `run + 1`, each run ended by `end`.
std::string runsOneShort(std::size_t n, std::size_t run, char end) {
  std::string out;
  while (out.size() < n) out += std::string(run, 'a') + end;
  return out;
}

void replaceRunPath(const std::string& rpath) {
  try {
    benchmark::DoNotOptimize(vn::BundleDescriptor::interpolateRpathReplacements({rpath}, "/Developer"));
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

std::string notUTF8(std::size_t n) { return repeated("ab", n) + "\xff"; }

std::vector<Shape> shapes() {
  using Make = std::function<std::string(std::size_t)>;
  const auto command = [](std::string_view before, char digit, std::string_view after) {
    return Make([=](std::size_t n) { return std::string(before) + std::string(n, digit) + std::string(after); });
  };
  return {
      {"JPEG", kPlain, 400, [](std::size_t n) { return jpegOf(64, n); }, decodeImage},
      {"JPEG", "a 33x17 image claiming n x 1000", 1'000, claimingWidth, decodeImage},
      {"JSON command line", kPlain, 10'000, command("{\"id\":1,\"c\":\"text\",\"t\":\"", 'a', "\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "0.<n zeros>1e999999999", 10'000,
       command("{\"id\":0.", '0', "1e999999999,\"c\":\"touch\",\"x\":1,\"y\":1}"), vn::frontend::decodeCommandLine},
      {"JSON command line", "n zeros, each a literal", 10'000, command("{\"id\":", '0', ",\"c\":\"touch\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "an integer of n digits", 10'000, command("{\"id\":", '7', ",\"c\":\"touch\"}"),
       vn::frontend::decodeCommandLine},
      {"JSON command line", "arrays nested n/2 deep", 10'000,
       [](std::size_t n) {
         return "{\"id\":1,\"c\":\"touch\",\"x\":" + std::string(n / 2, '[') + std::string(n / 2, ']') + "}";
       },
       vn::frontend::decodeCommandLine},
      {"regular expression", kPlain, 1'000, [](std::size_t n) { return repeated("ab", n); }, matchesOf(".")},
      {"regular expression", "\\G. over ab x n + \\xff", 1'000, notUTF8, matchesOf("\\G.")},
      {"regular expression", "\\A|. over ab x n + \\xff", 1'000, notUTF8, matchesOf("\\A|.")},
      {"regular expression", "(*CR). over ab x n + \\xff", 1'000, notUTF8, matchesOf("(*CR).")},
      {"regular expression", "[ab]*c over ab x n + \\xff", 1'000, notUTF8, matchesOf("[ab]*c")},
      {"regular expression", "a(?=[^!]*!) over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf("a(?=[^!]*!)")},
      {"regular expression", "[a-z]+\\d over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf("[a-z]+\\d")},
      {"regular expression", "a{n/2} over runs of n/2 - 1 a's", 10'000,
       [](std::size_t n) { return "a{" + std::to_string(n / 2) + "}\n" + runsOneShort(n, n / 2 - 1, 'b'); },
       matchesOfFirstLine},
      {"regular expression", "(?i)^(a+)b(?:[^b](?!\\1))*+ over runs one short", 10'000,
       [](std::size_t n) { return std::string(n / 2, 'a') + "b" + runsOneShort(n / 2, n / 2 - 1, 'c'); },
       matchesOf("(?i)^(a+)b(?:[^b](?!\\1))*+")},
      // A match of many groups holds a slot for each: what a call keeps of its matches.
      {"regular expression", "100 empty groups over a x n", 10'000, [](std::size_t n) { return std::string(n, 'a'); },
       matchesOf(repeated("()", 100))},
      {"run paths", kPlain, 100'000,
       [](std::size_t n) { return "/Applications/Xcode.app/Contents/Developer" + std::string(n, 'a'); },
       replaceRunPath},
      {"run paths", "a line of n bytes of Xcodes before one", 100'000,
       [](std::size_t n) {
         return repeated("/Applications/Xcode", n / 19) + "\n/Applications/Xcode.app/Contents/Developer/z";
       },
       replaceRunPath},
      {"WebM", kPlain, 2'000, [](std::size_t n) { return recording(n, 200); }, readWebM},
      {"WebM", "n clusters of one tiny block", 2'000, [](std::size_t n) { return recording(n, 1); }, readWebM},
      {"WebM", "n*200 bytes of 2-byte elements", 2'000, [](std::size_t n) { return recording(1, 200, n * 100); },
       readWebM},
  };
}

}  // namespace

}  // namespace vn::bench::outside

// Each reader's shapes, in the order the table prints them: the rest still here.
int main(int argc, char** argv) {
  using namespace vn::bench::outside;
  return run(argc, argv,
             {propertyListShapes, machOShapes, movieShapes, crashLogShapes, xpcWireShapes, debugAdapterShapes, shapes});
}
