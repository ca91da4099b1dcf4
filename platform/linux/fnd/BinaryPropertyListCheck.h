// The look a binary property list gets before the library reads it. The library ends the process
// on a dictionary key that holds a NUL character (and would cut such a key short anyway), recurses
// once per level of nesting, and builds a shared object anew at each reference; a list it would
// fail on in any of these ways is refused here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vnp::fnd {

// Deeper nesting than any real property list; refused so that bad input cannot exhaust the stack.
inline constexpr int kPropertyListMaximumDepth = 512;

class BinaryPropertyListCheck {
 public:
  // Looks the list over, once.
  explicit BinaryPropertyListCheck(std::string_view data);

  // Why the list cannot be read, or nothing. Only what is certainly there is judged: a damaged
  // layout is left to the library, which refuses it.
  const std::optional<std::string>& fault() const { return fault_; }

  // The references followed and key characters looked at: what the check's time goes with. Each
  // object is looked at once, from the top one, and every reference counts against the values the
  // list may make, so this stays within twice the list's size whatever its offsets say.
  std::uint64_t work() const { return references_ + keyBytes_; }

 private:
  struct Object {
    std::uint8_t type;  // the high half of the marker
    std::size_t offset;
  };
  // A run of `count` items from `start`: characters, or references to other objects.
  struct Run {
    std::size_t start;
    std::uint64_t count;
  };
  // What is known of an object reached: what a reference to it makes, and how deep it goes.
  struct Seen {
    std::uint64_t values = 0;
    std::uint64_t bytes = 0;
    std::uint32_t height = ~0u;  // unknown until its walk ends
    bool keyChecked = false;
  };

  std::optional<std::string> judge();
  std::optional<std::string> walk(std::uint64_t top);
  std::optional<std::string> keysFault(const Object& dictionary, std::uint64_t& values, std::uint64_t& bytes);
  std::optional<std::string> keyFault(std::uint64_t key);
  std::uint64_t builtBytes(const Object& object) const;
  std::optional<Object> object(std::uint64_t index) const;
  std::optional<Run> content(const Object& object, std::size_t itemSize) const;
  std::optional<Run> contained(const Object& container) const;
  std::uint64_t reference(std::size_t at) const;
  bool followed();

  std::span<const std::uint8_t> data_;
  std::span<const std::uint8_t> objects_;  // everything before the trailer
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t largestValues_ = 0;
  std::uint64_t largestBytes_ = 0;
  std::uint64_t references_ = 0;
  std::uint64_t keyBytes_ = 0;
  // Only the objects reached: the offset table may name one object many times over.
  std::unordered_map<std::uint64_t, Seen> seen_;
  std::optional<std::string> fault_;
};

}  // namespace vnp::fnd
