// Reading JSON that keeps only the members its reader names: however many members an object has,
// its dictionary holds no more than were named, and building it costs no more than parsing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"

namespace vn {

struct JSONMember;

// The members kept of each object, by name, each with what it keeps of its own value's objects;
// array elements are read with their array's members.
struct JSONMembers {
  std::vector<JSONMember> named;
  const JSONMember* find(std::string_view name) const;
};

struct JSONMember {
  std::string name;
  // Empty: a scalar value is kept whole, an object's members are all dropped.
  JSONMembers members;
};

// The object or array the UTF-8 text holds, keeping only the named members; a member not named is
// parsed and dropped, so the text is checked whole. Fails as the platform's JSON reader does (no
// value, and an error of the Cocoa domain, code 3840) for text that is not JSON, has anything but
// white space after the value, nests deeper than 512 levels or whose top level is not an object or
// an array.
std::optional<vnp::cf::Value> readJSONKeeping(std::string_view text, const JSONMembers& kept,
                                              vnp::fnd::ErrorRef* error);

}  // namespace vn
