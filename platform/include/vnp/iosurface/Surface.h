// IOSurface: a block of pixels that one process renders into and others read, shared by
// reference. On Linux a surface is a sealed memfd: a 4 KiB header, then the pixel rows. The
// process that creates it may write; a process that receives it maps it read-only and trusts
// nothing in it until it has been checked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vnp/objc/Object.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Object.h"

namespace vnp::iosurface {

using SurfaceID = std::uint32_t;
using OSType = std::uint32_t;

inline constexpr OSType kPixelFormat32BGRA = 0x42475241;  // 'BGRA'

// Lock options: a read-only lock leaves the seed alone; a write lock raises it when taken and
// again when released, so the seed is odd while a write is under way.
inline constexpr std::uint32_t kLockReadOnly = 0x1;

// How the picture in the pixels is turned, as the writer drew it: the turns a display reports as
// "rot0" to "rot270". A value the writer attaches to the surface beside its pixels (a surface
// attachment, read by its key), so unknown until the writer says, and on a platform whose writer
// attaches none: a reader then goes by what the display reports.
enum class DrawnRotation : std::uint32_t { unknown = 0, rot0 = 1, rot90 = 2, rot180 = 3, rot270 = 4 };

// What a surface can be at most; larger claims are refused.
inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::size_t kHeaderSize = 4096;

class Surface final : public objc::Object {
 public:
  ~Surface() override;

  // A new writable surface of BGRA pixels, zero-filled, sealed against resizing. Null and a
  // reason when the sizes are out of range or the memory cannot be had.
  static std::shared_ptr<Surface> create(SurfaceID id, std::uint32_t width, std::uint32_t height, std::string* error);
  // Maps a surface another process created, read-only, after checking that the descriptor is a
  // sealed memfd whose header describes a surface that fits in it. Does not take the descriptor.
  static std::shared_ptr<Surface> adopt(int descriptor, std::string* error);

  SurfaceID id() const { return id_; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  std::size_t bytesPerRow() const { return bytesPerRow_; }
  OSType pixelFormat() const { return kPixelFormat32BGRA; }
  // Header and pixels together.
  std::size_t allocationSize() const { return size_; }
  // The seed changes whenever the pixels are written; equal seeds around a read mean no write
  // overlapped it. Odd while a write is under way.
  std::uint32_t seed() const;

  // Attached by the creator with the pixels, inside its write lock, so a reader that sees a new
  // picture sees the turn it was drawn at. Fails with kIOReturnNotWritable on an adopted surface.
  int setDrawnRotation(DrawnRotation rotation);
  DrawnRotation drawnRotation() const;

  // The first pixel row. Readable always; writable only by the creator (see writableBaseAddress).
  const std::uint8_t* baseAddress() const { return pixels_; }
  // Null for a surface that was adopted.
  std::uint8_t* writableBaseAddress() { return writable_ ? pixels_ : nullptr; }
  bool isWritable() const { return writable_; }

  // 0 on success; the seed as it stands after the call. A write lock on a read-only surface
  // fails with kIOReturnNotWritable.
  int lock(std::uint32_t options, std::uint32_t* seed);
  int unlock(std::uint32_t options, std::uint32_t* seed);

  // How many users in this process say they are using the surface.
  void incrementUseCount();
  void decrementUseCount();
  std::int32_t useCount() const;
  bool isInUse() const { return useCount() > 0; }

  // The memfd, for sending; valid while the surface lives.
  int descriptor() const { return descriptor_.get(); }

  std::string className() const override { return "IOSurface"; }
  std::string description() const override;

 private:
  Surface() = default;
  std::uint32_t* seedWord() const;
  std::uint32_t* drawnRotationWord() const;

  posix::Descriptor descriptor_;
  void* mapping_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t* pixels_ = nullptr;
  bool writable_ = false;
  SurfaceID id_ = 0;
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::size_t bytesPerRow_ = 0;
  std::atomic<std::int32_t> useCount_{0};
};

inline constexpr int kIOReturnSuccess = 0;
inline constexpr int kIOReturnNotWritable = static_cast<int>(0xe00002e2);
inline constexpr int kIOReturnNotLocked = static_cast<int>(0xe00002e8);

// The surface as an XPC object: its descriptor and what its header says.
xpc::ObjectRef createXPCObject(const Surface& surface);
// The surface an XPC object carries, checked as adopt() checks it and against what the object
// claims; null and a reason for anything else.
std::shared_ptr<Surface> lookupFromXPCObject(const xpc::ObjectRef& object, std::string* error);

}  // namespace vnp::iosurface
