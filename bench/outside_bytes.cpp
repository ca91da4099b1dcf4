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
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "bench/outside_bytes/OutsideBytes.h"
#include "frontend/FrontEndCommand.h"
#include "platform/linux/xpc/Wire.h"
#include "standin/common/DapSession.h"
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

// ---- crash reports

const std::string kReportHeader = "{\"app_name\":\"Zeb\",\"bug_type\":\"309\"}\n";

void parseReport(const std::string& text) {
  try {
    const vn::ParsedCrashLog log = vn::ConcatedJSONCrashLogParser().parse(text);
    built(log.executablePath.size() + log.identifier.size() + log.processName.size() + log.parentProcessName.size() +
          log.exceptionDescription.size() + log.crashedThreadDescription.size() + log.coalitionName.size());
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

std::string plainReport(std::size_t n) {
  std::string body =
      "{\"procName\":\"Zeb\",\"usedImages\":[{\"name\":\"Zeb\"}],\"threads\":[{\"triggered\":true,\"frames\":[";
  for (std::size_t i = 0; i < n / 32; ++i)
    body += std::string(i == 0 ? "" : ",") + "{\"imageIndex\":0,\"symbol\":\"f\"}";
  return kReportHeader + body + "]}]}";
}

// Every frame names the one image, whose name is one character of n/2 bytes.
std::string framesNamingOneLongImage(std::size_t n) {
  const std::string body = "{\"usedImages\":[{\"name\":\"e" + repeated("\xCC\x81", n / 4) +
                           "\"}],\"threads\":[{\"triggered\":true,\"frames\":[{}" + repeated(",{}", n / 6) + "]}]}";
  return kReportHeader + body;
}
// ---- the XPC wire

void decodeMessage(const std::string& datagram) {
  static const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int descriptors[] = {descriptor};
  try {
    benchmark::DoNotOptimize(vnp::xpc::wire::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()), descriptors));
  } catch (const vnp::xpc::wire::WireError&) {
    // A refusal is a read too.
  }
}

std::string message(std::uint8_t tag, std::size_t count, const std::string& elements) {
  std::string out(vnp::xpc::wire::kHeaderSize, '\0');
  out += static_cast<char>(tag);
  littleEndian(out, count, 4);
  return out + elements;
}

std::string wireText(std::string_view text) {
  std::string out;
  littleEndian(out, text.size(), 4);
  return out + std::string(text);
}
// ---- the debug adapter

void serveSession(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  vnsim::DapSession(in, out, [](const std::string&) {}).run();
  built(out.str().size());
}

