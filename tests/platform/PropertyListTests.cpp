#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/ScratchDirectory.h"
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

// The library reading the list ends the process on a key holding a NUL; such a list is refused
// before it gets there.
TEST(PropertyList, RefusesDictionaryKeysThatAreNotPlainTexts) {
  ASSERT_TRUE(PropertyListSerialization::propertyListWithData(binaryDictionaryWithKey("\x51k")));
  for (const std::string& key : {std::string("\x63\0a\0\0\0b", 7),  // UTF-16 "a", NUL, "b"
                                 std::string("\x53\x61\0\x62", 4),  // ASCII "a", NUL, "b"
                                 std::string("\x10\x07")}) {        // the integer 7
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(PropertyListSerialization::propertyListWithData(binaryDictionaryWithKey(key), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
  }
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
  // The input the fuzzer found: a UTF-16 key with NUL units inside a nested dictionary.
  std::ifstream found(std::string(VN_SOURCE_DIR) + "/fuzz/corpus/property_list/utf16-key-with-nul.bplist",
                      std::ios::binary);
  const std::string crash((std::istreambuf_iterator<char>(found)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(crash.empty());
  EXPECT_FALSE(PropertyListSerialization::propertyListWithData(crash));
}

// `levels` arrays, each holding the next one `references` times (one shared object), in a binary
// list with four-byte offsets and references.
std::string binaryNestedArrays(std::uint32_t levels, int references = 1) {
  const auto put = [](std::string& out, std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  };
  std::string data = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t level = 0; level < levels; ++level) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    const bool last = level + 1 == levels;
    data += static_cast<char>(last ? 0xA0 : 0xA0 | references);
    for (int reference = 0; !last && reference < references; ++reference) put(data, level + 1, 4);
  }
  const std::uint64_t table = data.size();
  for (const auto offset : offsets) put(data, offset, 4);
  data += std::string(6, '\0') + "\x04\x04";
  put(data, levels, 8);
  put(data, 0, 8);
  put(data, table, 8);
  return data;
}

std::string binaryRepeatedText(std::size_t count) {
  const auto data =
      PropertyListSerialization::dataWithPropertyList(vnp::cf::Array(count, Value("same")), PropertyListFormat::binary);
  return std::string(data->begin(), data->end());
}

std::string xmlNestedArrays(std::size_t levels) {
  std::string data = "<plist version=\"1.0\">";
  data.reserve(levels * 15 + 30);
  for (std::size_t level = 0; level < levels; ++level) data += "<array>";
  for (std::size_t level = 0; level < levels; ++level) data += "</array>";
  return data + "</plist>";
}

// The library's own reader and free recurse once per level; a deep list must come back as an
// error, never take the process down.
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
      {"shared objects making 65,535 values", binaryNestedArrays(16, 2), nullptr},
      {"shared objects making 2^40 values", binaryNestedArrays(40, 2), "too many values"},
      // What sharing may make is bounded by the size of the list: a few hundred bytes may not
      // make a million values, while a list of 300,000 references to one text makes one value
      // for each.
      {"shared objects making 2^20 values", binaryNestedArrays(20, 2), "too many values"},
      {"300,000 references to one shared text", binaryRepeatedText(300'000), nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    vnp::fnd::ErrorRef error;
    const auto value = PropertyListSerialization::propertyListWithData(test.data, &error);
    if (!test.refusal) {
      EXPECT_TRUE(value);
      continue;
    }
    EXPECT_FALSE(value);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 3840);
    const auto* reason = error->userInfo().at(vnp::fnd::kDebugDescriptionKey).get<std::string>();
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find(test.refusal), std::string::npos) << *reason;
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
  for (const Value& value : {Value(vnp::cf::Null{}), Value(vnp::cf::Array{Value(vnp::cf::Null{})}),
                             Value(vnp::cf::Date{1e12}), Value(std::string("a\0b", 3))}) {
    for (auto format : {PropertyListFormat::xml, PropertyListFormat::binary}) {
      vnp::fnd::ErrorRef error;
      EXPECT_FALSE(PropertyListSerialization::dataWithPropertyList(value, format, &error));
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), 3852);
    }
  }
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
