// XPC objects: reference-counted, typed values that services exchange, and the handles
// (endpoints, connections, descriptors) that travel beside them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vnp/posix/Descriptor.h"

namespace vnp::xpc {

enum class Type : std::uint8_t {
  Bool,
  Int64,
  UInt64,
  Double,
  String,
  Data,
  UUID,
  Array,
  Dictionary,
  Null,
  Error,
  Endpoint,
  Connection,
  Fd,
  IOSurface,
};

// The platform's name of a type ("dictionary", "uint64", "connection", ...).
const char* typeName(Type type);

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  Type type() const { return type_; }
  const char* typeName() const { return xpc::typeName(type_); }

 protected:
  explicit Object(Type type) : type_(type) {}

 private:
  Type type_;
};

using ObjectRef = std::shared_ptr<Object>;

// The object as the class of its type, or null when it is of another type.
template <typename T>
std::shared_ptr<T> as(const ObjectRef& object) {
  if (!object || object->type() != T::kType) return nullptr;
  return std::static_pointer_cast<T>(object);
}

template <typename T, Type K>
class Scalar final : public Object {
 public:
  static constexpr Type kType = K;
  explicit Scalar(T value) : Object(K), value_(value) {}
  static std::shared_ptr<Scalar> create(T value) { return std::make_shared<Scalar>(value); }
  T value() const { return value_; }

 private:
  T value_;
};

using Bool = Scalar<bool, Type::Bool>;
using Int64 = Scalar<std::int64_t, Type::Int64>;
using UInt64 = Scalar<std::uint64_t, Type::UInt64>;
using Double = Scalar<double, Type::Double>;

