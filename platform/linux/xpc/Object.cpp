/*
 * Implements the values XPC messages are built of. Most of the work is in Dictionary: its entries
 * sit in a vector in the order they were first set, while a table of slots finds them by hash, so
 * a change of position has to reach both. Strings and keys are cut at their first NUL, keys both
 * when set and when looked up, so that the two agree. Descriptor objects made through create own a
 * duplicate.
 */
#include "vnp/xpc/Object.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "SipHash.h"
#include "vnp/posix/Descriptor.h"

namespace vnp::xpc {

namespace {

std::string_view untilNul(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

// The identity test comes first, so an object equals itself at any depth, and two nulls are equal.
// Otherwise anything deeper than kMaxDepth counts as different, which also ends the walk when a
// container holds itself.
bool equalAt(const ObjectRef& a, const ObjectRef& b, int depth) {
  if (a == b) return true;
  if (!a || !b || a->type() != b->type() || depth > kMaxDepth) return false;
  switch (a->type()) {
    case Type::Bool:
      return as<Bool>(a)->value() == as<Bool>(b)->value();
    case Type::Int64:
      return as<Int64>(a)->value() == as<Int64>(b)->value();
    case Type::UInt64:
      return as<UInt64>(a)->value() == as<UInt64>(b)->value();
    case Type::Double:
      return as<Double>(a)->value() == as<Double>(b)->value();
    case Type::String:
      return as<String>(a)->bytes() == as<String>(b)->bytes();
    case Type::Data:
      return as<Data>(a)->bytes() == as<Data>(b)->bytes();
    case Type::UUID:
      return as<UUID>(a)->bytes() == as<UUID>(b)->bytes();
    case Type::Null:
      return true;
    case Type::Endpoint:
      return as<Endpoint>(a)->address() == as<Endpoint>(b)->address();
    case Type::Error: {
      auto x = as<Error>(a), y = as<Error>(b);
      return x->kind() == y->kind() && x->description() == y->description();
    }
    case Type::Array: {
      const auto& x = as<Array>(a)->elements();
      const auto& y = as<Array>(b)->elements();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equalAt(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case Type::Dictionary: {
      auto x = as<Dictionary>(a), y = as<Dictionary>(b);
      if (x->count() != y->count()) return false;
      // Keys are unique, so with equal counts it is enough that each key of x has its match in y;
      // order plays no part. A key missing from y comes back null and compares unequal.
      for (const auto& [key, value] : x->entries()) {
        if (!equalAt(value, y->value(key), depth + 1)) return false;
      }
      return true;
    }
    // Only the identity test at the top makes these equal: two duplicates of one descriptor are
    // not.
    case Type::Connection:
    case Type::Fd:
    case Type::IOSurface:
      return false;
  }
  return false;
}

}  // namespace

const char* typeName(Type type) {
  switch (type) {
    case Type::Bool:
      return "bool";
    case Type::Int64:
      return "int64";
    case Type::UInt64:
      return "uint64";
    case Type::Double:
      return "double";
    case Type::String:
      return "string";
    case Type::Data:
      return "data";
    case Type::UUID:
      return "uuid";
    case Type::Array:
      return "array";
    case Type::Dictionary:
      return "dictionary";
    case Type::Null:
      return "null";
    case Type::Error:
      return "error";
    case Type::Endpoint:
      return "endpoint";
    case Type::Connection:
      return "connection";
    case Type::Fd:
      return "fd";
    case Type::IOSurface:
      return "iosurface";
  }
  return "unknown";
}

Object::~Object() = default;

String::String(std::string_view bytes) : Object(kType), bytes_(untilNul(bytes)) {}
String::~String() = default;

Data::Data(std::vector<std::uint8_t> bytes) : Object(kType), bytes_(std::move(bytes)) {}
Data::~Data() = default;

UUID::UUID(const Bytes& bytes) : Object(kType), bytes_(bytes) {}
UUID::~UUID() = default;

Null::Null() : Object(kType) {}
Null::~Null() = default;
// The shared objects are never destroyed: queue threads may still hand them around at exit.
std::shared_ptr<Null> Null::shared() {
  static const auto* null = new std::shared_ptr<Null>(std::make_shared<Null>());
  return *null;
}

Array::Array() : Object(kType) {}
Array::~Array() = default;

void Array::append(ObjectRef element) {
  if (!element) throw std::invalid_argument("an XPC array cannot hold a null reference");
  elements_.push_back(std::move(element));
}

ObjectRef Array::at(std::size_t index) const { return index < elements_.size() ? elements_[index] : nullptr; }

Dictionary::Dictionary() : Object(kType) {}
Dictionary::~Dictionary() = default;

namespace {

// A slot holds its entry's position plus one in the low bits and the top byte of the key's hash
// above them, so that a probe reads another entry's key only when that byte agrees.
constexpr std::uint32_t kPositionBits = 24;
constexpr std::uint32_t kPositionMask = (1u << kPositionBits) - 1;

// The low bits of the hash already choose the first slot, so the tag takes the top ones. A top
// byte of 0xAB with the fifth entry makes the slot 0xAB000005.
std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 56) << kPositionBits; }

}  // namespace

// Walks from the key's first slot to the one that holds it, or to the empty one where it would go.
// The mask needs a power of two, and the loop ends only if some slot is free: callers keep the
// table at most half full.
std::size_t Dictionary::slotOf(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = tagOf(hash);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t held = slots_[slot];
    // An occupied slot is never 0, even with a tag of 0, because positions are stored plus one.
    if (held == 0) return slot;
    if ((held & ~kPositionMask) == tag && entries_[(held & kPositionMask) - 1].first == key) return slot;
  }
}

// Rebuilds the table from the entries alone; the slots are zeroed first, as slotOf must meet just
// the entries placed so far.
void Dictionary::reindex(std::size_t slotCount) {
  slots_.assign(slotCount, 0);
  for (std::size_t position = 0; position < entries_.size(); ++position) {
    const std::uint64_t hash = SipHash::ofProcess()(entries_[position].first);
    slots_[slotOf(entries_[position].first, hash)] = tagOf(hash) | static_cast<std::uint32_t>(position + 1);
  }
}

void Dictionary::reserve(std::size_t count) {
  // An empty dictionary holds no table: a message of empty ones would cost five times its size.
  if (count == 0) return;
  entries_.reserve(count);
  // Two slots for each entry at least: 9 entries need 18, so 16 doubles to 32.
  std::size_t slotCount = 16;
  while (slotCount < 2 * count) slotCount *= 2;
  if (slotCount > slots_.size()) reindex(slotCount);
}

// A null value removes the key, or changes nothing when it is absent. A key set again keeps its
// place in the order.
void Dictionary::set(std::string_view rawKey, ObjectRef value) {
  const std::string_view key = untilNul(rawKey);
  // Grown before the lookup, since a rebuild would make a slot found earlier stale. With 8 entries
  // in 16 slots, 16 < 18 doubles the table to 32; the first set makes it 16.
  if (slots_.size() < 2 * (entries_.size() + 1)) reindex(std::max<std::size_t>(16, 2 * slots_.size()));
  const std::uint64_t hash = SipHash::ofProcess()(key);
  const std::size_t slot = slotOf(key, hash);
  const std::uint32_t position = slots_[slot] & kPositionMask;
  if (position == 0) {
    if (!value) return;
    // One more would carry into the tag bits.
    if (entries_.size() == kPositionMask) throw std::length_error("an XPC dictionary holds at most 16,777,215 keys");
    slots_[slot] = tagOf(hash) | static_cast<std::uint32_t>(entries_.size() + 1);
    entries_.emplace_back(std::string(key), std::move(value));
  } else if (value) {
    entries_[position - 1].second = std::move(value);
  } else {
    // Each later entry moves down by one, so its slot would point one too far, and merely zeroing
    // the removed slot would cut off probes that passed over it. The rebuild settles both, at a
    // cost linear in the dictionary's size.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position - 1));
    reindex(slots_.size());
  }
}

ObjectRef Dictionary::value(std::string_view rawKey) const {
  // With no slots the mask would wrap round and slotOf would read past the table.
  if (slots_.empty()) return nullptr;
  const std::string_view key = untilNul(rawKey);
  const std::uint32_t position = slots_[slotOf(key, SipHash::ofProcess()(key))] & kPositionMask;
  return position == 0 ? nullptr : entries_[position - 1].second;
}

// A missing key and a value of another type both give none; nothing is converted. The getters
// below work alike.
std::optional<std::string> Dictionary::getString(std::string_view key) const {
  if (auto s = as<String>(value(key))) return s->bytes();
  return std::nullopt;
}

std::optional<std::int64_t> Dictionary::getInt64(std::string_view key) const {
  if (auto v = as<Int64>(value(key))) return v->value();
  return std::nullopt;
}

std::optional<std::uint64_t> Dictionary::getUInt64(std::string_view key) const {
  if (auto v = as<UInt64>(value(key))) return v->value();
  return std::nullopt;
}

std::optional<bool> Dictionary::getBool(std::string_view key) const {
  if (auto v = as<Bool>(value(key))) return v->value();
  return std::nullopt;
}

std::optional<double> Dictionary::getDouble(std::string_view key) const {
  if (auto v = as<Double>(value(key))) return v->value();
  return std::nullopt;
}

// Null for anything but a dictionary that expects a reply. The request's message ID becomes the
// reply's replyTo, which ties the answer to its question.
std::shared_ptr<Dictionary> Dictionary::createReply(const ObjectRef& message) {
  auto request = as<Dictionary>(message);
  if (!request || !request->expectsReply()) return nullptr;
  auto reply = create();
  reply->origin_.connection = request->origin_.connection;
  reply->origin_.replyTo = request->origin_.messageID;
  return reply;
}

Error::Error(Kind kind, std::optional<std::string> description)
    : Object(kType), kind_(kind), description_(std::move(description)) {}
Error::~Error() = default;

std::shared_ptr<Error> Error::connectionInvalid() {
  static const auto* error = new std::shared_ptr<Error>(create(Kind::ConnectionInvalid, "Connection invalid"));
  return *error;
}

std::shared_ptr<Error> Error::connectionInterrupted() {
  static const auto* error = new std::shared_ptr<Error>(create(Kind::ConnectionInterrupted, "Connection interrupted"));
  return *error;
}

Endpoint::Endpoint(std::string address) : Object(kType), address_(std::move(address)) {}
Endpoint::~Endpoint() = default;

Fd::Fd(int ownedDescriptor) : Object(kType), descriptor_(ownedDescriptor) {}
Fd::~Fd() = default;

// The caller keeps its own descriptor and still has to close it. Null when it cannot be
// duplicated.
std::shared_ptr<Fd> Fd::create(int descriptor) {
  posix::Descriptor copy = posix::duplicate(descriptor);
  if (!copy) return nullptr;
  return std::make_shared<Fd>(copy.release());
}

int Fd::dup() const { return posix::duplicate(descriptor_.get()).release(); }

IOSurface::IOSurface(int ownedDescriptor, Header header)
    : Object(kType), descriptor_(ownedDescriptor), header_(header) {}
IOSurface::~IOSurface() = default;

std::shared_ptr<IOSurface> IOSurface::create(int descriptor, Header header) {
  posix::Descriptor copy = posix::duplicate(descriptor);
  if (!copy) return nullptr;
  return std::make_shared<IOSurface>(copy.release(), header);
}

bool equal(const ObjectRef& a, const ObjectRef& b) { return equalAt(a, b, 0); }

}  // namespace vnp::xpc
