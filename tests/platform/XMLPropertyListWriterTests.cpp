// The XML writer beside the reader: what it writes reads back equal, in the layout stored lists
// have, and what XML cannot carry is refused at the write with the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using vnp::cf::Value;
using vnp::fnd::PropertyListFormat;
using vnp::fnd::PropertyListSerialization;

// A refused write comes back as an empty string, so a test that expects a refusal passes `error`
// to learn the reason, and one that expects text fails on its comparison.
std::string xmlOf(const Value& value, vnp::fnd::ErrorRef* error = nullptr) {
  const auto data = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::xml, error);
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// The caller names no format, so the same helper reads XML and the binary list plistutil makes. A
// failed read gives an empty optional, which equals no Value, so comparing the result with the
// expected list also checks that the read succeeded.
std::optional<Value> read(const std::string& bytes) { return PropertyListSerialization::propertyListWithData(bytes); }

// Values of every kind, at every depth the layout of data changes with (its lines narrow with each
// tab before them, down to eight tabs).
Value layoutSample() {
  vnp::cf::Data bytes;
  // The product passes 255 after index 51 and the cast wraps it: index 52 gives 260, stored as 4.
  // The 64 bytes make 88 base64 characters, enough to need a second line at one tab.
  for (int index = 0; index < 64; ++index) bytes.push_back(static_cast<std::uint8_t>(index * 5));
  Value deep = vnp::cf::Data(bytes.begin(), bytes.begin() + 20);
  // Nine arrays inside the dictionary put the data element at ten tabs, past the eight where its
  // lines stop narrowing. Its 20 bytes make 28 characters, written as 12, 12 and 4.
  for (int level = 0; level < 9; ++level) deep = vnp::cf::Array{deep};
  // The keys stand out of order here on purpose of the check below, where they come out sorted.
  // The integers are spelled as std::int64_t to keep them apart from the reals: 3.0 must come back
  // as a real although it is written as 3.
  return vnp::cf::Dict{
      {"Bundle", "com.example.app"},
      {"Count", std::int64_t{-42}},
      {"Least", std::numeric_limits<std::int64_t>::min()},
      {"Enabled", true},
      {"Hidden", false},
      {"Ratio", 0.1},
      {"Whole", 3.0},
      {"Zero", 0.0},
      {"Large", 1e300},
      {"Text", "a<b & c > \"d\" 'e' \u00e9\t\nf"},
      {"Empty", ""},
      {"Key <&>", "v"},
      {"Blob", bytes},
      {"Nothing", vnp::cf::Data{}},
      {"When", vnp::cf::Date{1709622489}},
      {"List", vnp::cf::Array{std::int64_t{1}, vnp::cf::Array{}, vnp::cf::Dict{},
                              vnp::cf::Dict{{"Inner", vnp::cf::Data{0, 1, 2, 0xFF}}}}},
      {"Deep", deep},
  };
}

