// SipHash-2-4 under a key drawn once per process: a peer cannot choose keys that meet in an index.
#pragma once

#include <cstdint>
#include <string_view>

namespace vnp::xpc {

class SipHash {
 public:
  struct Key {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
  };

  explicit SipHash(Key key) : key_(key) {}
  // The process's hash, keyed from the system's random source on first use.
  static const SipHash& ofProcess();

  std::uint64_t operator()(std::string_view bytes) const;

 private:
  Key key_;
};

}  // namespace vnp::xpc
