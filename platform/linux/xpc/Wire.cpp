/*
 * Turns an XPC object tree into the bytes of one message and back, with file descriptors carried
 * beside the bytes in a list of their own. encode writes a 20-byte header and at most one body
 * object; decode reads the same fields in the same order, so a change to one side needs its match
 * on the other. Writer and Reader each walk the tree depth first, a tag byte before each object's
 * content. An object that owns a descriptor stores only its index in the list. Input that breaks
 * the format ends in a WireError.
 */
#include "platform/linux/xpc/Wire.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <bitset>
#include <string>

#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vnp::xpc::wire {

namespace {

// The first byte of each encoded object, which tells Reader::object what follows. The numbers are
// part of the wire format, so both ends must agree on them. None is 0, so a zero byte where a tag
// belongs is refused as unknown.
enum Tag : std::uint8_t {
  kNull = 1,
  kBool = 2,
  kInt64 = 3,
  kUInt64 = 4,
  kDouble = 5,
  kString = 6,
  kData = 7,
  kUUID = 8,
  kArray = 9,
  kDictionary = 10,
  kError = 11,
  kEndpoint = 12,
  kFd = 13,
  kIOSurface = 14,
};

// Collects one message: the bytes, the descriptors they refer to by index, and the number of
// objects written. A throw midway leaves a partial message, which encode drops together with the
// writer.
class Writer {
 public:
  vnbase::ByteWriter bytes;
  std::vector<int> descriptors;
  std::size_t objects = 0;

  void u8(std::uint8_t v) { bytes.u8(v); }
  void u32(std::uint32_t v) { bytes.littleEndian32(v); }
  void u64(std::uint64_t v) { bytes.littleEndian64(v); }
  void raw(const void* data, std::size_t size) {
    bytes.append(std::span(static_cast<const std::uint8_t*>(data), size));
    if (bytes.size() > kMaxMessageSize)
      throw WireError("message larger than " + std::to_string(kMaxMessageSize) + " bytes");
  }
  void sized(std::string_view text) {
    length(text.size());
    raw(text.data(), text.size());
  }
  void length(std::size_t n) {
    // The test comes before the cast: a size of 4294967297 would otherwise narrow to 1 and pass
    // for a tiny length.
    if (n > kMaxMessageSize) throw WireError("message larger than " + std::to_string(kMaxMessageSize) + " bytes");
    u32(static_cast<std::uint32_t>(n));
  }

  void object(const Object& object, int depth) {
    // The body is depth 0 and each container adds one, so an object at exactly kMaxDepth still
    // passes. The limit also ends the recursion for a container that holds itself.
    if (depth > kMaxDepth) throw WireError("message nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // Containers count as well as their elements, but dictionary keys do not: an array of two
    // integers makes three objects. Reader counts the same way.
    ++objects;
    switch (object.type()) {
      case Type::Null:
        u8(kNull);
        break;
      case Type::Bool:
        u8(kBool);
        u8(static_cast<const Bool&>(object).value() ? 1 : 0);
        break;
      case Type::Int64:
        u8(kInt64);
        u64(static_cast<std::uint64_t>(static_cast<const Int64&>(object).value()));
        break;
      case Type::UInt64:
        u8(kUInt64);
        u64(static_cast<const UInt64&>(object).value());
        break;
      case Type::Double:
        u8(kDouble);
        // The bit pattern travels unchanged, so negative zero and NaN payloads need no text form
        // or rounding.
        u64(std::bit_cast<std::uint64_t>(static_cast<const Double&>(object).value()));
        break;
      case Type::String:
        u8(kString);
        sized(static_cast<const String&>(object).bytes());
        break;
      case Type::Data: {
        const auto& data = static_cast<const Data&>(object).bytes();
        u8(kData);
        length(data.size());
        raw(data.data(), data.size());
        break;
      }
      case Type::UUID:
        u8(kUUID);
        // No length is written, as the reader takes exactly the size of UUID::Bytes.
        raw(static_cast<const UUID&>(object).bytes().data(), 16);
        break;
      case Type::Array: {
        const auto& elements = static_cast<const Array&>(object).elements();
        u8(kArray);
        length(elements.size());
        for (const auto& element : elements) this->object(*element, depth + 1);
        break;
      }
      case Type::Dictionary: {
        const auto& entries = static_cast<const Dictionary&>(object).entries();
        u8(kDictionary);
        length(entries.size());
        for (const auto& [key, value] : entries) {
          sized(key);
          this->object(*value, depth + 1);
        }
        break;
      }
      case Type::Error: {
        const auto& error = static_cast<const Error&>(object);
        u8(kError);
        u8(static_cast<std::uint8_t>(error.kind()));
        u8(error.description() ? 1 : 0);
        if (error.description()) sized(*error.description());
        break;
      }
      case Type::Endpoint:
        u8(kEndpoint);
        sized(static_cast<const Endpoint&>(object).address());
        break;
      case Type::Fd:
        // Testing before the push keeps the indexes within 0 to 63, the range that the reader's
        // bitset can mark.
        if (descriptors.size() >= kMaxDescriptors) {
          throw WireError("message carries more than " + std::to_string(kMaxDescriptors) + " descriptors");
        }
        u8(kFd);
        // The index is the list's size before the push, so the first descriptor gets 0 and the
        // next 1. Writing it after the push would point one place too far.
        u32(static_cast<std::uint32_t>(descriptors.size()));
        descriptors.push_back(static_cast<const Fd&>(object).descriptor());
        break;
      case Type::IOSurface: {
        if (descriptors.size() >= kMaxDescriptors) {
          throw WireError("message carries more than " + std::to_string(kMaxDescriptors) + " descriptors");
        }
        const auto& surface = static_cast<const IOSurface&>(object);
        u8(kIOSurface);
        u32(static_cast<std::uint32_t>(descriptors.size()));
        descriptors.push_back(surface.descriptor());
        u32(surface.header().id);
        u32(surface.header().width);
        u32(surface.header().height);
        u32(surface.header().bytesPerRow);
        u32(surface.header().pixelFormat);
        break;
      }
      case Type::Connection:
        throw WireError("a connection cannot be sent in a message");
    }
  }
};

// Rebuilds the objects from a view of the datagram and of the received descriptors. It owns
// neither, so both must outlive it. The byte reader throws when a read passes the end, and decode
// turns that into a WireError.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::span<const int> descriptors)
      : bytes_(bytes), descriptors_(descriptors) {}