std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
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
  const auto report = [](std::string_view piece, std::string_view before, std::string_view after) {
    return Make([=](std::size_t n) {
      return kReportHeader + std::string(before) + repeated(piece, n / piece.size()) + std::string(after);
    });
  };
  const auto header = [](std::string_view line) {
    return Make([=](std::size_t n) { return repeated(line, n / line.size()) + framed("{}"); });
  };
  const auto command = [](std::string_view before, char digit, std::string_view after) {
    return Make([=](std::size_t n) { return std::string(before) + std::string(n, digit) + std::string(after); });
  };
  const std::string longLine = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  const std::string launch = framed("{\"seq\":1,\"type\":\"request\",\"command\":\"launch\"}");
  return {
      {"crash log JSON", kPlain, 20'000, plainReport, parseReport},
      {"crash log JSON", "objects nested n/5 deep", 20'000,
       [](std::size_t n) { return kReportHeader + repeated("{\"a\":", n / 5) + "1" + std::string(n / 5, '}'); },
       parseReport},
      {"crash log JSON", "a string of n bytes", 20'000, report("x", "{\"procName\":\"", "\"}"), parseReport},
      {"crash log JSON", "one character of n bytes", 20'000, report("\xCC\x81", "{\"procName\":\"e", "\"}"),
       parseReport},
      {"crash log JSON", "n/8 keys", 20'000,
       [](std::size_t n) {
         std::string body = "{";
         for (std::size_t i = 0; i < n / 8; ++i) body += "\"k" + std::to_string(i) + "\":1,";
         return kReportHeader + body + "\"z\":1}";
       },
       parseReport},
      {"crash log JSON", "n/7 objects", 20'000, report("{\"a\":1}", "", ""), parseReport},
      {"crash log JSON", "n/6 frames naming one n/2-byte image", 20'000, framesNamingOneLongImage, parseReport},
      {"crash log JSON", "n/3 empty frames", 20'000,
       [](std::size_t n) { return kReportHeader + "{\"threads\":[{\"frames\":[{}" + repeated(",{}", n / 3) + "]}]}"; },
       parseReport},
      {"XPC wire", kPlain, 5'000, [](std::size_t n) { return message(9, n, repeated("\x06" + wireText("entry"), n)); },
       decodeMessage},
      {"XPC wire", "arrays nested n deep", 5'000,
       [](std::size_t n) {
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + repeated(std::string("\x09\x01\0\0\0", 5), n) + "\x01";
       },
       decodeMessage},
      {"XPC wire", "a dictionary of n keys", 5'000,
       [](std::size_t n) {
         std::string entries;
         for (std::size_t i = 0; i < n; ++i) entries += wireText("k" + std::to_string(i)) + "\x01";
         return message(10, n, entries);
       },
       decodeMessage},
      {"XPC wire", "n keys aimed at an unkeyed hash", 5'000,
       [](std::size_t n) {
         std::size_t slots = 16;
         while (slots < 2 * n) slots *= 2;
         std::string entries;
         for (std::size_t i = 0, found = 0; found < n; ++i) {
           const std::string key = "k" + std::to_string(i);
           if ((std::hash<std::string_view>{}(key) & (slots - 1)) >= slots / 64) continue;
           entries += wireText(key) + "\x01";
           ++found;
         }
         return message(10, n, entries);
       },
       decodeMessage},
      {"XPC wire", "64 nested dictionaries claiming n bytes", 100'000,
       [](std::size_t n) {
         const std::string filler = "\x06" + wireText(std::string(n, 'x'));
         std::string levels;
         for (int level = 0; level < vnp::xpc::kMaxDepth; ++level) {
           const std::size_t rest = filler.size() + 10 * static_cast<std::size_t>(vnp::xpc::kMaxDepth - 1 - level) + 5;
           levels += '\x0a';
           littleEndian(levels, rest / 5, 4);
           levels += wireText("k");
         }
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + levels + filler;
       },
       decodeMessage},
      {"XPC wire", "an array of n empty dictionaries", 5'000,
       [](std::size_t n) { return message(9, n, repeated(std::string("\x0a\0\0\0\0", 5), n)); }, decodeMessage},
      {"XPC wire", "a dictionary claiming all, then n empty ones", 5'000,
       [](std::size_t n) {
         std::string inner = "\x09";
         littleEndian(inner, n, 4);
         inner += repeated(std::string("\x0a\0\0\0\0", 5), n);
         std::string body = "\x0a";
         littleEndian(body, (wireText("k").size() + inner.size()) / 5, 4);
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + body + wireText("k") + inner;
       },
       decodeMessage},
      {"XPC wire", "n references to one descriptor", 5'000,
       [](std::size_t n) { return message(9, n, repeated(std::string("\x0D\0\0\0\0", 5), n)); }, decodeMessage},
      {"DAP headers", kPlain, 100'000, [=](std::size_t n) { return repeated(launch, n / launch.size()); },
       serveSession},
      {"DAP headers", "n bytes of short header lines", 100'000, header("X-Filler: abcdefgh\r\n"), serveSession},
      {"DAP headers", "n bytes of 1 KB header lines", 100'000, header(longLine), serveSession},
      {"DAP headers", "a header claiming 10 n bytes before n", 100'000,
       [](std::size_t n) { return "Content-Length: " + std::to_string(10 * n) + "\r\n\r\n" + std::string(n, 'x'); },
       serveSession},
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
  return run(argc, argv, {propertyListShapes, machOShapes, movieShapes, shapes});
}
