/*
 * Looks up by name which members are kept, with one shared instance that matches every name.
 */
#include "VnControlCore/Text/JSONMembers.h"

#include <utility>

namespace vn {

JSONMembers::JSONMembers(std::vector<JSONMember> named) : named_(std::move(named)) {}

const JSONMembers& JSONMembers::all() {
  static const JSONMembers every = [] {
    JSONMembers members;
    members.all_ = true;
    return members;
  }();
  return every;
}

const JSONMember* JSONMembers::find(std::string_view name) const {
  if (all_) {
    // Its members are a copy of all(), flag included, so a lookup at any deeper level matches too.
    static const JSONMember any{"", all()};
    return &any;
  }
  for (const JSONMember& member : named_) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

}  // namespace vn