// Byte for byte what the files on devices and the peers reading them have always had.
TEST(XMLPropertyListWriter, WritesTheLayoutStoredListsHave) {
  // The tabs in this raw string are part of the expected bytes, so reindenting it breaks the test.
  // A data line holds 68 characters at one tab and 12 at eight; in Deep the tags stand at ten tabs
  // but the lines between them stay at eight. Quotes, the tab and the newline in Text are written
  // as they are, while &, < and > are escaped.
  const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Blob</key>
	<data>
	AAUKDxQZHiMoLTI3PEFGS1BVWl9kaW5zeH2Ch4yRlpugpaqvtLm+w8jN0tfc4ebr8PX6
	/wQJDhMYHSInLDE2Ow==
	</data>
	<key>Bundle</key>
	<string>com.example.app</string>
	<key>Count</key>
	<integer>-42</integer>
	<key>Deep</key>
	<array>
		<array>
			<array>
				<array>
					<array>
						<array>
							<array>
								<array>
									<array>
										<data>
								AAUKDxQZHiMo
								LTI3PEFGS1BV
								Wl8=
										</data>
									</array>
								</array>
							</array>
						</array>
					</array>
				</array>
			</array>
		</array>
	</array>
	<key>Empty</key>
	<string></string>
	<key>Enabled</key>
	<true/>
	<key>Hidden</key>
	<false/>
	<key>Key &lt;&amp;&gt;</key>
	<string>v</string>
	<key>Large</key>
	<real>1.0000000000000001e+300</real>
	<key>Least</key>
	<integer>-9223372036854775808</integer>
	<key>List</key>
	<array>
		<integer>1</integer>
		<array/>
		<dict/>
		<dict>
			<key>Inner</key>
			<data>
			AAEC/w==
			</data>
		</dict>
	</array>
	<key>Nothing</key>
	<data>
	</data>
	<key>Ratio</key>
	<real>0.10000000000000001</real>
	<key>Text</key>
	<string>a&lt;b &amp; c &gt; "d" 'e' é	
f</string>
	<key>When</key>
	<date>2024-03-05T07:08:09Z</date>
	<key>Whole</key>
	<real>3</real>
	<key>Zero</key>
	<real>0.0</real>
</dict>
</plist>
)";
  EXPECT_EQ(xmlOf(layoutSample()), expected);
  // Reading the literal rather than the writer's output checks the reader by itself, even when the
  // comparison above fails.
  EXPECT_EQ(read(expected), layoutSample());
}

TEST(XMLPropertyListWriter, TextsWithCarriageReturnsReadBackAsWritten) {
  // An XML parser turns a bare carriage return, or one before a newline, into a single newline, so
  // "a\rb\r\nc" written raw would read back as "a\nb\nc". The samples put the character in a key,
  // alone, at either end and among white space.
  const Value list = vnp::cf::Dict{
      {"line\rend", "a\rb\r\nc\n\rd"},
      {"only", "\r"},
      {"edges", vnp::cf::Array{"\rstart", "end\r", " \t\r\n "}},
  };
  const std::string bytes = xmlOf(list);
  EXPECT_NE(bytes.find("<key>line&#13;end</key>"), std::string::npos) << bytes;
  // This covers the whole output, line ends of the layout included.
  EXPECT_EQ(bytes.find('\r'), std::string::npos) << bytes;
  EXPECT_EQ(read(bytes), list);
}

