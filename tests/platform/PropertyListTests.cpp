#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/fnd/BinaryPropertyListReader.h"
#include "platform/linux/fnd/XMLPropertyListReader.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ValueTreeBytes.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vn::testing::ScratchDirectory;
using vnp::cf::Value;
using vnp::fnd::PropertyListFormat;
using vnp::fnd::PropertyListSerialization;

Value sample() {
  return vnp::cf::Dict{
      {"bool", true},
      {"false", false},
      {"int", std::int64_t{42}},
      {"negative", std::int64_t{-5}},
      {"large", std::int64_t{1} << 62},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"real", 0.25},
      {"text", "a<b & \"c\" \u00e9\u2019 \U0001F600"},
      {"empty", ""},
      {"data", vnp::cf::Data{0, 1, 2, 0xFF}},
      {"date", vnp::cf::Date{1709622489}},
      {"array", vnp::cf::Array{std::int64_t{1}, "two", vnp::cf::Array{}, vnp::cf::Dict{}}},
      {"nested", vnp::cf::Dict{{"UDID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"state", std::int64_t{3}}}},
  };
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  ::pclose(pipe);
  return output;
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

// Why the list is refused (the debug description of a corrupt-data error), or "read".
std::string outcome(const std::string& data) {
  vnp::fnd::ErrorRef error;
  if (PropertyListSerialization::propertyListWithData(data, &error)) return "read";
  if (!error || error->code() != 3840) return "no corrupt-data error";
  const auto* reason = error->userInfo().at(vnp::fnd::kDebugDescriptionKey).get<std::string>();
  return reason ? *reason : "no reason";
}

TEST(PropertyList, RoundTripsEveryTypeInBothForms) {
  for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    auto data = PropertyListSerialization::dataWithPropertyList(sample(), format);
    ASSERT_TRUE(data);
    const std::string bytes(data->begin(), data->end());
    EXPECT_EQ(bytes.starts_with("bplist00"), format == PropertyListFormat::binary);
    PropertyListFormat found{};
    vnp::fnd::ErrorRef error;
    auto back = PropertyListSerialization::propertyListWithData(bytes, &error, &found);
    ASSERT_TRUE(back) << (error ? error->description() : "");
    EXPECT_EQ(found, format);
    EXPECT_EQ(*back, sample());
  }
  // The XML form writes dates to the second; the binary form keeps fractions.
  const Value precise = vnp::cf::Date{1709622489.25};
  auto binary = PropertyListSerialization::dataWithPropertyList(precise, PropertyListFormat::binary);
  EXPECT_EQ(PropertyListSerialization::propertyListWithData(std::string(binary->begin(), binary->end())), precise);
}

TEST(PropertyList, OutsideToolReadsOurBinaryAndWeReadItsOutput) {
  ScratchDirectory scratch;
  auto data = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::binary);
  ASSERT_TRUE(data);
  const auto ours = scratch.write("ours.plist", std::string(data->begin(), data->end()));

  // The tool's XML rendering of our binary holds our values...
  const auto xml = run("plistutil -i " + ours + " -f xml");
  EXPECT_NE(xml.find("<key>UDID</key>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<integer>-5</integer>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<date>2024-03-05T07:08:09Z</date>"), std::string::npos) << xml;
  auto fromXml = PropertyListSerialization::propertyListWithData(xml);
  ASSERT_TRUE(fromXml);
  auto* dict = fromXml->get<vnp::cf::Dict>();
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->at("nested"), sample().get<vnp::cf::Dict>()->at("nested"));
  EXPECT_EQ(dict->at("data"), (vnp::cf::Data{0, 1, 2, 0xFF}));

  // ...and the tool's binary rendering of that XML reads back to the same values.
  const auto theirs = scratch / "theirs.plist";
  run("plistutil -i " + ours + " -f xml -o " + scratch / "theirs.xml");
  run("plistutil -i " + scratch / "theirs.xml" + " -f bin -o " + theirs);
  auto fromTheirs = PropertyListSerialization::propertyListWithData(contents(theirs));
  ASSERT_TRUE(fromTheirs);
  EXPECT_EQ(fromTheirs->get<vnp::cf::Dict>()->at("nested"), sample().get<vnp::cf::Dict>()->at("nested"));
  EXPECT_EQ(fromTheirs->get<vnp::cf::Dict>()->at("text"), sample().get<vnp::cf::Dict>()->at("text"));
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList) {
  auto binary = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::binary);
  const std::string bytes(binary->begin(), binary->end());
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  std::string deepXml = "<plist version=\"1.0\">";
  for (int i = 0; i < 2000; ++i) deepXml += "<array>";
  for (int i = 0; i < 2000; ++i) deepXml += "</array>";
  deepXml += "</plist>";
  for (const std::string& data :
       {std::string(), std::string("garbage"), std::string("bplist00"), bytes.substr(0, bytes.size() / 2),
        std::string("<plist><dict><key>a</key></plist>"), deep, deepXml}) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(data, &error)) << data.substr(0, 40);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
  }
}

// A binary list of one dictionary {key: true}, the key object given whole (marker and content).
std::string binaryDictionaryWithKey(const std::string& key) {
  std::string data = "bplist00";
  data += "\xD1\x01\x02";  // object 0 at 8: a dictionary of one entry, key 1, value 2
  data += key;             // object 1 at 11
  data += "\x09";          // object 2: true
  const auto trueAt = static_cast<char>(11 + key.size());
  data += std::string{8, 11, trueAt};  // offset table
  const auto tableAt = static_cast<char>(data.size() - 3);
  data += std::string(6, '\0') + "\x01\x01";                     // offset and reference sizes
  data += std::string(7, '\0') + "\x03" + std::string(8, '\0');  // three objects, the top one first
  data += std::string(7, '\0') + std::string(1, tableAt);
  return data;
}

