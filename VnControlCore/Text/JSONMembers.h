// The members a JSON reader keeps (JSONReader.h): however many members an object has, its
// dictionary holds no more than were named. A reader that wants every member names them all with
// JSONMembers::all().
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vn
