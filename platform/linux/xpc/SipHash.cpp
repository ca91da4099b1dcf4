#include "SipHash.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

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

std::uint64_t littleEndianWord(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

SipHash::Key randomKey() {
  SipHash::Key key;
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("no random key for the XPC index: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  key.k0 = littleEndianWord(bytes, 8);
  key.k1 = littleEndianWord(bytes + 8, 8);
  return key;
}

}  // namespace

const SipHash& SipHash::ofProcess() {
  static const SipHash hash(randomKey());
  return hash;
}

std::uint64_t SipHash::operator()(std::string_view bytes) const {
  State s{key_.k0 ^ 0x736f6d6570736575ull, key_.k1 ^ 0x646f72616e646f6dull, key_.k0 ^ 0x6c7967656e657261ull,
          key_.k1 ^ 0x7465646279746573ull};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.compress(littleEndianWord(data + at, 8));
  s.compress(littleEndianWord(data + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vnp::xpc
