// The XPC wire decoder: deep and wide containers, keys aimed at one hash chain, sizes that claim
// more than the message holds, and many references to one descriptor.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "platform/linux/xpc/Wire.h"

namespace vn::bench::outside {

namespace {

void decodeMessage(const std::string& datagram) {
  // Opened once, on the first call, and kept for the life of the process, so repeated runs time
  // the decoder and not open().
  static const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The table has one entry, so the only index a message can refer to is 0, as the last shape does
  // n times.
  const int descriptors[] = {descriptor};
  try {
    benchmark::DoNotOptimize(vnp::xpc::wire::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()), descriptors));
  } catch (const vnp::xpc::wire::WireError&) {
    // A refusal is a read too.
  }
}

// The header stays all zero. The count is written as given and not checked against the elements,
// so callers keep the two in step.
std::string message(std::uint8_t tag, std::size_t count, const std::string& elements) {
  std::string out(vnp::xpc::wire::kHeaderSize, '\0');
  out += static_cast<char>(tag);
  littleEndian(out, count, 4);
  return out + elements;
}

// A 4-byte length and then the characters, with no terminator: "k" takes 5 bytes.
std::string wireText(std::string_view text) {
  std::string out;
  littleEndian(out, text.size(), 4);
  return out + std::string(text);
}

}  // namespace

// Tag 9 opens an array and tag 10 a dictionary, each with a 4-byte count; a dictionary entry is a
// key text, then its value.
std::vector<Shape> xpcWireShapes() {
  return {
      {"XPC wire", kPlain, 5'000, [](std::size_t n) { return message(9, n, repeated("\x06" + wireText("entry"), n)); },
       decodeMessage},
      {"XPC wire", "arrays nested n deep", 5'000,
       [](std::size_t n) {
         // The explicit length 5 keeps the zero bytes of the count, which a plain literal would
         // lose at the first NUL.
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + repeated(std::string("\x09\x01\0\0\0", 5), n) + "\x01";
       },
       decodeMessage},
      {"XPC wire", "a dictionary of n keys", 5'000,
       [](std::size_t n) {
         std::string entries;
         for (std::size_t i = 0; i < n; ++i) entries += wireText("k" + std::to_string(i)) + "\x01";
         return message(10, n, entries);
       },
       decodeMessage},
      {"XPC wire", "n keys aimed at an unkeyed hash", 5'000,
       [](std::size_t n) {
         // A power of two, so that the mask below picks a slot: n = 5,000 gives 16,384.
         std::size_t slots = 16;
         while (slots < 2 * n) slots *= 2;
         std::string entries;
         for (std::size_t i = 0, found = 0; found < n; ++i) {
           const std::string key = "k" + std::to_string(i);
           // Keeps keys that land in the first 1/64 of the slots: 256 of 16,384, about 20 keys to
           // each. This needs n of at least 17, as with fewer than 64 slots the bound is 0 and no
           // key passes.
           if ((std::hash<std::string_view>{}(key) & (slots - 1)) >= slots / 64) continue;
           entries += wireText(key) + "\x01";
           ++found;
         }
         return message(10, n, entries);
       },
       decodeMessage},
      {"XPC wire", "64 nested dictionaries claiming n bytes", 100'000,
       [](std::size_t n) {
         const std::string filler = "\x06" + wireText(std::string(n, 'x'));
         std::string levels;
         for (int level = 0; level < vnp::xpc::kMaxDepth; ++level) {
           // The bytes after this level's count: its own key (5), 10 for each deeper level, and
           // the filler. Divided by 5, the smallest entry, it is the largest count those bytes
           // could hold: 20,002 at the innermost level for n = 100,000, though one entry follows.
           const std::size_t rest = filler.size() + 10 * static_cast<std::size_t>(vnp::xpc::kMaxDepth - 1 - level) + 5;
           levels += '\x0a';
           littleEndian(levels, rest / 5, 4);
           levels += wireText("k");
         }
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + levels + filler;
       },
       decodeMessage},
      {"XPC wire", "an array of n empty dictionaries", 5'000,
       [](std::size_t n) { return message(9, n, repeated(std::string("\x0a\0\0\0\0", 5), n)); }, decodeMessage},
      {"XPC wire", "a dictionary claiming all, then n empty ones", 5'000,
       [](std::size_t n) {
         std::string inner = "\x09";
         littleEndian(inner, n, 4);
         inner += repeated(std::string("\x0a\0\0\0\0", 5), n);
         std::string body = "\x0a";
         // Comes to n + 2 entries, while the body holds a single key whose value is the array.
         littleEndian(body, (wireText("k").size() + inner.size()) / 5, 4);
         return std::string(vnp::xpc::wire::kHeaderSize, '\0') + body + wireText("k") + inner;
       },
       decodeMessage},
      {"XPC wire", "n references to one descriptor", 5'000,
       [](std::size_t n) { return message(9, n, repeated(std::string("\x0D\0\0\0\0", 5), n)); }, decodeMessage},
  };
}

}  // namespace vn::bench::outside
