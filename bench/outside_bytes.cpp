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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Applications/BundleDescriptor.h"
#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "bench/MedianReporter.h"
#include "frontend/FrontEndCommand.h"
#include "platform/linux/xpc/Wire.h"
#include "standin/common/DapSession.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "vnp/av/AssetReader.h"
#include "vnp/cg/Image.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/fnd/RegularExpression.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/uti/UTType.h"

// ---- memory held at once

// Every allocation of the process passes through these, the C libraries' (property lists, movies,
// patterns) as well as operator new's: the executable's definitions take the place of the C
// library's, which they call. A block counts with its usable size.
namespace {

std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

void taken(void* block) {
  if (block == nullptr) return;
  const std::size_t now =
      heldBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block);
  std::size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void released(void* block) {
  if (block != nullptr) heldBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  void* block = __libc_malloc(size);
  taken(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  taken(block);
  return block;
}

void* realloc(void* block, std::size_t size) noexcept {
  const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A failed growth keeps the old block; a shrink to nothing frees it.
  if (moved == nullptr && size != 0) return nullptr;
  heldBytes.fetch_sub(before, std::memory_order_relaxed);
  taken(moved);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  taken(block);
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
  released(block);
  __libc_free(block);
}

}  // extern "C"

namespace {

// What the read being measured built, as it says: 0 when its reader does not say.
std::size_t builtBytes = 0;

// A read calls this with the size of the text or tables it built from the input.
void built(std::size_t bytes) { builtBytes = bytes; }

// The most a read held at once above what was held before it, and what it built.
struct Footprint {
  std::size_t peak = 0;
  std::size_t built = 0;
};

Footprint footprint(const std::function<void(const std::string&)>& read, const std::string& input) {
  builtBytes = 0;
  const std::size_t before = heldBytes.load(std::memory_order_relaxed);
  peakBytes.store(before, std::memory_order_relaxed);
  read(input);
  return {peakBytes.load(std::memory_order_relaxed) - before, builtBytes};
}

}  // namespace

namespace {

// One input shape of a reader: `make` builds the input of `n` units (or writes it to a file and
// gives its path), `read` reads it once. A reader's shape named "plain" is its reference.
struct Shape {
  std::string reader;
  std::string name;
  std::size_t n;
  std::function<std::string(std::size_t)> make;
  std::function<void(const std::string&)> read;
};

constexpr const char* kPlain = "plain";

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

void bigEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = size; i-- > 0;) out += static_cast<char>(value >> (8 * i));
}

void littleEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * i));
}