TEST(XMLPropertyListWriter, RefusesWhatXMLCannotCarryWithTheReason) {
  // Each text is a part of the reason to look for, not always all of it. Offsets count bytes from
  // zero, not characters: in the fourth row U+007F takes one byte, U+0080 two and " ok " four, so
  // U+000B is at byte 7. The third row gives its length because a plain literal would end at the
  // zero byte. The malformed UTF-8 covers a cut sequence, an overlong form, a surrogate, a value
  // above U+10FFFF and a byte UTF-8 never uses. The finite dates include half a second before year
  // 0000 and the first second of year 10000.
  const std::pair<Value, std::string> refused[] = {
      {"com.probe.ctl\x01x", "a string holding U+0001 (at byte 13), which XML cannot carry"},
      {vnp::cf::Dict{{"group.\x1b", true}}, "a key holding U+001B (at byte 6)"},
      {std::string("a\0b", 3), "a string holding U+0000"},
      {"\x7f\u0080 ok \x0b", "U+000B (at byte 7)"},
      {"\uFFFE", "U+FFFE"},
      {vnp::cf::Array{"fine", "\uFFFF"}, "U+FFFF"},
      {"caf\xC3", "a string holding bytes that are not UTF-8 (at byte 3)"},
      {"\xC0\xAF", "not UTF-8 (at byte 0)"},
      {"\xED\xA0\x80", "not UTF-8"},
      {"\xF4\x90\x80\x80", "not UTF-8"},
      {"\xFF", "not UTF-8"},
      {Value(vnp::cf::Null{}), "null has no property-list form"},
      {vnp::cf::Date{1e12}, "a date outside the years 0000 to 9999, which XML cannot carry"},
      {vnp::cf::Date{-62167219200.5}, "a date outside the years 0000 to 9999"},
      {vnp::cf::Date{253402300800}, "a date outside the years 0000 to 9999"},
      {vnp::cf::Date{std::numeric_limits<double>::infinity()}, "a date that is not finite"},
      {vnp::cf::Date{std::nan("")}, "a date that is not finite"},
  };
  for (const auto& [value, reason] : refused) {
    // A fresh error for each row keeps one row's reason from passing for the next.
    vnp::fnd::ErrorRef error;
    EXPECT_EQ(xmlOf(value, &error), "") << reason;
    // The lines below dereference the error, so a missing one ends the test here.
    ASSERT_TRUE(error) << reason;
    // The refusals all share one code, so only the description tells them apart.
    EXPECT_EQ(error->code(), 3852);
    const auto said = vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey);
    EXPECT_NE(said.value_or("").find(reason), std::string::npos) << said.value_or("");
  }
  // What XML carries, up to the last character and the controls of the upper range.
  const Value carried = vnp::cf::Array{"\t\n", "\x7f\u0080\u009f", "\uFFFD", "\U0010FFFF", "\uD7FF\uE000"};
  // These sit right beside what is refused: U+FFFD comes just before U+FFFE, and U+D7FF and U+E000
  // enclose the surrogates.
  EXPECT_EQ(read(xmlOf(carried)), carried);
}

// Every date whose year has four digits is written, to the second it lies in, and read back so; a
// year before 1000 keeps its leading zeros.
TEST(XMLPropertyListWriter, WritesEveryDateOfAFourDigitYear) {
  // Fractions go down to the second before, not toward zero: -2177452800.5 becomes
  // 1900-12-31T23:59:59, where cutting the fraction off would give 1901-01-01T00:00:00. The first
  // and last rows are the ends of the range, next to dates the refusal test uses.
  const struct {
    double seconds;
    const char* text;
  } dates[] = {
      {-62167219200, "0000-01-01T00:00:00Z"},    {-62135596800, "0001-01-01T00:00:00Z"},
      {-30641759999.25, "0999-01-01T00:00:00Z"}, {-1567468800, "1920-05-01T00:00:00Z"},
      {-2177452800.5, "1900-12-31T23:59:59Z"},   {64092211200.25, "4001-01-01T00:00:00Z"},
      {253402300799.9, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : dates) {
    const std::string bytes = xmlOf(vnp::cf::Date{seconds});
    EXPECT_NE(bytes.find(std::string("<date>") + text + "</date>"), std::string::npos) << bytes;
    // The written text has no fraction, so the date read back equals the floor of the one given.
    EXPECT_EQ(read(bytes), Value(vnp::cf::Date{std::floor(seconds)})) << text;
  }
}

// The outside tool reads what we write, carriage returns and escapes included.
TEST(XMLPropertyListWriter, PlistutilReadsWhatWeWrite) {
  vn::testing::ScratchDirectory scratch;
  // Nesting the sample moves all its data one tab deeper, which tries the narrowing lines at other
  // depths than the layout test does.
  const Value list = vnp::cf::Dict{{"sample", layoutSample()}, {"return\r", "a\r\nb & <c>"}};
  const std::string ours = scratch.write("ours.plist", xmlOf(list));
  const std::string theirs = scratch / "theirs.plist";
  const auto converted = vn::testing::runCommand({"/usr/bin/plistutil", "-i", ours, "-f", "bin", "-o", theirs});
  ASSERT_EQ(converted.status, 0) << converted.errorOutput;
  // Going through another parser catches a mistake our writer and reader might share, since the
  // values come back from its binary file and not from our XML.
  EXPECT_EQ(read(vn::testing::readFile(theirs)), list);
}

}  // namespace
