/*
 * Shares BGRA pixels between processes through a memfd that holds a header followed by the rows.
 * The creating side sizes, seals and maps the memory for writing; the adopting side checks a
 * received descriptor and its header, then maps it for reading only. The seed and the drawn
 * rotation go on changing after that, so both sides reach them atomically inside the mapping. Over
 * XPC the descriptor travels with a second copy of the header's fields, and the receiver refuses
 * the surface when the two differ.
 */
#include "vnp/iosurface/Surface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

namespace vnp::iosurface {

namespace {

constexpr std::uint32_t kSurfaceMagic = 0x534e5653;  // "SVNS" in memory order: 'S','V','N','S'

// The header at the start of the memfd. Written once by the creator, except the seed and the
// drawn rotation.
struct Header {
  std::uint32_t magic;
  std::uint32_t id;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bytesPerRow;
  std::uint32_t pixelFormat;
  // Goes up by one at each writing lock and again at its unlock.
  std::uint32_t seed;
  std::uint32_t drawnRotation;
};
// The pixels start at kHeaderSize, so a larger header would run into the first row.
static_assert(sizeof(Header) <= kHeaderSize);

// SHRINK and GROW fix the file's size; SEAL stops further seals from being added. An adopted
// surface has to carry only the first two.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A null error just drops the reason. The false is there for convenience: callers here return
// their own null or empty value.
bool failSurface(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

// Reads errno, so it has to run before any other call can change it.
std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The bytes a surface of these sides needs, or none when the sides are out of range or the
// product does not fit.
std::optional<std::size_t> sizeFor(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerRow,
                                   std::string* error) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    failSurface(error, "surface sides " + std::to_string(width) + " x " + std::to_string(height) + " are out of range");
    return std::nullopt;
  }
  // Rows may carry padding, up to twice the bytes of the widest row allowed. A width of 100 needs
  // at least 400 bytes.
  if (bytesPerRow < std::size_t{width} * 4 || bytesPerRow > std::size_t{kMaxSide} * 4 * 2) {
    failSurface(error, "surface rows of " + std::to_string(bytesPerRow) + " bytes do not hold " +
                           std::to_string(width) + " pixels");
    return std::nullopt;
  }
  std::size_t pixels = 0;
  // The second test keeps the header's bytes, added below, from wrapping the sum.
  if (__builtin_mul_overflow(std::size_t{bytesPerRow}, std::size_t{height}, &pixels) ||
      pixels > std::numeric_limits<std::size_t>::max() - kHeaderSize) {
    failSurface(error, "surface size overflows");
    return std::nullopt;
  }
  return kHeaderSize + pixels;
}

}  // namespace

// The mapping is null when creation failed before mmap. size_ counts the header too, as munmap
// needs the whole length.
Surface::~Surface() {
  if (mapping_) ::munmap(mapping_, size_);
}

// Points into the shared mapping, so it needs one to exist. In an adopted surface that memory is
// read-only and a store would fault, which is why writers test writable_ first.
std::uint32_t* Surface::seedWord() const { return &static_cast<Header*>(mapping_)->seed; }
std::uint32_t* Surface::drawnRotationWord() const { return &static_cast<Header*>(mapping_)->drawnRotation; }

