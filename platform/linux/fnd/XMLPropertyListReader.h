// The reader of XML property lists. One parse, by a streaming XML parser, builds the values and
// counts the depth of nesting as it builds them: no spelling of the markup can make what is counted
// differ from what is built. A dictionary's keys are not counted: each costs its own bytes, found
// among the others in a sorted map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

class XMLPropertyListReader {
 public:
  explicit XMLPropertyListReader(std::string_view data) : data_(data) {}

  // The list's value, or nothing when fault() says why it is not one.
  std::optional<cf::Value> read();
  const std::string& fault() const { return fault_; }

  // The elements met before the parse ended or stopped at a fault: what its work goes with.
  std::uint64_t elements() const { return elements_; }

 private:
  class Builder;

  std::string_view data_;
  std::string fault_;
  std::uint64_t elements_ = 0;
};

}  // namespace vnp::fnd