// A binary key is read whole, NUL and all; a key that is no text is refused. XML cannot carry a
// NUL at all.
TEST(PropertyList, DictionaryKeysAreTextsReadWhole) {
  const struct {
    std::string key;  // the key object, marker and content
    std::string read;
  } keys[] = {
      {"\x51k", "k"},
      {std::string("\x63\0a\0\0\0b", 7), std::string("a\0b", 3)},  // UTF-16
      {std::string("\x53\x61\0\x62", 4), std::string("a\0b", 3)},  // ASCII
  };
  for (const auto& [key, read] : keys) {
    SCOPED_TRACE(read);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(binaryDictionaryWithKey(key)),
              Value(vnp::cf::Dict{{read, true}}));
  }
  EXPECT_EQ(outcome(binaryDictionaryWithKey("\x10\x07")),
            "unreadable binary property list: a dictionary key that is not a text");
  // XML: the library would read "a" for either key.
  const auto xml = [](const std::string& key) {
    return "<plist version=\"1.0\"><dict><key>" + key + "</key><true/></dict></plist>";
  };
  ASSERT_TRUE(PropertyListSerialization::propertyListWithData(xml("a")));
  for (const std::string& key : {std::string("a\0b", 3), std::string("<![CDATA[a\0b]]>", 16)}) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(xml(key), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
  }
  // The input the fuzzer found against the library's reader: a UTF-16 key with NUL units inside a
  // nested dictionary.
  std::ifstream found(std::string(VN_SOURCE_DIR) + "/fuzz/corpus/property_list/utf16-key-with-nul.bplist",
                      std::ios::binary);
  const std::string crash((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(crash.empty());
  const auto value = PropertyListSerialization::propertyListWithData(crash);
  ASSERT_TRUE(value);
}

// `value` as `size` big-endian bytes, wider than eight if asked.
void put(std::string& out, std::uint64_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out += shift < 64 ? static_cast<char>(value >> shift) : '\0';
}

// A binary list: `objects` as they lie after the header, the offset of each object from the start
// of the list (several may share one, or lie inside another) in `offsetSize` bytes, references of
// `refSize` bytes and the top object's index.
std::string binaryList(const std::string& objects, const std::vector<std::uint32_t>& offsets, int refSize,
                       std::uint64_t top = 0, int offsetSize = 4) {
  std::string data = "bplist00" + objects;
  const std::uint64_t table = data.size();
  for (const auto offset : offsets) put(data, offset, offsetSize);
  data += std::string(6, '\0') + static_cast<char>(offsetSize) + static_cast<char>(refSize);
  put(data, offsets.size(), 8);
  put(data, top, 8);
  put(data, table, 8);
  return data;
}

// One object of every kind as it is written, each the top one of a list of its own (two for those
// that name others), and what it reads as.
TEST(PropertyList, BinaryObjectsReadAsTheFormatDefinesThem) {
  const auto one = [](const std::string& object) { return binaryList(object, {8}, 1); };
  const auto date = [](double seconds) { return vnp::cf::Date{978307200 + seconds}; };
  const std::pair<std::string, Value> read[] = {
      {one("\x08"), false},
      {one("\x09"), true},
      {one("\x10\xFF"), std::int64_t{255}},
      {one(std::string("\x11\x01\0", 3)), std::int64_t{256}},
      {one("\x12\xFF\xFF\xFF\xFF"), std::int64_t{4294967295}},
      {one("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"), std::int64_t{-2}},
      // Sixteen bytes: the low eight.
      {one(std::string("\x14", 1) + std::string(7, '\0') + "\x01" + std::string(7, '\0') + "\x02"), std::int64_t{2}},
      {one("\x14" + std::string(15, '\xFF') + "\xFE"), std::int64_t{-2}},
      {one(std::string("\x22\x3F\x80\0\0", 5)), 1.0},
      {one(std::string("\x23\x3F\xD0\0\0\0\0\0\0", 9)), 0.25},
      {one(std::string("\x33\x41\xD0\0\0\0\0\0\0", 9)), date(1073741824.0)},
      {one(std::string("\x33\xC0\x24\0\0\0\0\0\0", 9)), date(-10.0)},
      {one(std::string("\x43\0\x01\xFF", 4)), vnp::cf::Data{0, 1, 0xFF}},
      {one("\x40"), vnp::cf::Data{}},
      {one("\x53"
           "abc"),
       "abc"},
      {one("\x50"), ""},
      // Bytes past ASCII in an ASCII text, kept where they are UTF-8.
      {one("\x53\xC3\xA9!"), "\u00e9!"},
      {one(std::string("\x64\0\xE9\xD8\x3D\xDE\0\0\x41", 9)), "\u00e9\U0001F600A"},
      {one("\x80\x05"), std::int64_t{5}},
      {one("\x81\x01\x02"), std::int64_t{258}},
      {one("\xA0"), vnp::cf::Array{}},
      {one("\xD0"), vnp::cf::Dict{}},
      // A set reads as an array; a key met again replaces the value before.
      {binaryList("\xC2\x01\x01\x09", {8, 11}, 1), vnp::cf::Array{true, true}},
      {binaryList("\xD2\x01\x01\x02\x03\x51k\x10\x01\x10\x02", {8, 13, 15, 17}, 1),
       vnp::cf::Dict{{"k", std::int64_t{2}}}},
      // The top object need not be the first, nor the offsets one byte.
      {binaryList(std::string("\x09\xA1\0", 3), {8, 9}, 1, 1, 8), vnp::cf::Array{true}},
  };
  for (const auto& [data, value] : read) {
    SCOPED_TRACE(testing::PrintToString(data));
    vnp::fnd::ErrorRef error;
    PropertyListFormat format{};
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(data, &error, &format), value)
        << (error ? error->description() : "");
    EXPECT_EQ(format, PropertyListFormat::binary);
  }
  std::string tableOutside = one("\x09");
  tableOutside[tableOutside.size() - 1] = '\x7F';
  const std::pair<std::string, const char*> refused[] = {
      {"bplist00" + std::string(31, '\0'), "no header and trailer"},
      {binaryList("\x09", {}, 1), "a top object outside the offset table"},
      {binaryList("\x09", {8}, 1, 1), "a top object outside the offset table"},
      {tableOutside, "an offset table outside the list"},
      {binaryList("\x09", {200}, 1), "an offset outside the objects"},
      {binaryList("\x09", {4}, 1), "an offset outside the objects"},
      {one("\xA1\x05"), "a reference outside the offset table"},
      {one(std::string("\xA5\0", 2)), "an object that runs past the objects"},
      {one("\x53"
           "ab"),
       "an object that runs past the objects"},
      {one("\x13\x01"), "an object that runs past the objects"},
      {one("\xAF\x50"), "a count that is not an integer"},
      {one(std::string(1, '\0')), "a null or fill object, which is no value"},
      {one("\x0F"), "a null or fill object, which is no value"},
      {one("\x15" + std::string(32, '\x01')), "an integer of more than 16 bytes"},
      {one(std::string("\x21\0\0", 3)), "a real of 2 bytes"},
      {one(std::string("\x32\0\0\0\0", 5)), "a date of 4 bytes"},
      {one("\x88" + std::string(9, '\x01')), "a UID of more than 8 bytes"},
      {one("\x70"), "an object of unknown type 7"},
      {one(std::string("\x61\xD8\0", 3)), "a text with half of a UTF-16 pair"},
      {one(std::string("\x61\xDC\0", 3)), "a text with half of a UTF-16 pair"},
      {one(std::string("\x62\xD8\x3D\0\x41", 5)), "a text with half of a UTF-16 pair"},
      {one(std::string("\x52\xE9\x7F", 3)), "text with bytes that are not UTF-8"},
      {one("\x53\xED\xA0\x80"), "text with bytes that are not UTF-8"},
  };
  for (const auto& [data, reason] : refused) {
    SCOPED_TRACE(testing::PrintToString(data));
    EXPECT_EQ(outcome(data), std::string("unreadable binary property list: ") + reason);
  }
}

