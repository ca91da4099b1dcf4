// What each reader of bytes that an app, a file or a peer controls costs at two sizes, N and 10N,
// for the worst shapes we know of, beside plain input of the reader at the same two sizes, all
// measured in the same run. Work bounded by the size grows about 10 times from N to 10N; a reader
// that re-reads an object per reference, or searches again from each position, grows about 100
// times. One line a shape ends "growth x<shape's ratio> (plain x<plain input's ratio>)"; the goal
// is no ratio above 12.
// Memory and output are bounded the same way. The line under each shape gives the most the read
// held at once (every allocation counted, C libraries' too) and, where the reader builds text or
// tables, the size of what it built, at N and 10N; it ends "memory x<ratio> (plain x<ratio>),
// <bytes> B per input byte (plain <bytes>)". The goals: no ratio above 12, and no shape holding
// more than 4 times per input byte what its reader's plain input holds.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "bench/outside_bytes/OutsideBytes.h"

// Every allocation of the process passes through these, the C libraries' (property lists, movies,
// patterns) as well as operator new's: the executable's definitions take the place of the C
// library's, which they call. A block counts with its usable size.
extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
  void* block = __libc_malloc(size);
  vn::bench::outside::taken(block);
  return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  void* block = __libc_calloc(count, size);
  vn::bench::outside::taken(block);
  return block;
}

void* realloc(void* block, std::size_t size) noexcept {
  const std::size_t before = block != nullptr ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A failed growth keeps the old block; a shrink to nothing frees it.
  if (moved == nullptr && size != 0) return nullptr;
  vn::bench::outside::heldBytes.fetch_sub(before, std::memory_order_relaxed);
  vn::bench::outside::taken(moved);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  void* block = __libc_memalign(alignment, size);
  vn::bench::outside::taken(block);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(::getpagesize()), size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  *block = memalign(alignment, size);
  return *block == nullptr && size != 0 ? ENOMEM : 0;
}

void free(void* block) noexcept {
  vn::bench::outside::released(block);
  __libc_free(block);
}

}  // extern "C"

// The readers, each from its file in bench/outside_bytes/, in the order the table prints them.
int main(int argc, char** argv) {
  using namespace vn::bench::outside;
  return run(argc, argv,
             {propertyListShapes, machOShapes, movieShapes, crashLogShapes, xpcWireShapes, debugAdapterShapes,
              imageSourceShapes, commandLineShapes, regularExpressionShapes, webMShapes});
}
