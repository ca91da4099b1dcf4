// The reader behind BinaryDescriptor: bounded reads (pread through a small window, never a
// mapping, so a file that shrinks meanwhile only ends a walk) of the fields the description needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class MachOFile {
 public:
  // Opens a regular file without blocking; throws BinaryDescriptorError (binaryMissing when
  // nothing is at the path, binaryUnreadable, magicUnrecognized).
  explicit MachOFile(const std::string& path);
  MachOFile(MachOFile&& other) noexcept = default;
  MachOFile(const MachOFile&) = delete;
  MachOFile& operator=(const MachOFile&) = delete;
  MachOFile& operator=(MachOFile&&) = delete;

  std::uint32_t magic() const { return magic_; }
  bool isUniversal() const;
  // In slice order; slices without a known architecture are left out.
  std::vector<BinaryArchitecture> architectures();
  std::optional<vnp::fnd::UUID> uuid();
  std::vector<std::string> rpaths();
  // How many reads of the file the walks so far took: the work they did.
  std::size_t reads() const { return reads_; }

 private:
  // Bytes read at once, and where they start.
  struct Window {
    std::vector<std::uint8_t> bytes;
    std::uint64_t start = 0;
  };

  void readMagic(const std::string& path);
  // The 32-bit value at the offset, little-endian or, when swapped, big-endian, read through the
  // window. Past the end of the file it throws UnreadableBytes, which ends the walk that reads it.
  std::uint32_t word(std::uint64_t offset, bool swapped) { return word(offset, swapped, window_); }
  std::uint32_t word(std::uint64_t offset, bool swapped, Window& window);
  std::optional<BinaryArchitecture> architecture(std::uint64_t base, std::uint32_t magic);
  template <class T>
  std::optional<T> enumerateSlices(const std::function<std::optional<T>(std::uint64_t, std::uint32_t)>& visit);
  template <class T>
  std::optional<T> enumerateLoadCommands(
      std::uint64_t base, std::uint32_t magic,
      const std::function<std::optional<T>(std::uint32_t, std::uint64_t, std::uint32_t)>& visit);
  std::optional<vnp::fnd::UUID> uuid(std::uint64_t base, std::uint32_t magic);
  std::vector<std::string> rpaths(std::uint64_t base, std::uint32_t magic);
  // Reads a window of at least `count` bytes at the offset (less at the end of the file); false
  // when the file could not be read there.
  bool fill(Window& window, std::uint64_t offset, std::size_t count);
  // Fills `into` with the bytes at [offset, offset + count), fewer at the end of the file.
  std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* into, Window& window);
  std::size_t read(std::uint64_t offset, std::size_t count, std::uint8_t* into) {
    return read(offset, count, into, window_);
  }
  // Fills all of `into` or throws UnreadableBytes.
  void readAll(std::uint64_t offset, std::span<std::uint8_t> into, Window& window);
  void readAll(std::uint64_t offset, std::span<std::uint8_t> into) { readAll(offset, into, window_); }

  vnp::posix::Descriptor descriptor_;
  std::uint64_t length_ = 0;
  // Every slice may point at one header that claims billions of commands: all walks of the file
  // together read no more commands than it could hold, so the work stays linear in its size.
  std::uint64_t commandsLeft_ = 0;
  std::uint32_t magic_ = 0;
  // The file's first bytes (up to a window), and the bytes read last. A universal file's slice table
  // has a window of its own: slices that all point at one image beyond it would otherwise read the
  // table's page and the image's in turn, twice a slice.
  std::vector<std::uint8_t> head_;
  Window window_;
  Window table_;
  std::size_t reads_ = 0;
};

}  // namespace vn