// Where the file shapes are written; removed at the end of the run.
const std::filesystem::path& scratch() {
  static const std::filesystem::path path = [] {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/bench-outside-bytes-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return path;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
  const std::string path = (scratch() / name).string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// ---- property lists

// A binary list laid out by hand: objects one after the other, then the offset table (which may
// hold more entries than objects) and the trailer.
struct BinaryList {
  std::string body = "bplist00";
  std::vector<std::uint64_t> offsets;
  std::size_t referenceSize = 2;

  std::uint64_t add(std::string_view object) {
    offsets.push_back(body.size());
    body += object;
    return offsets.size() - 1;
  }
  std::string reference(std::uint64_t object) const {
    std::string out;
    bigEndian(out, object, referenceSize);
    return out;
  }
  std::string bytes() const {
    std::string out = body;
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) bigEndian(out, offset, 4);
    out.append(6, '\0');
    out += static_cast<char>(4);
    out += static_cast<char>(referenceSize);
    bigEndian(out, offsets.size(), 8);
    bigEndian(out, 0, 8);  // the top object is the first
    bigEndian(out, table, 8);
    return out;
  }
};

// An object's marker: its type and, past 14, a count in an 8-byte integer after it.
std::string marker(std::uint8_t type, std::uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
  std::string out(1, static_cast<char>(type << 4 | 0xF));
  out += '\x13';
  bigEndian(out, count, 8);
  return out;
}

// The bytes of a value's tree: every value, and the text and data it holds.
std::size_t treeBytes(const vnp::cf::Value& value) {
  std::size_t total = sizeof value;
  if (const auto* text = value.get<std::string>()) total += text->size();
  if (const auto* data = value.get<vnp::cf::Data>()) total += data->size();
  if (const auto* array = value.get<vnp::cf::Array>()) {
    for (const auto& element : *array) total += treeBytes(element);
  }
  if (const auto* dictionary = value.get<vnp::cf::Dict>()) {
    for (const auto& [key, element] : *dictionary) total += key.size() + treeBytes(element);
  }
  return total;
}

void readList(const std::string& data) {
  const auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(data);
  built(value ? treeBytes(*value) : 0);
}

std::string plainBinaryList(std::size_t n) {
  vnp::cf::Array array;
  for (std::size_t i = 0; i < n; ++i) array.emplace_back("entry-" + std::to_string(i));
  const auto bytes =
      vnp::fnd::PropertyListSerialization::dataWithPropertyList(array, vnp::fnd::PropertyListFormat::binary);
  return {bytes->begin(), bytes->end()};
}

// One dictionary of n keys, and n more offset-table entries pointing at it.
std::string dictionaryOfManyReferences(std::size_t n) {
  BinaryList list;
  const std::uint64_t key = list.add("\x51k");
  std::string dictionary = marker(0xD, n);
  for (std::size_t i = 0; i < 2 * n; ++i) dictionary += list.reference(key);
  const std::uint64_t shared = list.add(dictionary);
  for (std::size_t i = 0; i < n; ++i) list.offsets.push_back(list.offsets[shared]);
  return list.bytes();
}

// n dictionaries that overlap, each claiming 65,535 keys: a run of DF 11 FF FF with an offset at
// each, and room after it for the last one's keys (zeros: references to the text "k").
std::string overlappingDictionaries(std::size_t n) {
  BinaryList list;
  list.add("\x51k");
  for (std::size_t i = 0; i < n; ++i) list.add("\xDF\x11\xFF\xFF");
  list.body.append(2 * 65535 + 16, '\0');
  return list.bytes();
}

// An array naming n offset-table entries, all of which give one array of two `true`s.
std::string entriesAtOneObject(std::size_t n) {
  BinaryList list;
  list.referenceSize = 4;
  std::string top = marker(0xA, n);
  for (std::size_t i = 0; i < n; ++i) top += list.reference(i + 2);
  list.add(top);
  const std::uint64_t value = list.add("\x09");
  const std::uint64_t shared = list.add("\xA2" + list.reference(value) + list.reference(value));
  for (std::size_t i = 1; i < n; ++i) list.offsets.push_back(list.offsets[shared]);
  return list.bytes();
}

// An array naming one text of 1 KiB n times.
std::string oneTextNamedOften(std::size_t n) {
  BinaryList list;
  std::string top = marker(0xA, n);
  for (std::size_t i = 0; i < n; ++i) top += list.reference(1);
  list.add(top);
  list.add(marker(0x5, 1024) + std::string(1024, 'a'));
  return list.bytes();
}

// An array naming one data of n bytes as often as a list of its size may: the read holds the
// library's copies and ours at once.
std::string oneDataNamedAsOftenAsLet(std::size_t n) {
  const auto named = [n](std::size_t times) {
    BinaryList list;
    std::string top = marker(0xA, times);
    for (std::size_t i = 0; i < times; ++i) top += list.reference(1);
    list.add(top);
    list.add(marker(0x4, n) + std::string(n, 'd'));
    return list.bytes();
  };
  std::size_t times = 1;
  while (times < 1'000 && vnp::fnd::PropertyListSerialization::propertyListWithData(named(times + 1))) ++times;
  return named(times);
}

// An array naming one text of 1 KiB n times, its count written in 16 bytes, which the library
// reads by their low eight.
std::string wideCountNamingOneText(std::size_t n) {
  BinaryList list;
  std::string top = "\xAF\x14" + std::string(8, '\0');
  bigEndian(top, n, 8);
  for (std::size_t i = 0; i < n; ++i) top += list.reference(1);
  list.add(top);
  list.add(marker(0x5, 1024) + std::string(1024, 'a'));
  return list.bytes();
}

// An array of n one-byte references to one `true`.
std::string oneByteReferences(std::size_t n) {
  BinaryList list;
  list.referenceSize = 1;
  list.add(marker(0xA, n) + std::string(n, '\x01'));
  list.add("\x09");
  return list.bytes();
}

// Arrays of one element each, n deep.
std::string deepBinaryList(std::size_t n) {
  BinaryList list;
  list.referenceSize = 4;
  for (std::size_t i = 0; i < n; ++i) list.add("\xA1" + list.reference(i + 1));
  list.add("\x51k");
  return list.bytes();
}

// ---- binary lists as the reader of our own reads them: references wider than any list has, and
// lists that name each equal value written once at every use

// A reference of `width` bytes, wider than eight if asked: the high bytes are zeros.
std::string wideReference(std::uint64_t object, std::size_t width) {
  std::string out(width > 8 ? width - 8 : 0, '\0');
  bigEndian(out, object, std::min<std::size_t>(width, 8));
  return out;
}

// n arrays, each naming the next twice, in references of `width` bytes: read as written, they
// make 2^n values.
std::string doublingArrays(std::size_t n, std::size_t width) {
  BinaryList list;
  for (std::size_t i = 0; i + 1 < n; ++i) list.add("\xA2" + wideReference(i + 1, width) + wideReference(i + 1, width));
  list.add("\xA0");
  std::string bytes = list.bytes();
  bytes[bytes.size() - 25] = static_cast<char>(width);  // the trailer's reference size
  return bytes;
}

// A chain of n arrays, each holding the next, in references of `width` bytes.
std::string chainOfArrays(std::size_t n, std::size_t width) {
  BinaryList list;
  for (std::size_t i = 0; i < n; ++i) list.add("\xA1" + wideReference(i + 1, width));
  list.add("\x09");
  std::string bytes = list.bytes();
  bytes[bytes.size() - 25] = static_cast<char>(width);  // the trailer's reference size
  return bytes;
}

// A value as the library writes it in the binary form, each equal text, number or `true` once.
std::string writtenOnce(const vnp::cf::Value& value) {
  const auto bytes =
      vnp::fnd::PropertyListSerialization::dataWithPropertyList(value, vnp::fnd::PropertyListFormat::binary);
  return {bytes->begin(), bytes->end()};
}

// n equal URL-type entries of an Info.plist, their texts shared.
std::string equalURLTypes(std::size_t n) {
  const vnp::cf::Dict entry{{"CFBundleURLName", "com.example.app.url"},
                            {"CFBundleURLSchemes", vnp::cf::Array{"example", "example-app"}},
                            {"CFBundleTypeRole", "Editor"}};
  return writtenOnce(
      vnp::cf::Dict{{"CFBundleIdentifier", "com.example.app"}, {"CFBundleURLTypes", vnp::cf::Array(n, entry)}});
}

// n names of one URL-type entry, as a writer writes a container it is given many times: once.
std::string oneURLTypeNamedOften(std::size_t n) {
  BinaryList list;
  list.referenceSize = 1;
  list.add(marker(0xA, n) + std::string(n, '\x01'));
  list.add("\xD2\x02\x03\x04\x05");
  list.add(
      "\x5F\x10\x0F"
      "CFBundleURLName");
  list.add(
      "\x5F\x10\x12"
      "CFBundleURLSchemes");
  list.add(
      "\x5F\x10\x0F"
      "com.example.app");
  list.add("\xA1\x06");
  list.add(
      "\x57"
      "example");
  return list.bytes();
}

// One UTF-16 text of 16 plain characters named n times: each naming makes 16 bytes of text.
std::string oneUTF16TextNamedOften(std::size_t n) {
  BinaryList list;
  std::string top = marker(0xA, n);
  for (std::size_t i = 0; i < n; ++i) top += list.reference(1);
  list.add(top);
  std::string text = "\x6F\x10\x10";
  for (int i = 0; i < 16; ++i) text += std::string("\0a", 2);
  list.add(text);
  return list.bytes();
}

const std::string kXMLHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

std::string plainXMLList(std::size_t n) {
  std::string out = kXMLHead + "<array>\n";
  for (std::size_t i = 0; i < n; ++i) out += "<string>entry-" + std::to_string(i) + "</string>\n";
  return out + "</array>\n</plist>\n";
}

// n/10 attributes declared for "true", each of n elements given them all by the parser.
std::string xmlDeclaredAttributes(std::size_t n) {
  std::string declarations;
  for (std::size_t i = 0; i < n / 10; ++i) declarations += " a" + std::to_string(i) + " CDATA \"x\"";
  return "<!DOCTYPE plist [<!ATTLIST true" + declarations + ">]><plist><array>" + repeated("<true/>", n) +
         "</array></plist>";
}

std::string deepXMLList(std::size_t n) {
  return kXMLHead + repeated("<array>", n) + repeated("</array>", n) + "\n</plist>\n";
}

std::string xmlDictionaryOfManyKeys(std::size_t n) {
  std::string out = kXMLHead + "<dict>\n";
  for (std::size_t i = 0; i < n; ++i) out += "<key>k" + std::to_string(i) + "</key><true/>\n";
  return out + "</dict>\n</plist>\n";
}

// n keys of seventeen blocks "az" or "bY" each, which a hash taking each character as 33 times the
// one before puts in one chain; every `every`th holds `odd`, the others true.
std::string xmlCollidingKeys(std::size_t n, std::size_t every, const std::string& odd) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += "<key>";
    for (int block = 0; block < 17; ++block) out += (i >> block & 1) != 0 ? "bY" : "az";
    out += "</key>" + (i % every == every - 1 ? odd : std::string("<true/>")) + "\n";
  }
  return out;
}