// `levels` arrays, each holding the next one `references` times (one shared object), in a binary
// list with four-byte offsets and references.
std::string binaryNestedArrays(std::uint32_t levels, int references = 1) {
  std::string objects;
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t level = 0; level < levels; ++level) {
    offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
    const bool last = level + 1 == levels;
    objects += static_cast<char>(last ? 0xA0 : 0xA0 | references);
    for (int reference = 0; !last && reference < references; ++reference) put(objects, level + 1, 4);
  }
  return binaryList(objects, offsets, 4);
}

// A text of `length` characters that an array holds `references` times, or, as `keys`, that a
// dictionary holds as each of its keys and values; the count is written in 2^`countExponent` bytes.
std::string binarySharedText(std::uint32_t length, std::uint32_t references, bool keys = false, int countExponent = 2) {
  std::string objects = keys ? "\xDF" : "\xAF";
  objects += static_cast<char>(0x10 | countExponent);
  const int countSize = 1 << countExponent;
  if (countSize > 8) objects += std::string(countSize - 8, '\0');
  put(objects, references, std::min(countSize, 8));
  objects += std::string(keys ? 2 * references : references, '\x01');
  const std::vector<std::uint32_t> offsets{8, static_cast<std::uint32_t>(8 + objects.size())};
  objects += "\x5F\x12";
  put(objects, length, 4);
  objects += std::string(length, 'a');
  return binaryList(objects, offsets, 1);
}

std::string xmlNestedArrays(std::size_t levels) {
  std::string data = "<plist version=\"1.0\">";
  data.reserve(levels * 15 + 30);
  for (std::size_t level = 0; level < levels; ++level) data += "<array>";
  for (std::size_t level = 0; level < levels; ++level) data += "</array>";
  return data + "</plist>";
}

// Why a binary list whose values would hold too much for its size is refused.
constexpr const char* kHeldPast = "values that would hold more than 32 bytes for each byte of the list";