// A width of 100 gives rows of 448 bytes: 400 rounded up to a multiple of 64. A width past
// kMaxSide gets rows of 0, so that width * 4 cannot wrap, and sizeFor then refuses it for its
// sides.
std::shared_ptr<Surface> Surface::create(SurfaceID id, std::uint32_t width, std::uint32_t height, std::string* error) {
  // Rows padded to 64 bytes, as pixel buffers of the platform are.
  const std::uint32_t bytesPerRow = width > kMaxSide ? 0 : (width * 4 + 63) / 64 * 64;
  auto size = sizeFor(width, height, bytesPerRow, error);
  if (!size) return nullptr;
  std::shared_ptr<Surface> surface(new Surface);
  // Without MFD_ALLOW_SEALING the memfd starts out closed to new seals, and adding them below
  // would fail.
  surface->descriptor_.reset(::memfd_create("IOSurface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!surface->descriptor_) return failSurface(error, systemError("memfd_create")), nullptr;
  // Has to come before the seals, as F_SEAL_GROW would refuse it. The new bytes read as zero, so
  // the picture starts out all zero.
  if (::ftruncate(surface->descriptor_.get(), static_cast<off_t>(*size)) != 0) {
    return failSurface(error, systemError("ftruncate")), nullptr;
  }
  // Sealed before anyone sees it, so no mapping of it can ever fault.
  if (::fcntl(surface->descriptor_.get(), F_ADD_SEALS, kRequiredSeals) != 0) {
    return failSurface(error, systemError("sealing the surface")), nullptr;
  }
  void* mapping = ::mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_SHARED, surface->descriptor_.get(), 0);
  if (mapping == MAP_FAILED) return failSurface(error, systemError("mmap")), nullptr;
  surface->mapping_ = mapping;
  surface->size_ = *size;
  surface->pixels_ = static_cast<std::uint8_t*>(mapping) + kHeaderSize;
  surface->writable_ = true;
  surface->id_ = id;
  surface->width_ = width;
  surface->height_ = height;
  surface->bytesPerRow_ = bytesPerRow;
  auto* header = static_cast<Header*>(mapping);
  *header = Header{kSurfaceMagic, id, width, height, bytesPerRow, kPixelFormat32BGRA, 0, 0};
  return surface;
}

// The descriptor stays the caller's; the surface keeps a duplicate.
std::shared_ptr<Surface> Surface::adopt(int descriptor, std::string* error) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return failSurface(error, systemError("fstat")), nullptr;
  if (!S_ISREG(status.st_mode)) return failSurface(error, "the surface's descriptor is not a memory file"), nullptr;
  // Files that do not support sealing, such as ordinary ones on disk, fail here.
  const int seals = ::fcntl(descriptor, F_GET_SEALS);
  if (seals < 0) return failSurface(error, "the surface's descriptor is not a memory file"), nullptr;
  // If the file shrank under a mapping, touching a page past its new end would raise SIGBUS.
  if ((seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    return failSurface(error, "the surface is not sealed against resizing"), nullptr;
  }
  if (status.st_size < static_cast<off_t>(kHeaderSize)) {
    return failSurface(error, "the surface is smaller than its header"), nullptr;
  }
  // The header is copied out once: the creator can still write to it, and nothing read here
  // must change after it has been checked.
  Header header{};
  // pread leaves the file offset alone, which duplicates of the descriptor share.
  if (::pread(descriptor, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    return failSurface(error, systemError("reading the surface header")), nullptr;
  }
  if (header.magic != kSurfaceMagic) return failSurface(error, "the surface header has no surface magic"), nullptr;
  if (header.pixelFormat != kPixelFormat32BGRA)
    return failSurface(error, "the surface's pixel format is not BGRA"), nullptr;
  auto size = sizeFor(header.width, header.height, header.bytesPerRow, error);
  if (!size) return nullptr;
  // A larger file is accepted, but only the bytes the header calls for are mapped.
  if (static_cast<std::uintmax_t>(status.st_size) < *size) {
    return failSurface(error, "the surface is smaller than its header claims"), nullptr;
  }
  void* mapping = ::mmap(nullptr, *size, PROT_READ, MAP_SHARED, descriptor, 0);
  if (mapping == MAP_FAILED) return failSurface(error, systemError("mmap")), nullptr;
  std::shared_ptr<Surface> surface(new Surface);
  // Handed over before the duplicate is tried, so that the destructor unmaps it if that fails.
  surface->mapping_ = mapping;
  surface->size_ = *size;
  surface->descriptor_ = posix::duplicate(descriptor);
  if (!surface->descriptor_) return failSurface(error, systemError("dup")), nullptr;
  surface->pixels_ = static_cast<std::uint8_t*>(mapping) + kHeaderSize;
  surface->id_ = header.id;
  surface->width_ = header.width;
  surface->height_ = header.height;
  surface->bytesPerRow_ = header.bytesPerRow;
  return surface;
}

std::uint32_t Surface::seed() const {
  return std::atomic_ref<std::uint32_t>(*seedWord()).load(std::memory_order_acquire);
}

// Keeps no one out: a writing lock only moves the seed. On a new surface the seed goes from 0 to 1
// here and to 2 at the unlock, while read-only locks leave it as it is. A refused lock does not
// fill in the caller's seed.
int Surface::lock(std::uint32_t options, std::uint32_t* seed) {
  if (!(options & kLockReadOnly)) {
    if (!writable_) return kIOReturnNotWritable;
    std::atomic_ref<std::uint32_t>(*seedWord()).fetch_add(1, std::memory_order_acq_rel);
  }
  if (seed) *seed = this->seed();
  return kIOReturnSuccess;
}

// Nothing remembers how the surface was locked, so the caller passes the same options again to
// keep the seed's steps paired.
int Surface::unlock(std::uint32_t options, std::uint32_t* seed) {
  if (!(options & kLockReadOnly)) {
    if (!writable_) return kIOReturnNotWritable;
    std::atomic_ref<std::uint32_t>(*seedWord()).fetch_add(1, std::memory_order_acq_rel);
  }
  if (seed) *seed = this->seed();
  return kIOReturnSuccess;
}

int Surface::setDrawnRotation(DrawnRotation rotation) {
  if (!writable_) return kIOReturnNotWritable;
  // The release pairs with the acquire in drawnRotation: a reader that sees this value also sees
  // the pixels written before it.
  std::atomic_ref<std::uint32_t>(*drawnRotationWord())
      .store(static_cast<std::uint32_t>(rotation), std::memory_order_release);
  return kIOReturnSuccess;
}

DrawnRotation Surface::drawnRotation() const {
  // The word lives in memory the creator writes: a value it would never write reads as unknown.
  const std::uint32_t word = std::atomic_ref<std::uint32_t>(*drawnRotationWord()).load(std::memory_order_acquire);
  // An enumerator added past rot270 would read as unknown until this bound moves.
  return word <= static_cast<std::uint32_t>(DrawnRotation::rot270) ? static_cast<DrawnRotation>(word)
                                                                   : DrawnRotation::unknown;
}

// Counted in this object and not in the shared header, so other processes do not see it.
void Surface::incrementUseCount() { useCount_.fetch_add(1); }
void Surface::decrementUseCount() { useCount_.fetch_sub(1); }
std::int32_t Surface::useCount() const { return useCount_.load(); }

std::string Surface::description() const {
  return "<IOSurface id=" + std::to_string(id_) + " " + std::to_string(width_) + "x" + std::to_string(height_) +
         " BGRA bytesPerRow=" + std::to_string(bytesPerRow_) + ">";
}

xpc::ObjectRef createXPCObject(const Surface& surface) {
  xpc::IOSurface::Header header{surface.id(), static_cast<std::uint32_t>(surface.width()),
                                static_cast<std::uint32_t>(surface.height()),
                                static_cast<std::uint32_t>(surface.bytesPerRow()), surface.pixelFormat()};
  return xpc::IOSurface::create(surface.descriptor(), header);
}

std::shared_ptr<Surface> lookupFromXPCObject(const xpc::ObjectRef& object, std::string* error) {
  auto carried = xpc::as<xpc::IOSurface>(object);
  if (!carried) {
    failSurface(error, std::string("expected an iosurface object, got ") + (object ? object->typeName() : "nothing"));
    return nullptr;
  }
  auto surface = Surface::adopt(carried->descriptor(), error);
  if (!surface) return nullptr;
  const xpc::IOSurface::Header found{surface->id(), static_cast<std::uint32_t>(surface->width()),
                                     static_cast<std::uint32_t>(surface->height()),
                                     static_cast<std::uint32_t>(surface->bytesPerRow()), surface->pixelFormat()};
  // Compares what the memory says with what the message said: a message giving 100 x 50 for a
  // surface of 100 x 60 is refused, even though the surface passed adopt.
  if (found != carried->header()) {
    failSurface(error, "the surface's header does not match what its message says");
    return nullptr;
  }
  return surface;
}

}  // namespace vnp::iosurface