// An empty dictionary with an attribute among them, which a look apart from the parse took for a
// dictionary opened, and so for a new allowance of keys.
std::string xmlCollidingKeysPastEmptyDictionaries(std::size_t n) {
  return kXMLHead + "<dict>\n" + xmlCollidingKeys(n, 1000, "<dict a=\"1\"/>") + "</dict>\n</plist>\n";
}

// As many full dictionaries of such keys as n keys make: all read.
std::string xmlFullDictionariesOfCollidingKeys(std::size_t n) {
  const std::string full = "<dict>\n" + xmlCollidingKeys(1024, 2, "<dict a=\"1\"/>") + "</dict>\n";
  return kXMLHead + "<array>\n" + repeated(full, n / 1024) + "</array>\n</plist>\n";
}

// ---- Mach-O

std::string thin64(std::size_t commands, const std::string& commandBytes) {
  std::string out;
  littleEndian(out, 0xFEEDFACF, 4);
  littleEndian(out, 0x0100000C, 4);  // arm64
  littleEndian(out, 0, 4);
  littleEndian(out, 2, 4);  // an executable
  littleEndian(out, commands, 4);
  littleEndian(out, commandBytes.size(), 4);
  littleEndian(out, 0, 8);
  return out + commandBytes;
}

std::string loadCommand(std::uint32_t command, std::size_t size, std::string_view content = {}) {
  std::string out;
  littleEndian(out, command, 4);
  littleEndian(out, size, 4);
  out += content;
  out.resize(size, '\0');
  return out;
}