// A deep list must come back as an error, never take the process down.
TEST(PropertyList, RefusesNestingDeeperThanItReadsInEitherForm) {
  struct Case {
    const char* name;
    std::string data;
    const char* refusal;  // within the error's debug description; null when the list is read
  };
  const Case cases[] = {
      {"513 XML levels", xmlNestedArrays(513), nullptr},
      {"514 XML levels", xmlNestedArrays(514), "too deeply nested"},
      {"300,000 XML levels", xmlNestedArrays(300'000), "too deeply nested"},
      {"513 binary levels", binaryNestedArrays(513), nullptr},
      {"514 binary levels", binaryNestedArrays(514), "too deeply nested"},
      {"300,000 binary levels", binaryNestedArrays(300'000), "too deeply nested"},
      {"a shared object 514 levels down", binaryNestedArrays(514, 2), "too deeply nested"},
      // What sharing may make is bounded by the size of the list: 97 bytes may make 31 arrays
      // (each shared array built at each naming), 110 bytes not 63, let alone a million.
      {"shared objects making 31 values", binaryNestedArrays(5, 2), nullptr},
      {"shared objects making 63 values", binaryNestedArrays(6, 2), kHeldPast},
      {"shared objects making 2^20 values", binaryNestedArrays(20, 2), kHeldPast},
      {"shared objects making 2^40 values", binaryNestedArrays(40, 2), kHeldPast},
      // A shared text is built anew at each naming: 100 kB named 10,000 times would make a
      // gigabyte.
      {"a 100 kB text shared 15 times", binarySharedText(100'000, 15), nullptr},
      {"a 100 kB text shared 10,000 times", binarySharedText(100'000, 10'000), kHeldPast},
      {"10,000 keys that are one 100 kB text", binarySharedText(100'000, 10'000, true), kHeldPast},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string result = outcome(test.data);
    if (!test.refusal) {
      EXPECT_EQ(result, "read");
    } else {
      EXPECT_NE(result.find(test.refusal), std::string::npos) << result;
    }
  }
}

// `count` XML dictionary keys from "k<first>" on, each holding true.
std::string xmlKeys(std::size_t count, std::size_t first = 0) {
  std::string keys;
  for (std::size_t key = first; key < first + count; ++key) keys += "<key>k" + std::to_string(key) + "</key><true/>";
  return keys;
}

// Whatever either form reads, both writers write back and it reads back equal.
void expectWrittenBackInBothForms(const Value& value) {
  for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    vnp::fnd::ErrorRef error;
    const auto data = PropertyListSerialization::dataWithPropertyList(value, format, &error);
    ASSERT_TRUE(data) << (error ? error->description() : "");
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(std::string(data->begin(), data->end())), value);
  }
}

// A dictionary's keys are not counted: each costs its own bytes, so a dictionary of any size reads
// (a preference domain past 1,024 keys, an Info.plist of many), and is written back.
TEST(PropertyList, XMLDictionariesOfAnySizeReadAndAreWrittenBack) {
  const auto list = [](const std::string& body) { return "<plist version=\"1.0\">" + body + "</plist>"; };
  const std::pair<std::string, std::size_t> cases[] = {
      {list("<dict>" + xmlKeys(1025) + "</dict>"), 1025},
      {list("<dict>" + xmlKeys(60'000) + "</dict>"), 60'000},
      {list("<dict>" + xmlKeys(512) + "<key>inner</key><dict>" + xmlKeys(1025) + "</dict>" + xmlKeys(512, 512) +
            "</dict>"),
       1025},
  };
  for (const auto& [data, keys] : cases) {
    SCOPED_TRACE(keys);
    const auto value = PropertyListSerialization::propertyListWithData(data);
    ASSERT_TRUE(value) << outcome(data);
    EXPECT_EQ(value->get<vnp::cf::Dict>()->size(), keys);
    expectWrittenBackInBothForms(*value);
  }
}

// `count` keys of seventeen two-letter blocks, each "az" or "bY", that a hash taking each character
// as 33 times the one before puts in one chain; each holds true but the one at `odd`, which holds
// `value`.
std::string collidingKeys(std::size_t count, std::size_t odd = 0, const std::string& value = "<true/>") {
  std::string keys;
  for (std::size_t key = 0; key < count; ++key) {
    keys += "<key>";
    for (int block = 0; block < 17; ++block) keys += (key >> block & 1) != 0 ? "bY" : "az";
    keys += "</key>" + (key == odd ? value : "<true/>");
  }
  return keys;
}

// Keys spelt to collide in a hash, whatever the markup among them, are each a key of the
// dictionary built, and the parse goes once over them.
TEST(PropertyList, XMLKeysAreReadHoweverTheMarkupIsSpelt) {
  struct Case {
    const char* name;
    std::string value;            // what the middle key holds
    std::string open = "<dict>";  // the dictionary's start tag
  };
  const Case cases[] = {
      {"an empty dictionary with an attribute", "<dict a=\"1\"/>"},
      {"an empty array with an attribute", "<array a=\"1\"/>"},
      {"an attribute holding >", "<dict b=\">\"/>"},
      {"a tab before />", "<dict\t/>"},
      {"a dictionary opened and closed", "<dict></dict >"},
      {"markup in a text", "<string>&lt;key&gt;<![CDATA[<dict><key>]]></string>"},
      {"markup in a comment and an instruction", "<true/><!-- <key>k</key><dict> --><?pi <key>k</key>?>"},
      {"the dictionary with an attribute", "<true/>", "<dict a=\"1\">"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string data =
        "<plist version=\"1.0\">" + test.open + collidingKeys(1025, 512, test.value) + "</dict></plist>";
    const auto value = PropertyListSerialization::propertyListWithData(data);
    const auto* dict = value ? value->get<vnp::cf::Dict>() : nullptr;
    EXPECT_EQ(dict ? dict->size() : 0, 1025u) << outcome(data);
  }
  // The plist and the dictionary, then a key and a value for each of 100,000 keys.
  const std::string data = "<plist><dict>" + collidingKeys(100'000, 0, "<dict a=\"1\"/>") + "</dict></plist>";
  vnp::fnd::XMLPropertyListReader reader(data);
  const auto value = reader.read();
  ASSERT_TRUE(value) << reader.fault();
  EXPECT_EQ(value->get<vnp::cf::Dict>()->size(), 100'000u);
  EXPECT_EQ(reader.elements(), 2u + 2 * 100'000);
}

// What the earlier reader made of each value's text, numbers, dates and data leniently read, is
// what is read now; entities, which let a few bytes stand for many, are refused, and so are
// declared attributes, whose defaults the parser gives to every element of their name.
TEST(PropertyList, XMLValuesReadAsBeforeAndEntitiesRefused) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  const auto list = [&](const std::string& value) { return head + "<plist version=\"1.0\">" + value + "</plist>"; };
  const std::pair<std::string, Value> read[] = {
      {list("<integer>0x10</integer>"), std::int64_t{16}},
      {list("<integer> -5</integer>"), std::int64_t{-5}},
      {list("<integer>18446744073709551615</integer>"), std::int64_t{-1}},
      {list("<integer>12abc</integer>"), std::int64_t{12}},
      {list("<real>1e3</real>"), 1000.0},
      {list("<date>2024-03-05T07:08:09Z</date>"), vnp::cf::Date{1709622489}},
      {list("<date>2024-03-05T07:08</date>"), vnp::cf::Date{1709622480}},
      {list("<date>garbage</date>"), vnp::cf::Date{0}},
      {list("<date>0000-01-01T00:00:00Z</date>"), vnp::cf::Date{-62167219200}},
      {list("<date>9999-12-31T23:59:59Z</date>"), vnp::cf::Date{253402300799}},
      {list("<data> AAEC\n/w== </data>"), vnp::cf::Data{0, 1, 2, 0xFF}},
      {list("<data>AA=CAAEC/w</data>"), vnp::cf::Data{0, 0, 1, 2}},
      {list("<string>a &amp; &#x1F600;<![CDATA[<b>]]><!-- c --></string>"), "a & \U0001F600<b>"},
      {list("<key>k</key>"), "k"},
      {list("<true>x</true>"), true},
      {list("<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer><key>b</key></dict>"),
       vnp::cf::Dict{{"a", std::int64_t{2}}}},
      {"\n  <dict/>", vnp::cf::Dict{}},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\u00e9</string></plist>", "\u00e9"},
  };
  for (const auto& [data, value] : read) {
    SCOPED_TRACE(data);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(data), value);
  }
  const std::pair<std::string, const char*> refused[] = {
      {"<!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>",
       "an entity declaration"},
      {list("<string>&a;</string>"), "a reference to an unknown entity"},
      {"<!DOCTYPE plist [<!ATTLIST true a CDATA \"x\" b CDATA \"y\">]><plist><array><true/><true/></array></plist>",
       "an attribute list declaration"},
      {list("<dict><true/></dict>"), "a value without a key"},
      {list("<true/><true/>"), "more than one value at the top"},
      {list("<array><set/></array>"), "an element that is no property-list value"},
      {list("<array>text</array>"), "text outside a value"},
      {list("<array>"), "mismatched tag"},
      // Four-digit years naming a second the writer could not write back.
      {list("<date>0000-01-xxT00:00:00Z</date>"), "a date outside the years 0000 to 9999"},
      {list("<date>9999-12-31T23:59:60Z</date>"), "a date outside the years 0000 to 9999"},
  };
  for (const auto& [data, reason] : refused) {
    SCOPED_TRACE(data);
    const std::string result = outcome(data);
    EXPECT_NE(result.find(reason), std::string::npos) << result;
  }
}

// `count` copies of four bytes, one after the other.
std::string runOf(const char (&four)[5], std::size_t count) {
  std::string run;
  for (std::size_t index = 0; index < count; ++index) run.append(four, 4);
  return run;
}

// A dictionary of 1,000 keys (each the text "k", as is each value) at one offset, which `entries`
// entries of the offset table give; the top array holds the first `reached` of them.
std::string binaryRepeatedDictionary(std::uint32_t entries, std::uint32_t reached) {
  const std::uint32_t text = entries + 1;
  std::string objects = "\xAF\x11";
  put(objects, reached, 2);
  for (std::uint32_t entry = 1; entry <= reached; ++entry) put(objects, entry, 2);
  const auto dictionaryAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\xDF\x11";
  put(objects, 1000, 2);
  for (int reference = 0; reference < 2000; ++reference) put(objects, text, 2);
  std::vector<std::uint32_t> offsets{8};
  offsets.resize(entries + 1, dictionaryAt);
  offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
  objects += "\x51k";
  return binaryList(objects, offsets, 2);
}

// The bytes DF 11 04 00, run over and over, are at every fourth byte a dictionary of 1,024 keys
// whose references (0xDF11 and 0x0400, both texts here) are the run itself. Every entry of the
// offset table but those two and the top array's gives one of them; the top array holds the
// first `reached`.
std::string binaryOverlappingDictionaries(std::uint32_t reached) {
  constexpr std::uint32_t kDictionaries = 4096;
  std::string objects = "\xAF\x11";
  put(objects, reached, 2);
  for (std::uint32_t entry = 1; entry <= reached; ++entry) put(objects, entry, 2);
  const auto runAt = static_cast<std::uint32_t>(8 + objects.size());
  // The last dictionary's 2,048 references take 1,024 more runs.
  objects += runOf("\xDF\x11\x04\x00", kDictionaries + 1024);
  std::vector<std::uint32_t> offsets{8};
  for (std::uint32_t entry = 1; entry <= 0xDF11; ++entry) offsets.push_back(runAt + 4 * (entry % kDictionaries));
  offsets[0x0400] = static_cast<std::uint32_t>(8 + objects.size());
  objects +=
      "\x51"
      "a";
  offsets[0xDF11] = static_cast<std::uint32_t>(8 + objects.size());
  objects +=
      "\x51"
      "b";
  return binaryList(objects, offsets, 2);
}

// The bytes 5F 11 41 41, run over and over, are at every fourth byte a text of 16,705 characters
// that is the run itself; a dictionary takes 1,000 of them as its keys.
std::string binaryOverlappingKeys() {
  std::string objects = "\xDF\x11";
  put(objects, 1000, 2);
  for (std::uint32_t key = 1; key <= 1000; ++key) put(objects, key, 2);
  for (int value = 0; value < 1000; ++value) put(objects, 1001, 2);
  const auto runAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += runOf("\x5F\x11\x41\x41", 1000 + 0x4141 / 4 + 1);
  std::vector<std::uint32_t> offsets{8};
  for (std::uint32_t key = 0; key < 1000; ++key) offsets.push_back(runAt + 4 * key);
  offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
  objects += "\x51v";
  return binaryList(objects, offsets, 2);
}

// What a binary list's read holds, priced as it is built: each value (each of a shared object's at
// each naming) with its storage, and the bytes of the counts it reads.
struct Counted {
  std::string outcome;  // "read", or why not
  std::uint64_t held;
};

Counted counted(const std::string& data) {
  vnp::fnd::BinaryPropertyListReader reader(data);
  const bool read = reader.read().has_value();
  return {read ? "read" : reader.fault(), reader.held()};
}

// The read prices every value as it makes it, so however often the offset table names one object,
// or however objects overlap, it stops within 32 bytes held for each of the list's bytes (the
// shapes here cost the first reader millions of steps).
TEST(PropertyList, BinaryReadsStopWithinWhatTheListsSizeMakes) {
  struct Case {
    const char* name;
    std::string data;
    const char* refusal;  // within the reader's fault; null when the list is read
  };
  const Case cases[] = {
      {"10,000 entries of one dictionary, all reached", binaryRepeatedDictionary(10'000, 10'000), kHeldPast},
      {"10,000 entries of one dictionary, one reached", binaryRepeatedDictionary(10'000, 1), nullptr},
      {"overlapping dictionaries, 1,000 reached", binaryOverlappingDictionaries(1'000), kHeldPast},
      {"overlapping dictionaries, one reached", binaryOverlappingDictionaries(1), nullptr},
      {"1,000 keys that overlap", binaryOverlappingKeys(), kHeldPast},
      {"one 1 KiB text named 7,000 times", binarySharedText(1024, 7'000), kHeldPast},
      {"a 100 kB text named 1,000 times, counted in 16 bytes", binarySharedText(100'000, 1'000, false, 4), kHeldPast},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Counted read = counted(test.data);
    EXPECT_LE(read.held, 32 * test.data.size());
    EXPECT_EQ(read.outcome, test.refusal ? test.refusal : "read");
  }
  // What the one reached dictionary of each shape holds.
  EXPECT_EQ(PropertyListSerialization::propertyListWithData(binaryRepeatedDictionary(10'000, 1)),
            Value(vnp::cf::Array{vnp::cf::Dict{{"k", "k"}}}));
  EXPECT_EQ(PropertyListSerialization::propertyListWithData(binaryOverlappingDictionaries(1)),
            Value(vnp::cf::Array{vnp::cf::Dict{{"a", "a"}, {"b", "b"}}}));
}

// A top array of `references` references of `refSize` bytes to the offset table's `entries`
// entries after its own, all of which give one object, an array of two `true`s. The offsets take a
// byte each: every object starts within the list's first 256 bytes.
std::string binaryEntriesAtOneArray(std::uint32_t entries, std::uint32_t references, int refSize) {
  std::string objects = "\x09";  // `true`, the last entry
  const auto arrayAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\xA2";
  put(objects, entries + 1, refSize);
  put(objects, entries + 1, refSize);
  const auto topAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\xAF\x13";
  put(objects, references, 8);
  for (std::uint32_t reference = 1; reference <= references; ++reference) put(objects, reference, refSize);
  std::vector<std::uint32_t> offsets(entries + 1, arrayAt);
  offsets[0] = topAt;
  offsets.push_back(8);
  return binaryList(objects, offsets, refSize, 0, 1);
}

// An array of `references` one-byte references to one `true`.
std::string binaryOneByteReferences(std::uint32_t references) {
  std::string objects = "\xAF\x12";
  put(objects, references, 4);
  objects += std::string(references, '\x01');
  const auto trueAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\x09";
  return binaryList(objects, {8, trueAt}, 1);
}

// An array of `references` one-byte references to one array that holds one byte of data: each
// reference makes a value, an array's buffer and a data's block from a byte of the list.
std::string binaryOneByteDataArrays(std::uint32_t references) {
  std::string objects = "\xAF\x12";
  put(objects, references, 4);
  objects += std::string(references, '\x01');
  const auto arrayAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\xA1\x02";
  const auto dataAt = static_cast<std::uint32_t>(8 + objects.size());
  objects += "\x41\x64";
  return binaryList(objects, {8, arrayAt, dataAt}, 1);
}

// The bytes the allocator hands out at the moment.
std::size_t bytesInUse() {
  const auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// `levels` arrays, each naming the next twice, in references of `refSize` bytes; the last holds
// nothing. Read as written, it makes 2^levels - 1 arrays.
std::string binaryDoublingArrays(std::uint32_t levels, int refSize) {
  std::string objects;
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t level = 0; level < levels; ++level) {
    offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
    const bool last = level + 1 == levels;
    objects += last ? '\xA0' : '\xA2';
    for (int reference = 0; !last && reference < 2; ++reference) put(objects, level + 1, refSize);
  }
  return binaryList(objects, offsets, refSize);
}

// A chain of `levels` arrays, each holding the next, in references of `refSize` bytes.
std::string binaryChain(std::uint32_t levels, int refSize) {
  std::string objects;
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t level = 0; level < levels; ++level) {
    offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
    objects += '\xA1';
    put(objects, level + 1, refSize);
  }
  offsets.push_back(static_cast<std::uint32_t>(8 + objects.size()));
  objects += '\x09';
  return binaryList(objects, offsets, refSize);
}

// References and offsets are numbers of one to eight bytes; a wider one is refused, never read by
// a part of its bytes. 23 arrays each naming the next twice (some 500 bytes with nine-byte references)
// made the library build 16.7 million values; in eight-byte references the read stops at the
// values it has counted. A chain 100,000 arrays deep stops at the depth the reader goes to.
TEST(PropertyList, BinaryReferencesAndOffsetsAreOneToEightBytes) {
  const std::string dag = binaryDoublingArrays(23, 9);
  EXPECT_LT(dag.size(), 600u);
  struct Case {
    const char* name;
    std::string data;
    std::string outcome;
  };
  const Case cases[] = {
      {"23 doubling arrays, 9-byte references", dag, "a reference size of 9 bytes"},
      {"23 doubling arrays, 8-byte references", binaryDoublingArrays(23, 8), kHeldPast},
      {"a 100,000-deep chain, 9-byte references", binaryChain(100'000, 9), "a reference size of 9 bytes"},
      {"a 100,000-deep chain, 8-byte references", binaryChain(100'000, 8), "too deeply nested content"},
      {"a 512-deep chain, 8-byte references", binaryChain(512, 8), "read"},
      {"reference size 0", binaryList("\x09", {8}, 0), "a reference size of 0 bytes"},
      {"offset size 9", binaryList("\x09", {8}, 1, 0, 9), "an offset size of 9 bytes"},
      {"offset size 0", binaryList("\x09", {8}, 1, 0, 0), "an offset size of 0 bytes"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Counted read = counted(test.data);
    EXPECT_EQ(read.outcome, test.outcome);
    EXPECT_LE(read.held, 32 * test.data.size());
  }
}

// A writer that writes each equal value once names it at each use: one byte can name a value, and
// the list makes what it makes while it holds no more than its bytes allow. Lists like the first
// ones were refused by the estimate of the first reader. A value named from one byte holds its
// 56-byte slot, so a list that is mostly such names holds past the bound and is refused. Our own
// writer shares nothing, so the shared lists are made here.
TEST(PropertyList, BinaryListsOfSharedValuesReadWithinWhatTheyHold) {
  const auto written = [](const Value& value) {
    const auto data = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::binary);
    return std::string(data->begin(), data->end());
  };
  vnp::cf::Array urlTypes(250, vnp::cf::Dict{{"CFBundleURLName", "com.example.app.url"},
                                             {"CFBundleURLSchemes", vnp::cf::Array{"example", "example-app"}},
                                             {"CFBundleTypeRole", "Editor"}});
  const Value info = vnp::cf::Dict{
      {"CFBundleIdentifier", "com.example.app"}, {"CFBundleExecutable", "Example"}, {"CFBundleURLTypes", urlTypes}};
  const Value flags(vnp::cf::Array(1'000, vnp::cf::Dict{{"enabled", true}, {"visible", false}}));
  for (const Value& value : {info, flags, Value(vnp::cf::Array(50, true))}) {
    const std::string data = written(value);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(data), value) << outcome(data);
  }
  EXPECT_EQ(PropertyListSerialization::propertyListWithData(binarySharedText(3, 20)),
            Value(vnp::cf::Array(20, Value("aaa"))));
  for (const std::string& data :
       {binarySharedText(3, 600), binaryOneByteReferences(100'000), binarySharedText(4, 300'000)}) {
    SCOPED_TRACE(data.size());
    EXPECT_EQ(outcome(data), std::string("unreadable binary property list: ") + kHeldPast);
  }
}

TEST(PropertyList, BinaryListsHoldWhatTheyPrice) {
  const auto written = [](const Value& value) {
    const auto data = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::binary);
    return std::string(data->begin(), data->end());
  };
  vnp::cf::Array texts;
  vnp::cf::Dict flags;
  for (int index = 0; index < 20'000; ++index) texts.emplace_back("entry-" + std::to_string(index));
  for (int index = 0; index < 5'000; ++index) flags.emplace("key-" + std::to_string(index), true);
  struct Case {
    const char* name;
    std::string data;
    const char* refusal;  // the reader's fault; null when the list is read
  };
  const Case cases[] = {
      {"20,000 texts", written(texts), nullptr},
      {"5,000 keys sharing one value", written(flags), nullptr},
      {"20,000 table entries at one array", binaryEntriesAtOneArray(20'000, 20'000, 2), kHeldPast},
      {"one 1 KiB text named 7,000 times", binarySharedText(1024, 7'000), kHeldPast},
      {"100,000 one-byte references", binaryOneByteReferences(100'000), kHeldPast},
      {"one byte of data in an array, named 10 times", binaryOneByteDataArrays(10), nullptr},
      {"one byte of data in an array, named 1,000 times", binaryOneByteDataArrays(1'000), kHeldPast},
      {"one byte of data in an array, named 100,000 times", binaryOneByteDataArrays(100'000), kHeldPast},
      {"23 doubling arrays, 8-byte references", binaryDoublingArrays(23, 8), kHeldPast},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    vnp::fnd::BinaryPropertyListReader reader(test.data);
    const std::size_t before = bytesInUse();
    const auto value = reader.read();
    const std::size_t held = bytesInUse() - before;
    EXPECT_LE(held, reader.held() + 4096);
    EXPECT_LE(reader.held(), 32 * test.data.size());
    if (value) EXPECT_LE(vn::testing::treeBytes(*value), 32 * test.data.size());
    EXPECT_EQ(value ? "read" : reader.fault(), test.refusal ? test.refusal : "read");
  }
}

// A count may be written in any of an integer's sizes, up to 32,768 bytes; the first reader took
// one of more than eight bytes for an empty array, and the library read it by its low eight.
TEST(PropertyList, BinaryCountsOfAnyWidthAreRead) {
  for (const int exponent : {0, 3, 4, 5, 15}) {
    SCOPED_TRACE(exponent);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(binarySharedText(4, 3, false, exponent)),
              Value(vnp::cf::Array(3, Value("aaaa"))));
  }
  // 2^64 + 3 items: no list holds them.
  std::string wide = "\xAF\x14" + std::string(7, '\0') + '\x01';
  put(wide, 3, 8);
  wide += "\x01\x01\x01";
  EXPECT_EQ(outcome(binaryList(wide + "\x09", {8, static_cast<std::uint32_t>(8 + wide.size())}, 1)),
            "unreadable binary property list: an object that runs past the objects");
}

// A text named as often as the list may: what the read holds stays within the bytes it may make.
TEST(PropertyList, BinaryListsHoldNoMoreTextThanTheyMayMake) {
  for (const std::uint32_t length : {16u * 1024, 60'000u}) {
    SCOPED_TRACE(length);
    std::uint32_t references = 1;
    while (references < 100 &&
           PropertyListSerialization::propertyListWithData(binarySharedText(length, references + 1)))
      ++references;
    EXPECT_GE(references, 15u);
    const std::string data = binarySharedText(length, references);
    const std::size_t before = bytesInUse();
    const auto value = PropertyListSerialization::propertyListWithData(data);
    const std::size_t held = bytesInUse() - before;
    ASSERT_TRUE(value);
    EXPECT_LE(held, 32 * data.size()) << references << " references";
  }
}

TEST(PropertyList, ReadsLongArraysWholeAndInOrderInEitherForm) {
  vnp::cf::Array numbers;
  for (std::int64_t index = 0; index < 200'000; ++index) numbers.emplace_back(index);
  const Value list = vnp::cf::Dict{{"numbers", numbers}};
  for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
    const auto data = PropertyListSerialization::dataWithPropertyList(list, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(std::string(data->begin(), data->end())), list);
  }
}

TEST(PropertyList, RefusesValuesItCannotWrite) {
  for (const Value& value :
       {Value(vnp::cf::Null{}), Value(vnp::cf::Array{Value(vnp::cf::Null{})}),
        Value(vnp::cf::Date{std::numeric_limits<double>::quiet_NaN()}), Value(vnp::cf::URL{"file:///x"}),
        Value(vnp::cf::Dict{{"caf\xC3", true}}), Value(vnp::cf::Array{"\xED\xA0\x80"})}) {
    for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
      vnp::fnd::ErrorRef error;
      EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(value, format, &error));
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), 3852);
    }
  }
}

// `levels` arrays, one inside the other, around `inner`.
Value nestedArrays(int levels, Value inner) {
  for (int level = 0; level < levels; ++level) {
    vnp::cf::Array outer;
    outer.push_back(std::move(inner));
    inner = std::move(outer);
  }
  return inner;
}

// Readers and writers count nesting alike (containers only): 513 levels around a scalar are read
// and written back in both forms, and one more is refused by every side in the same words.
TEST(PropertyList, WritersTakeEveryDepthTheReadersRead) {
  const Value deepest = nestedArrays(513, "leaf");
  ASSERT_EQ(outcome(xmlNestedArrays(513)), "read");
  expectWrittenBackInBothForms(deepest);
  expectWrittenBackInBothForms(nestedArrays(512, vnp::cf::Dict{{"leaf", true}}));
  for (const Value& value : {nestedArrays(514, "leaf"), nestedArrays(513, vnp::cf::Dict{{"leaf", true}}),
                             nestedArrays(514, vnp::cf::Array{})}) {
    for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
      vnp::fnd::ErrorRef error;
      EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(value, format, &error));
      ASSERT_TRUE(error);
      EXPECT_EQ(vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey),
                "too deeply nested content");
    }
  }
  EXPECT_NE(outcome(xmlNestedArrays(514)).find("too deeply nested content"), std::string::npos);
}

void expectDateWrittenInBinary(const Value& value) {
  vnp::fnd::ErrorRef error;
  const auto data = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::binary, &error);
  ASSERT_TRUE(data) << (error ? error->description() : "");
  EXPECT_EQ(PropertyListSerialization::propertyListWithData(std::string(data->begin(), data->end())), value);
}

// The binary form holds a date as a 64-bit float of seconds from 2001: any finite date is written
// and read back equal, the platform's distant past and future and a birthday in 1920 among them.
// A date that is not finite is refused by the writer and the reader alike.
TEST(PropertyList, BinaryDatesOfAnyYearReadBackEqual) {
  const double dates[] = {-1567468800,
                          -62135596800,
                          64092211200,
                          -2177452800.25,
                          1709622489.5,
                          978307200.125,
                          -1e15,
                          1e300,
                          -std::numeric_limits<double>::max(),
                          -62167219200 - 1e9};
  vnp::cf::Array all;
  for (const double seconds : dates) {
    SCOPED_TRACE(seconds);
    expectDateWrittenInBinary(vnp::cf::Date{seconds});
    all.push_back(vnp::cf::Date{seconds});
  }
  expectDateWrittenInBinary(vnp::cf::Dict{{"birthday", vnp::cf::Date{-1567468800}}, {"dates", all}});

  vnp::fnd::ErrorRef error;
  EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(vnp::cf::Date{-std::numeric_limits<double>::infinity()},
                                                               PropertyListFormat::binary, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey),
            "a date that is not finite");
  // A date object of a NaN, the bytes after its marker 0x33.
  const std::string nan("\x33\x7F\xF8\0\0\0\0\0\0", 9);
  EXPECT_EQ(outcome(binaryList(nan, {8}, 1)), "unreadable binary property list: a date that is not finite");
}

TEST(PropertyList, FilesAreReplacedWhole) {
  ScratchDirectory scratch;
  const auto path = scratch / "device.plist";
  ASSERT_TRUE(vnp::fnd::writePropertyListToFile(sample(), path, PropertyListFormat::xml));
  ASSERT_TRUE(
      vnp::fnd::writePropertyListToFile(vnp::cf::Dict{{"state", std::int64_t{1}}}, path, PropertyListFormat::binary));
  auto dict = vnp::fnd::dictionaryWithContentsOfFile(path);
  ASSERT_TRUE(dict);
  EXPECT_EQ(*dict, (vnp::cf::Dict{{"state", std::int64_t{1}}}));
  // Nothing of the temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

  vnp::fnd::ErrorRef error;
  EXPECT_FALSE(
      vnp::fnd::writePropertyListToFile(sample(), scratch / "missing/dir/x.plist", PropertyListFormat::xml, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(error->code(), ENOENT);

  error.reset();
  EXPECT_FALSE(vnp::fnd::propertyListWithContentsOfFile(scratch / "absent.plist", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ENOENT);

  ASSERT_TRUE(vnp::fnd::writePropertyListToFile(vnp::cf::Array{"x"}, scratch / "array.plist", PropertyListFormat::xml));
  EXPECT_TRUE(vnp::fnd::propertyListWithContentsOfFile(scratch / "array.plist"));
  EXPECT_FALSE(vnp::fnd::dictionaryWithContentsOfFile(scratch / "array.plist"));
}

// A FIFO would hang the reader and a link to /dev/zero would fill memory without end.
TEST(PropertyList, ReadsOnlyRegularFilesUpToALimit) {
  ScratchDirectory scratch;
  const auto fifo = scratch / "fifo.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = scratch / "zero.plist";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto large = scratch / "large.plist";
  std::filesystem::resize_file(scratch.write("large.plist", ""), 16 * 1024 * 1024 + 1);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, fifo + " is not a regular file"},
      {zero, zero + " is not a regular file"},
      {scratch.path(), scratch.path() + " is not a regular file"},
      {large, large + " is larger than the limit of 16777216 bytes"},
  };
  for (const auto& [path, text] : cases) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(vnp::fnd::propertyListWithContentsOfFile(path, &error)) << path;
    ASSERT_TRUE(error) << path;
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->localizedDescription(), text);
  }
}

}  // namespace
