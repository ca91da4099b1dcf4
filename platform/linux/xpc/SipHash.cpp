/*
 * Turns a string into 64 bits by mixing it, eight bytes at a time, into four words seeded from the
 * key. The key is drawn once, so hashes agree within the process but not with another's.
 */
#include "SipHash.h"

#include <bit>
#include <random>
#include <span>

#include "vnbase/bytes/ByteReader.h"

namespace vnp::xpc {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

SipHash::Key randomKey() {
  std::random_device source;
  // random_device gives 32 bits a call, so two calls fill a word.
  const auto word = [&] { return std::uint64_t{source()} << 32 | source(); };
  return {word(), word()};
}

}  // namespace

const SipHash& SipHash::ofProcess() {
  static const SipHash hash(randomKey());
  return hash;
}

std::uint64_t SipHash::operator()(std::string_view bytes) const {
  State s{key_.k0 ^ 0x736f6d6570736575ull, key_.k1 ^ 0x646f72616e646f6dull, key_.k0 ^ 0x6c7967656e657261ull,
          key_.k1 ^ 0x7465646279746573ull};
  vnbase::ByteReader reader(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  while (reader.remaining() >= 8) s.compress(reader.littleEndian64());
  const auto tail = static_cast<int>(reader.remaining());
  // The last word holds the 0 to 7 bytes left over and, in its top byte, the length: 10 bytes
  // leave 2, under 10 << 56. Trailing zeros so still change the hash.
  s.compress(reader.littleEndian(tail) | std::uint64_t{bytes.size() & 0xff} << 56);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vnp::xpc