void describeBinary(const std::string& path) {
  vn::BinaryDescriptor descriptor(path);
  benchmark::DoNotOptimize(descriptor.uuid());
  std::size_t text = 0;
  for (const std::string& runPath : descriptor.rpaths()) text += runPath.size();
  built(text);
}

std::string plainBinary(std::size_t n) {
  std::string uuid = loadCommand(0x1B, 24, std::string(16, '\x5A'));
  std::string runPath;
  littleEndian(runPath, 12, 4);
  runPath += "@rpath/x";
  std::string file = thin64(2, uuid + loadCommand(0x8000001C, 24, runPath));
  file.append(16 * n, '\0');
  return writeFile("plain-" + std::to_string(n), file);
}

std::string binaryOfCommands(const std::string& name, std::size_t n, const std::string& command) {
  return writeFile(name + "-" + std::to_string(n), thin64(n, repeated(command, n)));
}

// n slices in the universal header, every one pointing at one thin image of n commands.
std::string universalOfSharedSlices(std::size_t n) {
  std::string file;
  bigEndian(file, 0xCAFEBABE, 4);
  bigEndian(file, n, 4);
  const std::uint64_t image = 8 + 20 * n;
  for (std::size_t i = 0; i < n; ++i) {
    bigEndian(file, 0x0100000C, 4);
    bigEndian(file, 0, 4);
    bigEndian(file, image, 4);
    bigEndian(file, 32 + 16 * n, 4);
    bigEndian(file, 0, 4);
  }
  file += thin64(n, repeated(loadCommand(0x26, 16), n));
  return writeFile("universal-" + std::to_string(n), file);
}

// ---- movies

std::string movieOf(const std::string& name, std::size_t size, std::size_t boxLength) {
  std::string file;
  bigEndian(file, 24, 4);
  file += "ftypqt  ";
  file.append(12, '\0');
  std::string box;
  bigEndian(box, boxLength, 4);
  box += boxLength == size - 24 ? "mdat" : "free";
  box.resize(boxLength, '\0');
  file.reserve(size);
  while (file.size() + boxLength <= size) file += box;
  return writeFile(name + "-" + std::to_string(size), file);
}

std::string box(std::string_view type, const std::string& payload) {
  std::string out;
  bigEndian(out, payload.size() + 8, 4);
  return out + std::string(type) + payload;
}

