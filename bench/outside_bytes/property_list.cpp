// The property-list reader, binary and XML: offsets and references that name one object many
// times over or nest deep, lists written with each equal value once, and keys that collide.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "tests/support/ValueTreeBytes.h"
#include "vnp/fnd/PropertyList.h"

namespace vn::bench::outside {

namespace {

// ---- binary lists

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

// An array, its marker `head`, naming the one object after it `times` times.
std::string arrayNaming(std::string head, std::size_t times, std::string_view object) {
  BinaryList list;
  for (std::size_t i = 0; i < times; ++i) head += list.reference(1);
  list.add(head);
  list.add(object);
  return list.bytes();
}

void readList(const std::string& data) {
  const auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(data);
  built(value ? vn::testing::treeBytes(*value) : 0);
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
  return arrayNaming(marker(0xA, n), n, marker(0x5, 1024) + std::string(1024, 'a'));
}

// An array naming one data of n bytes as often as a list of its size may: the read holds the
// library's copies and ours at once.
std::string oneDataNamedAsOftenAsLet(std::size_t n) {
  const auto named = [n](std::size_t times) {
    return arrayNaming(marker(0xA, times), times, marker(0x4, n) + std::string(n, 'd'));
  };
  std::size_t times = 1;
  while (times < 1'000 && vnp::fnd::PropertyListSerialization::propertyListWithData(named(times + 1))) ++times;
  return named(times);
}

// An array naming one text of 1 KiB n times, its count written in 16 bytes, which the library
// reads by their low eight.
std::string wideCountNamingOneText(std::size_t n) {
  std::string head = "\xAF\x14" + std::string(8, '\0');
  bigEndian(head, n, 8);
  return arrayNaming(head, n, marker(0x5, 1024) + std::string(1024, 'a'));
}

// An array of n one-byte references to one `true`.
std::string oneByteReferences(std::size_t n) {
  BinaryList list;
  list.referenceSize = 1;
  list.add(marker(0xA, n) + std::string(n, '\x01'));
  list.add("\x09");
  return list.bytes();
}

// An array of n one-byte references to one array that holds one byte of data: each naming makes a
// value, an array's buffer and a data's block.
std::string oneByteDataArrays(std::size_t n) {
  BinaryList list;
  list.referenceSize = 1;
  list.add(marker(0xA, n) + std::string(n, '\x01'));
  list.add("\xA1\x02");
  list.add("\x41\x64");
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
  std::string text = "\x6F\x10\x10";
  for (int i = 0; i < 16; ++i) text += std::string("\0a", 2);
  return arrayNaming(marker(0xA, n), n, text);
}

// ---- Info.plist files, read as a device reads an app's list

// An Info.plist's bytes written to a file of its own.
std::string infoPlistFile(std::size_t n, const std::string& name, const std::string& payload) {
  return writeFile(name + "-" + std::to_string(n) + ".plist", payload);
}

void readInfoPlistFile(const std::string& path) {
  const auto info = vnp::fnd::dictionaryWithContentsOfFile(path);
  built(info ? vn::testing::treeBytes(*info) : 0);
}

// A plain Info.plist: the identifier and n texts.
std::string plainInfoPlist(std::size_t n) {
  vnp::cf::Array texts;
  for (std::size_t i = 0; i < n; ++i) texts.emplace_back("entry-" + std::to_string(i));
  return writtenOnce(vnp::cf::Dict{{"CFBundleIdentifier", "com.example.app"}, {"Entries", texts}});
}

// An Info.plist whose other key holds n one-byte references to one array of one byte of data.
std::string oneByteDataArraysInfoPlist(std::size_t n) {
  BinaryList list;
  list.referenceSize = 1;
  list.add("\xD2\x01\x03\x02\x04");
  list.add(
      "\x5F\x10\x12"
      "CFBundleIdentifier");
  list.add(
      "\x5F\x10\x0F"
      "com.example.app");
  list.add(
      "\x57"
      "Entries");
  list.add(marker(0xA, n) + std::string(n, '\x05'));
  list.add("\xA1\x06");
  list.add("\x41\x64");
  return list.bytes();
}

// ---- XML lists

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

}  // namespace

std::vector<Shape> propertyListShapes() {
  return {
      {"binary plist", kPlain, 2'000, plainBinaryList, readList},
      {"binary plist", "n offsets at one dictionary of n keys", 2'000, dictionaryOfManyReferences, readList},
      {"binary plist", "n overlapping dictionaries (DF 11 FF FF)", 256, overlappingDictionaries, readList},
      {"binary plist", "arrays nested n deep", 20'000, deepBinaryList, readList},
      {"binary plist", "n table entries at one object", 20'000, entriesAtOneObject, readList},
      {"binary plist", "one 1 KiB text named n times", 2'000, oneTextNamedOften, readList},
      {"binary plist", "n one-byte references", 100'000, oneByteReferences, readList},
      {"binary plist", "[<one byte>] named once per one-byte reference", 160'000, oneByteDataArrays, readList},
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
      {"binary Info.plist file", kPlain, 70'000,
       [](std::size_t n) { return infoPlistFile(n, "plain", plainInfoPlist(n)); }, readInfoPlistFile},
      {"binary Info.plist file", "[<one byte>] named once per one-byte reference", 1'600'000,
       [](std::size_t n) { return infoPlistFile(n, "one-byte-data", oneByteDataArraysInfoPlist(n)); },
       readInfoPlistFile},
      {"XML plist", kPlain, 5'000, plainXMLList, readList},
      {"XML plist", "arrays nested n deep", 20'000, deepXMLList, readList},
      {"XML plist", "a dictionary of n keys", 5'000, xmlDictionaryOfManyKeys, readList},
      {"XML plist", "n/10 declared attributes on n elements", 5'000, xmlDeclaredAttributes, readList},
      {"XML plist", "n colliding keys, <dict a=\"1\"/> every 1,000", 5'000, xmlCollidingKeysPastEmptyDictionaries,
       readList},
      {"XML plist", "n colliding keys in dictionaries of 1,024", 51'200, xmlFullDictionariesOfCollidingKeys, readList},
  };
}

}  // namespace vn::bench::outside
