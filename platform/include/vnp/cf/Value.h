// Property-list values: what Foundation's property lists, user information maps and
// framework option dictionaries hold.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vnp::cf {

class Value;

using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;
// A point in time as seconds since 1970-01-01 UTC.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};
// A file URL, by its file-system path (an application's containers, for instance).
struct URL {
  std::string path;
  bool operator==(const URL&) const = default;
};
// The null of JSON documents; property lists cannot hold it.
struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  using Storage = std::variant<bool, std::int64_t, double, std::string, Data, Date, Array, Dict, Null, URL>;

  Value() : storage_(Dict{}) {}
  Value(bool v) : storage_(v) {}
  Value(int v) : storage_(std::int64_t{v}) {}
  Value(std::int64_t v) : storage_(v) {}
  Value(std::uint64_t v) : storage_(static_cast<std::int64_t>(v)) {}
  Value(double v) : storage_(v) {}
  Value(const char* v) : storage_(std::string(v)) {}
  Value(std::string v) : storage_(std::move(v)) {}
  Value(Data v) : storage_(std::move(v)) {}
  Value(Date v) : storage_(v) {}
  Value(Array v) : storage_(std::move(v)) {}
  Value(Dict v) : storage_(std::move(v)) {}
  Value(Null v) : storage_(v) {}
  Value(URL v) : storage_(std::move(v)) {}

  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&storage_);
  }

  bool operator==(const Value& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

// What the dictionary holds under the key: nullptr when it has no such key.
inline const Value* valueFor(const Dict& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

// The same as a T: nothing for a missing key or a value of another type. A double is read from a
// whole number too.
template <typename T>
std::optional<T> valueFor(const Dict& dictionary, const std::string& key) {
  const Value* value = valueFor(dictionary, key);
  if (!value) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    if (const auto* whole = value->get<std::int64_t>()) return static_cast<double>(*whole);
  }
  if (const T* typed = value->get<T>()) return *typed;
  return std::nullopt;
}

}  // namespace vnp::cf