// A movie of one H.264 track, empty unless `sampleTable` fills it, and a fragment of `samples`
// one-byte samples without fields of their own, `inMovie` among the movie's boxes, and 16 bytes of
// media data unless `mediaData` says otherwise.
std::string fragmentedMovie(const std::string& name, std::uint32_t samples, const std::string& inMovie = {},
                            const std::string& sampleTable = {}, std::size_t mediaData = 16) {
  const auto number = [](std::uint64_t value, std::size_t size) {
    std::string out;
    bigEndian(out, value, size);
    return out;
  };
  const auto u32 = [&](std::uint64_t value) { return number(value, 4); };
  const auto full = [&](std::string_view type, std::uint32_t versionAndFlags, const std::string& payload) {
    return box(type, u32(versionAndFlags) + payload);
  };
  const std::string zeros(32, '\0');
  const std::string matrix = u32(0x10000) + zeros.substr(0, 12) + u32(0x10000) + zeros.substr(0, 12) + u32(0x40000000);
  const std::string avcC = box("avcC", std::string("\x01\x42\x00\x1e\xff\xe1", 6) + number(4, 2) +
                                           std::string("\x67\x42\x00\x1e\x01", 5) + number(2, 2) + "\x68\xce");
  const std::string avc1 = box("avc1", zeros.substr(0, 6) + number(1, 2) + zeros.substr(0, 16) + number(64, 2) +
                                           number(64, 2) + u32(0x480000) + u32(0x480000) + u32(0) + number(1, 2) +
                                           zeros + number(0x18, 2) + number(0xFFFF, 2) + avcC);
  const std::string stbl =
      box("stbl", full("stsd", 0, u32(1) + avc1) + (sampleTable.empty()
                                                        ? full("stts", 0, u32(0)) + full("stsc", 0, u32(0)) +
                                                              full("stsz", 0, u32(0) + u32(0)) + full("stco", 0, u32(0))
                                                        : sampleTable));
  const std::string minf = box(
      "minf", full("vmhd", 1, zeros.substr(0, 8)) + box("dinf", full("dref", 0, u32(1) + full("url ", 1, ""))) + stbl);
  const std::string mdia =
      box("mdia", full("mdhd", 0, u32(0) + u32(0) + u32(90000) + u32(0) + u32(0x55C40000)) +
                      full("hdlr", 0, u32(0) + "vide" + zeros.substr(0, 12) + "v" + zeros.substr(0, 1)) + minf);
  const std::string trak = box(
      "trak",
      full("tkhd", 3, u32(0) + u32(0) + u32(1) + zeros.substr(0, 28) + matrix + u32(64 << 16) + u32(64 << 16)) + mdia);
  const std::string mvhd = full("mvhd", 0,
                                u32(0) + u32(0) + u32(1000) + u32(0) + u32(0x10000) + number(0x100, 2) +
                                    zeros.substr(0, 10) + matrix + zeros.substr(0, 24) + u32(2));
  const std::string mvex = box("mvex", full("trex", 0, u32(1) + u32(1) + u32(0) + u32(1) + u32(0)));
  const std::string traf =
      box("traf", full("tfhd", 0x20000, u32(1)) + full("tfdt", 0, u32(0)) + full("trun", 0, u32(samples)));
  return writeFile(name, box("ftyp", "isom" + u32(512) + "isommp41") + box("moov", mvhd + trak + mvex + inMovie) +
                             box("moof", full("mfhd", 0, u32(1)) + traf) + box("mdat", std::string(mediaData, '\0')));
}

// A track of n one-byte samples in one chunk, its edit list of n/10 edits each covering them all:
// a reader that copied the samples an edit covers for each edit would hold n^2/10 of them.
std::string editedMovie(std::size_t n) {
  const auto u32 = [](std::uint64_t value) {
    std::string out;
    bigEndian(out, value, 4);
    return out;
  };
  const auto full = [&](std::string_view type, const std::string& payload) { return box(type, u32(0) + payload); };
  std::string edits;
  for (std::size_t i = 0; i < n / 10; ++i) edits += u32(n) + u32(0) + u32(0x10000);
  const std::string table = full("stts", u32(1) + u32(n) + u32(1)) + full("stsc", u32(1) + u32(1) + u32(n) + u32(1)) +
                            full("stsz", u32(1) + u32(n)) + full("stco", u32(1) + u32(0)) +
                            box("edts", full("elst", u32(n / 10) + edits));
  return fragmentedMovie("edits-" + std::to_string(n), 1, {}, table, n + 1);
}

// n one-byte samples in the movie box's table, one size for them all, each paying two bytes of the
// media data (a one-byte length and a NAL unit's header); every other one a sync sample when
// `syncs` says so, which takes an stss entry each.
std::string oneByteSamples(std::size_t n, bool syncs) {
  const auto u32 = [](std::uint64_t value) {
    std::string out;
    bigEndian(out, value, 4);
    return out;
  };
  const auto full = [&](std::string_view type, const std::string& payload) { return box(type, u32(0) + payload); };
  std::string stss;
  for (std::size_t i = 0; syncs && i < n; i += 2) stss += u32(i + 1);
  const std::string table = full("stts", u32(1) + u32(n) + u32(1)) + full("stsc", u32(1) + u32(1) + u32(n) + u32(1)) +
                            full("stsz", u32(1) + u32(n)) + full("stco", u32(1) + u32(0)) +
                            (syncs ? full("stss", u32(n / 2 + n % 2) + stss) : "");
  const std::string name = std::string(syncs ? "syncs-" : "one-size-") + std::to_string(n);
  const std::string path = fragmentedMovie(name, 0, {}, table, 2 * n);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes[bytes.find("avcC") + 8] = '\xFC';  // lengths of one byte
  return writeFile(name, bytes);
}

// ---- movies: boxes a demuxer read as the movie, a hole, segment indexes