  bool atEnd() const { return remaining() == 0; }
  std::size_t remaining() const { return bytes_.remaining(); }
  std::size_t objects() const { return objects_; }

  std::uint8_t u8() { return bytes_.u8(); }
  std::uint32_t u32() { return bytes_.littleEndian32(); }
  std::uint64_t u64() { return bytes_.littleEndian64(); }
  std::span<const std::uint8_t> take(std::size_t n) { return bytes_.take(n); }

  // Reads a 32-bit length and that many bytes, then refuses an embedded NUL, which would cut the
  // text short wherever it is used as a C string. The argument names the field in the error.
  std::string text(const char* what) {
    const auto bytes = take(u32());
    std::string s(bytes.begin(), bytes.end());
    if (s.find('\0') != std::string::npos) throw WireError(std::string(what) + " holds a NUL byte");
    return s;
  }

  ObjectRef object(int depth) {
    // The datagram decides how deep this recursion goes, so the limit is what bounds the stack it
    // can use.
    if (depth > kMaxDepth) throw WireError("message nested deeper than " + std::to_string(kMaxDepth) + " levels");
    ++objects_;
    std::uint8_t tag = u8();
    switch (tag) {
      case kNull:
        return Null::shared();
      case kBool: {
        std::uint8_t v = u8();
        // The writer sends only 0 or 1, so any other value marks a malformed message.
        if (v > 1) throw WireError("bool holds " + std::to_string(v));
        return Bool::create(v == 1);
      }
      case kInt64:
        return Int64::create(static_cast<std::int64_t>(u64()));
      case kUInt64:
        return UInt64::create(u64());
      case kDouble:
        return Double::create(std::bit_cast<double>(u64()));
      case kString:
        return String::create(text("string"));
      case kData: {
        const auto bytes = take(u32());
        // The bytes are copied out of the datagram, so the decoded object does not depend on the
        // caller's buffer.
        return Data::create(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      }
      case kUUID: {
        UUID::Bytes uuid;
        std::ranges::copy(take(uuid.size()), uuid.begin());
        return UUID::create(uuid);
      }
      case kArray: {
        std::uint32_t n = u32();
        // Every element takes at least its tag byte: a count beyond the rest is a lie.
        if (n > remaining()) throw WireError("array count exceeds the message");
        auto array = Array::create();
        for (std::uint32_t i = 0; i < n; ++i) array->append(object(depth + 1));
        return array;
      }
      case kDictionary: {
        std::uint32_t n = u32();
        // An entry takes at least five bytes: four for the key's length and one for the value's
        // tag. With 14 bytes left, a count of 2 passes and 3 is refused before any entry is read.
        if (n > remaining() / 5) throw WireError("dictionary count exceeds the message");
        // Room is made for the keys as they arrive, never for the claim: a dictionary claiming the
        // rest of the message may hold one key whose value is the rest.
        auto dictionary = Dictionary::create();
        for (std::uint32_t i = 0; i < n; ++i) {
          // The key is read in a statement of its own because it precedes the value in the bytes,
          // and C++ does not fix the order in which a call's arguments are evaluated.
          auto key = text("dictionary key");
          dictionary->set(key, object(depth + 1));
          // Setting a key that is already there does not raise the count: a second "a" at i = 1
          // leaves it at 1 instead of 2.
          if (dictionary->count() != i + 1) throw WireError("dictionary repeats the key " + key);
        }
        return dictionary;
      }
      case kError: {
        std::uint8_t kind = u8();
        // The range is tested before the cast below, so no Error is made with a kind outside 1 to
        // 3.
        if (kind < 1 || kind > 3) throw WireError("unknown error kind " + std::to_string(kind));
        std::uint8_t hasDescription = u8();
        if (hasDescription > 1) throw WireError("bad error description flag");
        std::optional<std::string> description;
        if (hasDescription) description = text("error description");
        return Error::create(static_cast<Error::Kind>(kind), std::move(description));
      }
      case kEndpoint:
        return Endpoint::create(text("endpoint address"));
      case kFd: {
        const int descriptor = receivedDescriptor(u32());
        auto fd = Fd::create(descriptor);
        if (!fd) throw WireError("cannot duplicate a received descriptor");
        return fd;
      }
      case kIOSurface: {
        const int descriptor = receivedDescriptor(u32());
        IOSurface::Header header;
        // These reads follow the order of Writer's fields, one statement each, so that the order
        // is certain.
        header.id = u32();
        header.width = u32();
        header.height = u32();
        header.bytesPerRow = u32();
        header.pixelFormat = u32();
        auto surface = IOSurface::create(descriptor, header);
        if (!surface) throw WireError("cannot duplicate a received descriptor");
        return surface;
      }
      default:
        throw WireError("unknown tag " + std::to_string(tag));
    }
  }

 private:
  // The received descriptor at the index. Each is taken once, as the writer gives every object its
  // own: a message that named one descriptor many times would have us duplicate it until the
  // process ran out of descriptors.
  int receivedDescriptor(std::uint32_t index) {
    // This test must come first: decode admits at most kMaxDescriptors descriptors, so an index
    // that passes also fits the bitset.
    if (index >= descriptors_.size()) throw WireError("descriptor index " + std::to_string(index) + " out of range");
    if (taken_.test(index)) throw WireError("descriptor index " + std::to_string(index) + " taken twice");
    taken_.set(index);
    return descriptors_[index];
  }

  vnbase::ByteReader bytes_;
  std::span<const int> descriptors_;
  std::bitset<kMaxDescriptors> taken_;
  std::size_t objects_ = 0;
};

}  // namespace

WireError::~WireError() = default;

EncodedMessage encode(const Header& header, const Object* body) {
  Writer writer;
  writer.u64(header.id);
  writer.u64(header.replyTo);
  writer.u32(header.flags);
  // Without a body the message is just the header, 8 + 8 + 4 = 20 bytes, which decode recognises
  // by having nothing left to read.
  if (body) writer.object(*body, 0);
  return {writer.bytes.take(), std::move(writer.descriptors), writer.objects};
}

DecodedMessage decode(std::span<const std::uint8_t> datagram, std::span<const int> descriptors) {
  if (datagram.size() > kMaxMessageSize)
    throw WireError("message larger than " + std::to_string(kMaxMessageSize) + " bytes");
  // The limit equals the size of Reader's bitset, so each received descriptor has a bit of its
  // own.
  if (descriptors.size() > kMaxDescriptors) throw WireError("too many descriptors");
  Reader reader(datagram, descriptors);
  DecodedMessage message;
  try {
    message.header.id = reader.u64();
    message.header.replyTo = reader.u64();
    message.header.flags = reader.u32();
    if (!reader.atEnd()) message.body = reader.object(0);
  } catch (const vnbase::UnreadableBytes&) {
    throw WireError("message ends early");
  }
  // One body object must use up the datagram: a header followed by two null tags leaves one byte
  // over and is refused.
  if (!reader.atEnd()) throw WireError("trailing bytes after the message");
  message.size = datagram.size();
  message.objects = reader.objects();
  // Counts the descriptors that arrived, whether or not the body named them.
  message.descriptors = descriptors.size();
  return message;
}

}  // namespace vnp::xpc::wire
