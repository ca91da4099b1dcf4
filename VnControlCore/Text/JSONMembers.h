// Reading JSON into values, keeping only the members its reader names: however many members an
// object has, its dictionary holds no more than were named, and building it costs no more than
// parsing it. A reader that wants every member names them all with JSONMembers::all().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"

namespace vn {

struct JSONMember;

// The members kept of each object, by name, each with what it keeps of its own value's objects;
// array elements are read with their array's members.
class JSONMembers {
 public:
  // Keeps no member.
  JSONMembers() = default;
  JSONMembers(std::vector<JSONMember> named);  // NOLINT: the members are written as a list
  // Keeps every member, at every level.
  static const JSONMembers& all();

  const JSONMember* find(std::string_view name) const;

 private:
  std::vector<JSONMember> named_;
  bool all_ = false;
};

struct JSONMember {
  std::string name;
  // None kept: a scalar value is kept whole, an object's members are all dropped.
  JSONMembers members;
};

inline constexpr std::size_t kMaximumJSONDepth = 512;

// The object or array the UTF-8 text holds, keeping only the named members; a member not named is
// parsed and dropped, so the text is checked whole. A number without fraction or exponent is a
// 64-bit integer where it fits, any other a double; of two equal keys in one object the later
// wins. Throws JSONReadError for text that is not JSON, has anything but white space after the
// value, nests deeper than kMaximumJSONDepth levels or whose top level is not an object or an array.
vnp::cf::Value readJSONKeeping(std::string_view text, const JSONMembers& kept);

}  // namespace vn
