// Unicode character properties that version texts are read by.
#pragma once

namespace vn {

// True for characters with a numeric value, not only 0 to 9: other scripts' digits, superscripts,
// fractions, Roman numerals, numeric ideographs.
bool isNumeric(char32_t character);

// True for the punctuation characters (full stop, hyphen, brackets, quotation marks and the like).
bool isPunctuation(char32_t character);

}  // namespace vn
