/*
 * Checks helpers that work on UTF-8 text: validation, strict and lossy decoding, trimming,
 * splitting at newlines and canonical decomposition. They treat ill-formed bytes differently:
 * strict decoding gives no value, lossy decoding puts in U+FFFD, and trimming and decomposition
 * leave the bytes as they are. Non-ASCII input is spelled as byte escapes, so the source file's
 * encoding plays no part.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Text/UnicodeText.h"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(UnicodeText, StrictDecodingAcceptsOnlyWellFormedUTF8) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // two, three and four bytes
      {"\xF4\x8F\xBF\xBF", true},                      // U+10FFFF
      {"\xC0\x80", false},                             // overlong NUL
      {"\xE0\x80\xAF", false},                         // overlong slash
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xE2\x82", false},                             // cut short
      {"\x80", false},                                 // lone continuation
      {"ab\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vn::isValidUTF8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    // Both functions must draw the same line: decoding gives a value exactly when the validator
    // accepts the bytes.
    EXPECT_EQ(vn::decodeUTF8(bytes(c.bytes)).has_value(), c.valid);
  }
  EXPECT_EQ(vn::decodeUTF8(bytes("\xC3\xA9t\xC3\xA9")), "\xC3\xA9t\xC3\xA9");
}

TEST(UnicodeText, LossyDecodingReplacesEachIllFormedSequenceOnce) {
  // The literal is split because b is a hex digit, and "\xFFb" would be read as a single escape.
  EXPECT_EQ(vn::decodeUTF8Lossy(bytes("a\xFF"
                                      "b")),
            "a\xEF\xBF\xBD"
            "b");
  // E2 82 is a proper start of a three-byte character that x cuts short, so the two bytes give one
  // U+FFFD and x survives.
  EXPECT_EQ(vn::decodeUTF8Lossy(bytes("\xE2\x82x")), "\xEF\xBF\xBDx");
  // ED may not be followed by A0, so no two of these bytes belong together and each is replaced by
  // itself, making three.
  EXPECT_EQ(vn::decodeUTF8Lossy(bytes("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(vn::decodeUTF8Lossy(bytes("\xE2\x82\xAC")), "\xE2\x82\xAC");
}

TEST(UnicodeText, TrimmingRemovesSetMembersAtTheEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view whitespaceTrimmed;
    // Trimming newlines stops at the first space or tab, so "  ready \n" loses its last character
    // and nothing else, and " \t\r\n" keeps " \t".
    std::string_view newlinesTrimmed;
  };
  const Case cases[] = {
      {"  ready \n", "ready", "  ready "},
      {"\n\t a\nb \r", "a\nb", "\t a\nb "},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xA9", "x", "\xC2\xA0\xE3\x80\x80x"},  // no-break space, ideographic space, PS
      {"\xC2\x85\xE2\x80\xA8y\x0B\x0C", "y", "y"},                          // NEL, LS, VT, FF
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},                  // zero-width space is not white space
      {" \xFF ", "\xFF", " \xFF "},
      {" \t\r\n", "", " \t"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vn::trimmingWhitespaceAndNewlines(c.text), c.whitespaceTrimmed) << ::testing::PrintToString(c.text);
    EXPECT_EQ(vn::trimmingNewlines(c.text), c.newlinesTrimmed) << ::testing::PrintToString(c.text);
  }
}

TEST(UnicodeText, EveryNewlineCharacterSeparatesOnItsOwn) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(vn::splittingAtNewlines("a\nb\n"), (Lines{"a", "b", ""}));
  // CR and LF count separately, which leaves an empty piece between them.
  EXPECT_EQ(vn::splittingAtNewlines("a\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(vn::splittingAtNewlines("a\xE2\x80\xA8"
                                    "b\xC2\x85"
                                    "c\x0B"
                                    "d"),
            (Lines{"a", "b", "c", "d"}));
  // There is one piece more than there are newlines, so even empty text gives one empty piece.
  EXPECT_EQ(vn::splittingAtNewlines(""), (Lines{""}));
  EXPECT_EQ(vn::splittingAtNewlines("no break"), (Lines{"no break"}));
}

TEST(UnicodeText, CanonicalDecompositionMakesEquivalentTextsEqual) {
  // The first text holds the single character U+00E9, the second e followed by the combining
  // accent U+0301. The decomposed form is the second, which therefore comes back unchanged on the
  // next line.
  EXPECT_EQ(vn::canonicalDecomposition("caf\xC3\xA9"), vn::canonicalDecomposition("cafe\xCC\x81"));
  EXPECT_EQ(vn::canonicalDecomposition("cafe\xCC\x81"), "cafe\xCC\x81");
  EXPECT_NE(vn::canonicalDecomposition("\xC3\x89"), vn::canonicalDecomposition("\xC3\xA9"));  // letter case counts
  EXPECT_EQ(vn::canonicalDecomposition("a\xFF"), "a\xFF");                                    // ill-formed: unchanged
}

}  // namespace
