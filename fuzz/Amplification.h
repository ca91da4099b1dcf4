// Fails a fuzz target when one input makes its reader hold at once, or build, more than a stated
// multiple of the input's size plus a small constant: what a reader costs must grow with what it
// reads, whatever the bytes say. Targets that include this read inputs up to 64 KiB (scripts/fuzz),
// where growth faster than the input shows.
#pragma once

#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vn::fuzz {

// What a read may hold at once and build, in bytes per input byte, and `constant` bytes for what
// it holds or builds whatever the input (a library's context, a table of fixed size).
struct Allowance {
  std::size_t held = 0;
  std::size_t built = 0;
  std::size_t constant = 64 * 1024;
};

// What the binary property-list reader may hold a byte of list: its values, each priced with its
// storage, within the budget the reader itself keeps, and no fixed sum for them. A target allows a
// binary list no more, beside its own copies and the few hundred bytes of a refusal's error.
inline constexpr std::size_t kBinaryPropertyListHeldPerByte = 32;
inline constexpr std::size_t kPropertyListErrorBytes = 4 * 1024;

// What the XML property-list reader may hold a byte of list: a value of some 64 bytes for each
// few bytes of markup, and the containers' room; the parser's context is the constant. A target
// whose bytes reach that reader allows no less.
inline constexpr std::size_t kPropertyListHeldPerByte = 256;

// Whether the bytes are read as a binary list: by their header, as the reading does.
inline bool isBinaryPropertyList(const std::uint8_t* data, std::size_t size) {
  constexpr char kHeader[] = "bplist00";
  return size >= sizeof kHeader - 1 && std::equal(kHeader, kHeader + sizeof kHeader - 1, data);
}

namespace amplification {

// Bytes held by the whole process, counted by the sanitizer allocator's hooks. Signed: blocks made
// before the hooks were installed are freed too.
inline std::atomic<std::int64_t> held{0};
// While a read is measured: what was held when it began, and how much more it may hold.
inline std::atomic<bool> measuring{false};
inline std::atomic<std::int64_t> base{0};
inline std::atomic<std::int64_t> limit{0};
inline std::atomic<std::int64_t> input{0};

// Writes without allocating: this runs inside the allocator.
[[noreturn]] inline void fail(const char* what, std::int64_t bytes, std::int64_t inputBytes, std::int64_t allowed) {
  char message[256];
  const int length = std::snprintf(
      message, sizeof message, "amplification: %s %lld bytes from an input of %lld bytes; allowed %lld\n", what,
      static_cast<long long>(bytes), static_cast<long long>(inputBytes), static_cast<long long>(allowed));
  if (length > 0) (void)!::write(2, message, static_cast<std::size_t>(length));
  std::abort();
}

inline void onMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now =
      held.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) + static_cast<std::int64_t>(size);
  if (!measuring.load(std::memory_order_relaxed)) return;
  const std::int64_t above = now - base.load(std::memory_order_relaxed);
  if (above > limit.load(std::memory_order_relaxed)) {
    measuring.store(false, std::memory_order_relaxed);
    fail("the read held at once", above, input.load(std::memory_order_relaxed), limit.load(std::memory_order_relaxed));
  }
}

inline void onFree(const volatile void* block) {
  if (block == nullptr) return;
  held.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(block))),
                 std::memory_order_relaxed);
}

}  // namespace amplification

// Measures one read from its construction to its end: the bytes held at once above those held
// when it was made may not exceed the allowance of the input's size; the target fails at the
// allocation that goes past it.
class Amplification {
 public:
  Amplification(std::size_t inputBytes, Allowance allowance) : input_(inputBytes), allowance_(allowance) {
    [[maybe_unused]] static const int installed =
        __sanitizer_install_malloc_and_free_hooks(amplification::onMalloc, amplification::onFree);
    if (amplification::measuring.exchange(true)) std::abort();  // one read at a time
    amplification::input.store(static_cast<std::int64_t>(input_));
    amplification::limit.store(static_cast<std::int64_t>(allowance_.held * input_ + allowance_.constant));
    amplification::base.store(amplification::held.load());
  }
  ~Amplification() { amplification::measuring.store(false); }
  Amplification(const Amplification&) = delete;
  Amplification& operator=(const Amplification&) = delete;

  // Fails when what the read built from the input exceeds its allowance.
  void built(std::size_t bytes) const {
    const std::size_t allowed = allowance_.built * input_ + allowance_.constant;
    if (bytes > allowed) {
      amplification::fail("the read built", static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(input_),
                          static_cast<std::int64_t>(allowed));
    }
  }

 private:
  std::size_t input_;
  Allowance allowance_;
};

}  // namespace vn::fuzz