// A fragmented movie of n one-byte samples and n bytes of media data, its moov and moof inside one
// top-level `wrapper` box: no movie box at all.
std::string wrappedMovie(const std::string& wrapper, std::size_t n) {
  const std::string name = wrapper + "-" + std::to_string(n);
  const std::string path = fragmentedMovie(name, static_cast<std::uint32_t>(n), {}, {}, n);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t movie = bytes.find("moov") - 4;
  const std::size_t media = bytes.rfind("mdat", bytes.size() - n) - 4;
  return writeFile(name,
                   bytes.substr(0, movie) + box(wrapper, bytes.substr(movie, media - movie)) + bytes.substr(media));
}

// A fragment of n one-byte samples over an mdat of n bytes that are a hole: n bytes long, a block
// or two on disk.
std::string movieOverAHole(std::size_t n) {
  const std::string path = fragmentedMovie("hole-" + std::to_string(n), static_cast<std::uint32_t>(n), {}, {}, 0);
  const auto size = std::filesystem::file_size(path);
  std::string header;
  bigEndian(header, 8 + n, 4);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(size - 8));
  file.write(header.data(), 4);
  file.close();
  std::filesystem::resize_file(path, size + n);
  return path;
}

// A fragmented movie with sidx boxes of 8,192 references each, n bytes of them, before its
// fragment, each box's references falling in size.
std::string fallingSegmentIndexes(std::size_t n) {
  std::string references;
  for (std::uint32_t i = 0; i < 8192; ++i) {
    bigEndian(references, 8192 - i, 4);
    bigEndian(references, 1, 4);
    bigEndian(references, 0x90000000, 4);
  }
  std::string head;
  bigEndian(head, 0, 4);      // version and flags
  bigEndian(head, 1, 4);      // reference id
  bigEndian(head, 90000, 4);  // timescale
  bigEndian(head, 0, 8);      // earliest presentation time, first offset
  bigEndian(head, 8192, 4);   // reserved, reference count
  const std::string sidx = box("sidx", head + references);
  const std::string name = "sidx-" + std::to_string(n);
  const std::string path = fragmentedMovie(name, 1);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.insert(bytes.find("moof") - 4, repeated(sidx, std::max<std::size_t>(n / sidx.size(), 1)));
  return writeFile(name, bytes);
}