// A NUL-terminated byte string; the bytes need not be valid UTF-8.
class String final : public Object {
 public:
  static constexpr Type kType = Type::String;
  // Keeps the bytes before the first NUL, as a C string would.
  explicit String(std::string_view bytes);
  ~String() override;
  static std::shared_ptr<String> create(std::string_view bytes) { return std::make_shared<String>(bytes); }
  const std::string& bytes() const { return bytes_; }
  std::size_t length() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

class Data final : public Object {
 public:
  static constexpr Type kType = Type::Data;
  explicit Data(std::vector<std::uint8_t> bytes);
  ~Data() override;
  static std::shared_ptr<Data> create(std::vector<std::uint8_t> bytes) {
    return std::make_shared<Data>(std::move(bytes));
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class UUID final : public Object {
 public:
  static constexpr Type kType = Type::UUID;
  using Bytes = std::array<std::uint8_t, 16>;
  explicit UUID(const Bytes& bytes);
  ~UUID() override;
  static std::shared_ptr<UUID> create(const Bytes& bytes) { return std::make_shared<UUID>(bytes); }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

class Null final : public Object {
 public:
  static constexpr Type kType = Type::Null;
  Null();
  ~Null() override;
  // The one null object of the process.
  static std::shared_ptr<Null> shared();
};

class Array final : public Object {
 public:
  static constexpr Type kType = Type::Array;
  Array();
  ~Array() override;
  static std::shared_ptr<Array> create() { return std::make_shared<Array>(); }

  // Throws std::invalid_argument for a null reference: arrays hold objects only.
  void append(ObjectRef element);
  std::size_t count() const { return elements_.size(); }
  // The element at the index, or null past the end.
  ObjectRef at(std::size_t index) const;
  const std::vector<ObjectRef>& elements() const { return elements_; }

 private:
  std::vector<ObjectRef> elements_;
};

class Connection;

// A dictionary keeps its keys in insertion order; writing an existing key replaces its value
// in place. Keys, like strings, end at the first NUL. A dictionary holds at most 16,777,215 keys.
class Dictionary final : public Object {
 public:
  static constexpr Type kType = Type::Dictionary;
  using Entry = std::pair<std::string, ObjectRef>;

  Dictionary();
  ~Dictionary() override;
  static std::shared_ptr<Dictionary> create() { return std::make_shared<Dictionary>(); }

  // A null value removes the key.
  void set(std::string_view key, ObjectRef value);
  // Room for that many keys, so that adding them moves nothing.
  void reserve(std::size_t count);
  ObjectRef value(std::string_view key) const;
  bool contains(std::string_view key) const { return value(key) != nullptr; }
  std::size_t count() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Typed reads: absent when the key is missing or holds another type.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<std::int64_t> getInt64(std::string_view key) const;
  std::optional<std::uint64_t> getUInt64(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;

  // Whether this is a message received from a peer that waits for a reply.
  bool expectsReply() const { return origin_.expectsReply; }
  // The connection a received message arrived on, while it lives.
  std::shared_ptr<Connection> remoteConnection() const { return origin_.connection.lock(); }

  // A reply dictionary for a received message that expects one, else null. Sending it on the
  // message's connection answers the message.
  static std::shared_ptr<Dictionary> createReply(const ObjectRef& message);

  // Where a message came from and what it answers; set by the connection that carries it.
  struct Origin {
    std::weak_ptr<Connection> connection;
    std::uint64_t messageID = 0;
    bool expectsReply = false;
    std::uint64_t replyTo = 0;
  };
  const Origin& origin() const { return origin_; }
  void setOrigin(Origin origin) { origin_ = std::move(origin); }

 private:
  // The slot of the key in slots_: its entry's, or the empty one where it would go.
  std::size_t slotOf(std::string_view key, std::uint64_t hash) const;
  void reindex(std::size_t slotCount);

  std::vector<Entry> entries_;
  // An open-addressed index of entries_ under a keyed hash: each slot holds an entry's position plus
  // one, 0 when empty. Its length is a power of two at least twice the entries, so a lookup probes a
  // few slots whatever keys a peer sends, and no key is stored or allocated twice.
  std::vector<std::uint32_t> slots_;
  Origin origin_;
};

// An error event or error reply of a connection.
class Error final : public Object {
 public:
  static constexpr Type kType = Type::Error;
  enum class Kind : std::uint8_t { ConnectionInvalid = 1, ConnectionInterrupted = 2, Other = 3 };

  Error(Kind kind, std::optional<std::string> description);
  ~Error() override;
  static std::shared_ptr<Error> create(Kind kind, std::optional<std::string> description) {
    return std::make_shared<Error>(kind, std::move(description));
  }
  // The connection is gone for good (peer closed, cancelled, or it could not be reached).
  static std::shared_ptr<Error> connectionInvalid();
  // The peer asked the connection to start over; the connection stays usable.
  static std::shared_ptr<Error> connectionInterrupted();

  Kind kind() const { return kind_; }
  // The text under the platform's error-description key; an error may carry none.
  const std::optional<std::string>& description() const { return description_; }

 private:
  Kind kind_;
  std::optional<std::string> description_;
};

// Where a service listens: a socket file's path (beginning with "/"), or an abstract socket name
// (without its leading NUL).
class Endpoint final : public Object {
 public:
  static constexpr Type kType = Type::Endpoint;
  explicit Endpoint(std::string address);
  ~Endpoint() override;
  static std::shared_ptr<Endpoint> create(std::string address) {
    return std::make_shared<Endpoint>(std::move(address));
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
};

// A file descriptor carried in a message. The object owns its own duplicate.
class Fd final : public Object {
 public:
  static constexpr Type kType = Type::Fd;
  // Takes ownership of the descriptor.
  explicit Fd(int ownedDescriptor);
  ~Fd() override;
  // Duplicates the descriptor; null when it cannot be duplicated.
  static std::shared_ptr<Fd> create(int descriptor);
  // The descriptor the object owns; valid while the object lives.
  int descriptor() const { return descriptor_.get(); }
  // A new descriptor for the caller to own, or -1.
  int dup() const;

 private:
  posix::Descriptor descriptor_;
};

// A surface travelling in a message: its descriptor and what its header claims. Nothing here is
// checked; vnp::iosurface checks the descriptor against the claim when the receiver looks it up.
class IOSurface final : public Object {
 public:
  static constexpr Type kType = Type::IOSurface;
  struct Header {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bytesPerRow = 0;
    std::uint32_t pixelFormat = 0;
    bool operator==(const Header&) const = default;
  };

  // Takes ownership of the descriptor.
  IOSurface(int ownedDescriptor, Header header);
  ~IOSurface() override;
  // Duplicates the descriptor; null when it cannot be duplicated.
  static std::shared_ptr<IOSurface> create(int descriptor, Header header);
  int descriptor() const { return descriptor_.get(); }
  const Header& header() const { return header_; }

 private:
  posix::Descriptor descriptor_;
  Header header_;
};

// Structural equality of values; endpoints compare by address, connections and descriptors by
// identity. Trees nested deeper than kMaxDepth compare unequal.
bool equal(const ObjectRef& a, const ObjectRef& b);

// How deep the stand-in's recursive walks (equality, the wire) follow nested containers.
inline constexpr int kMaxDepth = 64;

}  // namespace vnp::xpc
