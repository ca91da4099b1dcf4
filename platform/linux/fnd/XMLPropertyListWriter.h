// The writer of XML property lists, the pair of XMLPropertyListReader: what it writes reads back
// equal but for a date, which is written to the second as the platform's XML form writes it (the
// second the date lies in, its year in four digits: 0000 to 9999). What XML 1.0 cannot carry
// (control characters other than tab, line feed and carriage return, U+FFFE and U+FFFF, bytes that
// are not UTF-8) and a date outside those years are refused, never written. The layout is the
// one stored lists and their readers know: the usual header and document type, a tab for each level.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

class XMLPropertyListWriter {
 public:
  // The list's bytes, or nothing when fault() says why the value cannot be written.
  std::optional<std::string> write(const cf::Value& value);
  const std::string& fault() const { return fault_; }

 private:
  bool append(const cf::Value& value, int depth);
  bool appendText(std::string_view element, std::string_view text, int depth);
  bool appendDate(cf::Date date, int depth);
  void appendData(const cf::Data& data, int depth);
  void indent(int depth);
  bool fail(std::string reason);

  std::string out_;
  std::string fault_;
};

}  // namespace vnp::fnd