void openMovie(const std::string& path) {
  vnp::fnd::ErrorRef error;
  benchmark::DoNotOptimize(vnp::av::AssetReader::create(path, &error));
}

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
  const auto macho = [](const std::string& name, std::uint32_t command, std::size_t size, std::string content = {}) {
    return Make([=](std::size_t n) { return binaryOfCommands(name, n, loadCommand(command, size, content)); });
  };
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
      {"binary plist", kPlain, 2'000, plainBinaryList, readList},
      {"binary plist", "n offsets at one dictionary of n keys", 2'000, dictionaryOfManyReferences, readList},
      {"binary plist", "n overlapping dictionaries (DF 11 FF FF)", 256, overlappingDictionaries, readList},
      {"binary plist", "arrays nested n deep", 20'000, deepBinaryList, readList},
      {"binary plist", "n table entries at one object", 20'000, entriesAtOneObject, readList},
      {"binary plist", "one 1 KiB text named n times", 2'000, oneTextNamedOften, readList},
      {"binary plist", "n one-byte references", 100'000, oneByteReferences, readList},
      {"binary plist", "one n-byte data named as often as let", 10'000, oneDataNamedAsOftenAsLet, readList},
      {"binary plist", "one 1 KiB text named n times, counted in 16 bytes", 1'000, wideCountNamingOneText, readList},
      {"binary plist", "n arrays each naming the next twice, 9-byte refs", 23,
       [](std::size_t n) { return doublingArrays(n, 9); }, readList},
      {"binary plist", "n arrays each naming the next twice, 8-byte refs", 23,
       [](std::size_t n) { return doublingArrays(n, 8); }, readList},
      {"binary plist", "a chain of n arrays, 9-byte refs", 10'000, [](std::size_t n) { return chainOfArrays(n, 9); },
       readList},
      {"binary plist", "a chain of n arrays, 8-byte refs", 10'000, [](std::size_t n) { return chainOfArrays(n, 8); },
       readList},
      {"binary plist", "n x \"abc\" written once", 2'000,
       [](std::size_t n) { return writtenOnce(vnp::cf::Array(n, "abc")); }, readList},
      {"binary plist", "n x true written once", 2'000,
       [](std::size_t n) { return writtenOnce(vnp::cf::Array(n, true)); }, readList},
      {"binary plist", "n equal URL types written once", 250, equalURLTypes, readList},
      {"binary plist", "one URL-type entry named n times", 250, oneURLTypeNamedOften, readList},
      {"binary plist", "one 16-character UTF-16 text named n times", 2'000, oneUTF16TextNamedOften, readList},
      {"XML plist", kPlain, 5'000, plainXMLList, readList},
      {"XML plist", "arrays nested n deep", 20'000, deepXMLList, readList},
      {"XML plist", "a dictionary of n keys", 5'000, xmlDictionaryOfManyKeys, readList},
      {"XML plist", "n/10 declared attributes on n elements", 5'000, xmlDeclaredAttributes, readList},
      {"XML plist", "n colliding keys, <dict a=\"1\"/> every 1,000", 5'000, xmlCollidingKeysPastEmptyDictionaries,
       readList},
      {"XML plist", "n colliding keys in dictionaries of 1,024", 51'200, xmlFullDictionariesOfCollidingKeys, readList},
      {"Mach-O", kPlain, 2'000, plainBinary, describeBinary},
      {"Mach-O", "n load commands", 2'000, macho("commands", 0x26, 16), describeBinary},
      {"Mach-O", "n run paths", 2'000, macho("rpaths", 0x8000001C, 16, std::string("\x0c\0\0\0a", 5)), describeBinary},
      {"Mach-O", "n segments", 2'000, macho("segments", 0x19, 72), describeBinary},
      {"Mach-O", "n slices at one image of n commands", 2'000, universalOfSharedSlices, describeBinary},
      {"movie", kPlain, 64'000'000 / 10, [](std::size_t n) { return movieOf("plain", n, n - 24); }, openMovie},
      {"movie", "n bytes of 8-byte boxes", 64'000'000 / 10, [](std::size_t n) { return movieOf("tiny", n, 8); },
       openMovie},
      {"movie", "n bytes of 1 KiB boxes", 64'000'000 / 10, [](std::size_t n) { return movieOf("small", n, 1024); },
       openMovie},
      {"movie", "a fragment claiming 1000 n samples", 10'000,
       [](std::size_t n) {
         return fragmentedMovie("claim-" + std::to_string(n), static_cast<std::uint32_t>(1000 * n));
       },
       openMovie},
      {"movie", "n/10 edits each over n one-byte samples", 2'000, editedMovie, openMovie},
      {"movie", "n one-byte samples of one stsz size", 400'000, [](std::size_t n) { return oneByteSamples(n, false); },
       openMovie},
      {"movie", "n one-byte samples, every other a sync", 400'000,
       [](std::size_t n) { return oneByteSamples(n, true); }, openMovie},
      {"movie", "n bytes of 8-byte boxes in moov/udta", 64'000'000 / 10,
       [](std::size_t n) {
         return fragmentedMovie("udta-" + std::to_string(n), 1, box("udta", repeated(box("free", ""), n / 8)));
       },
       openMovie},
      {"movie", "moov and moof of n samples in a hoov", 1'000'000,
       [](std::size_t n) { return wrappedMovie("hoov", n); }, openMovie},
      {"movie", "moov and moof of n samples in a free", 1'000'000,
       [](std::size_t n) { return wrappedMovie("free", n); }, openMovie},
      {"movie", "n one-byte samples over a hole", 8'000'000, movieOverAHole, openMovie},
      {"movie", "n bytes of falling sidx references", 590'000, fallingSegmentIndexes, openMovie},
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

std::string benchmarkName(const Shape& shape, int scale) {
  return shape.reader + ": " + shape.name + (scale == 1 ? " @N" : " @10N");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Large blocks stay in the heap: mapped and faulted in anew at each read, they made a shape's
  // growth depend on the shapes that ran before it rather than on its reader.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::vector<Shape> all = shapes();
  std::map<std::string, std::string> inputs;
  for (const Shape& shape : all) {
    for (const int scale : {1, 10}) {
      const std::string name = benchmarkName(shape, scale);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&shape, &inputs, name, scale](benchmark::State& state) {
                                     auto [input, made] = inputs.try_emplace(name);
                                     if (made) input->second = shape.make(shape.n * static_cast<std::size_t>(scale));
                                     for (auto _ : state) shape.read(input->second);
                                   })
          ->Repetitions(5)
          ->ReportAggregatesOnly(true)
          ->MinTime(0.05)
          ->Unit(benchmark::kMillisecond);
    }
  }
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time: the machine may be shared, and these readers work on one thread.
  auto& medians = reporter.cpuMicroseconds;
  const auto growth = [&](const Shape& shape) {
    const double small = medians[benchmarkName(shape, 1)];
    return small > 0 ? medians[benchmarkName(shape, 10)] / small : 0.0;
  };
  std::map<std::string, double> plainGrowth;
  for (const Shape& shape : all) {
    if (shape.name == kPlain) plainGrowth[shape.reader] = growth(shape);
  }
  // Memory and output: the median of three reads of each input, after the timed runs warmed what
  // a reader keeps for the process.
  const auto inputBytes = [](const std::string& input) -> std::size_t {
    std::error_code failed;
    if (input.starts_with(scratch().string())) {
      const auto size = std::filesystem::file_size(input, failed);
      if (!failed) return size;
    }
    return input.size();
  };
  struct Measured {
    std::size_t input = 0;
    Footprint use;
  };
  std::map<std::string, Measured> measured;
  for (const Shape& shape : all) {
    for (const int scale : {1, 10}) {
      const std::string name = benchmarkName(shape, scale);
      const auto input = inputs.find(name);
      if (input == inputs.end()) continue;
      std::vector<Footprint> reads;
      for (int i = 0; i < 3; ++i) reads.push_back(footprint(shape.read, input->second));
      std::sort(reads.begin(), reads.end(), [](const Footprint& a, const Footprint& b) { return a.peak < b.peak; });
      measured[name] = {inputBytes(input->second), reads[1]};
    }
  }
  const auto ratio = [](double small, double large) { return small > 0 ? large / small : 0.0; };
  const auto at = [&](const Shape& shape, int scale) { return measured[benchmarkName(shape, scale)]; };
  const auto memoryGrowth = [&](const Shape& shape) {
    return ratio(static_cast<double>(at(shape, 1).use.peak), static_cast<double>(at(shape, 10).use.peak));
  };
  const auto builtGrowth = [&](const Shape& shape) {
    return ratio(static_cast<double>(at(shape, 1).use.built), static_cast<double>(at(shape, 10).use.built));
  };
  // Per input byte at 10N, where a fixed cost weighs least.
  const auto perInputByte = [&](const Shape& shape) {
    const Measured large = at(shape, 10);
    return ratio(static_cast<double>(large.input), static_cast<double>(large.use.peak));
  };
  std::map<std::string, const Shape*> plainOf;
  for (const Shape& shape : all) {
    if (shape.name == kPlain) plainOf[shape.reader] = &shape;
  }
  const auto size = [](double bytes) {
    char out[32];
    if (bytes >= 1e9)
      std::snprintf(out, sizeof out, "%.1f GB", bytes / 1e9);
    else if (bytes >= 1e6)
      std::snprintf(out, sizeof out, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
      std::snprintf(out, sizeof out, "%.1f KB", bytes / 1e3);
    else
      std::snprintf(out, sizeof out, "%.0f B", bytes);
    return std::string(out);
  };
  const auto perByte = [](double bytes) {
    char out[32];
    std::snprintf(out, sizeof out, bytes < 1 ? "%.3f" : "%.1f", bytes);
    return std::string(out);
  };
  std::printf(
      "\nmedians (ms) at N and 10N, and their ratio beside the plain input's (goal: no ratio above 12);\n"
      "under each, input, output built and memory held at once at N and 10N (goals: no ratio above 12, "
      "no more than 4x the plain input's bytes per input byte)\n");
  for (const Shape& shape : all) {
    if (shape.name == kPlain) continue;
    std::printf("%-18s %-42s N=%-9zu %10.3f %10.3f  growth x%.1f (plain x%.1f)\n", shape.reader.c_str(),
                shape.name.c_str(), shape.n, medians[benchmarkName(shape, 1)] / 1e3,
                medians[benchmarkName(shape, 10)] / 1e3, growth(shape), plainGrowth[shape.reader]);
    if (!measured.contains(benchmarkName(shape, 10))) continue;
    const Shape* plain = plainOf[shape.reader];
    const bool plainMeasured = plain != nullptr && measured.contains(benchmarkName(*plain, 10));
    const double plainMemory = plainMeasured ? memoryGrowth(*plain) : 0;
    const double plainPerByte = plainMeasured ? perInputByte(*plain) : 0;
    std::string output;
    if (at(shape, 10).use.built > 0) {
      output = ", built " + size(static_cast<double>(at(shape, 1).use.built)) + " " +
               size(static_cast<double>(at(shape, 10).use.built));
      char growthText[64];
      std::snprintf(growthText, sizeof growthText, " x%.1f (plain x%.1f)", builtGrowth(shape),
                    plainMeasured ? builtGrowth(*plain) : 0.0);
      output += growthText;
    }
    const bool over = memoryGrowth(shape) > 12 || builtGrowth(shape) > 12 ||
                      (plainPerByte > 0 && perInputByte(shape) > 4 * plainPerByte);
    std::printf("%-18s input %s %s%s, peak %s %s  memory x%.1f (plain x%.1f), %s B per input byte (plain %s)\n",
                over ? "  ** over a goal" : "", size(static_cast<double>(at(shape, 1).input)).c_str(),
                size(static_cast<double>(at(shape, 10).input)).c_str(), output.c_str(),
                size(static_cast<double>(at(shape, 1).use.peak)).c_str(),
                size(static_cast<double>(at(shape, 10).use.peak)).c_str(), memoryGrowth(shape), plainMemory,
                perByte(perInputByte(shape)).c_str(), perByte(plainPerByte).c_str());
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
  return 0;
}
