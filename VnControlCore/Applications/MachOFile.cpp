/*
 * Reads architectures, UUID and run paths from a thin or universal Mach-O file by small positioned
 * reads. The constructor opens and checks the file, keeps its first page and settles the magic,
 * which decides layout and byte order for what follows. Queries go straight to the image at offset
 * 0 or through enumerateSlices; those for the UUID and run paths then walk the load commands, and
 * a visitor ends a walk by returning a value. The windows and the command budget are shared
 * without a lock, so calls on one object must not overlap.
 */
#include "VnControlCore/Applications/MachOFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "vnbase/bytes/ByteReader.h"

namespace vn {

namespace {

// Magics are compared as read little-endian, so a swapped thin value means a big-endian image:
// bytes FE ED FA CF read as 0xCFFAEDFE.
constexpr std::uint32_t kThin32 = 0xFEEDFACE;
constexpr std::uint32_t kThin32Swapped = 0xCEFAEDFE;
constexpr std::uint32_t kThin64 = 0xFEEDFACF;
constexpr std::uint32_t kThin64Swapped = 0xCFFAEDFE;
// Here the names run the other way: a big-endian slice table starts with bytes CA FE BA BE, which
// read as 0xBEBAFECA, so kUniversal is the one whose table needs swapping.
constexpr std::uint32_t kUniversal = 0xBEBAFECA;
constexpr std::uint32_t kUniversalSwapped = 0xCAFEBABE;
constexpr std::uint32_t kLoadUUID = 0x1B;
constexpr std::uint32_t kLoadRunPath = 0x8000001C;
// Headers and load commands sit in the first pages of an image: one page per read keeps the cost of
// a description the same for small and large files.
constexpr std::size_t kWindow = 4096;

bool isThin(std::uint32_t magic) {
  return magic == kThin32 || magic == kThin32Swapped || magic == kThin64 || magic == kThin64Swapped;
}

bool isSwappedThin(std::uint32_t magic) { return magic == kThin32Swapped || magic == kThin64Swapped; }

std::uint64_t headerSize(std::uint32_t magic) { return (magic == kThin64 || magic == kThin64Swapped) ? 32 : 28; }

const std::map<std::int32_t, BinaryArchitecture>& architectureByCPUType() {
  static const std::map<std::int32_t, BinaryArchitecture> table{
      {7, BinaryArchitecture::i386()},
      {0x01000007, BinaryArchitecture::x86_64()},
      {12, BinaryArchitecture::arm()},
      {0x0100000C, BinaryArchitecture::arm64()},
  };
  return table;
}

}  // namespace

MachOFile::MachOFile(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the regular-file
  // check could turn it down.
  descriptor_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!descriptor_ && (errno == ENOENT || errno == ENOTDIR)) {
    throw BinaryDescriptorError(BinaryDescriptorError::BinaryMissing{path});
  }
  struct stat status {};
  // Only a regular file: a FIFO, device or socket would block or never end.
  if (!descriptor_ || ::fstat(descriptor_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw BinaryDescriptorError(BinaryDescriptorError::BinaryUnreadable{path});
  }
  length_ = static_cast<std::uint64_t>(status.st_size);
  // The smallest command takes 8 bytes, so a 4096-byte file allows 512. The budget is not
  // refilled: uuid() and rpaths() on one object draw on the same amount.
  commandsLeft_ = length_ / 8;
  // A file the user may open but not read (a folder cannot get here).
  if (length_ > 0 && !fill(window_, 0, 4)) throw BinaryDescriptorError(BinaryDescriptorError::BinaryUnreadable{path});
  // The first page stays: universal files come back to their slice table between slices.
  head_ = window_.bytes;
  readMagic(path);
}

void MachOFile::readMagic(const std::string& path) {
  try {
    magic_ = word(0, false);
  } catch (const vnbase::UnreadableBytes&) {
    // A file under four bytes, an empty one included, is reported as unrecognized with magic 0.
    magic_ = 0;
  }
  if (!isThin(magic_) && magic_ != kUniversal && magic_ != kUniversalSwapped) {
    throw BinaryDescriptorError(BinaryDescriptorError::MagicUnrecognized{magic_, path});
  }
}

bool MachOFile::isUniversal() const { return magic_ == kUniversal || magic_ == kUniversalSwapped; }

// Needs an offset below length_, or the subtraction wraps. With a length of 10000 and an offset of
// 9000, a request for 4 bytes reads the remaining 1000 instead of a full page.
bool MachOFile::fill(Window& window, std::uint64_t offset, std::size_t count) {
  ++reads_;
  auto& bytes = window.bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kWindow, count), length_ - offset)));
  std::size_t filled = 0;
  bool failed = false;
  while (filled < bytes.size()) {
    const ssize_t got =
        ::pread(descriptor_.get(), bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    failed = got < 0;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // A file that shrank since it was opened ends here.
  bytes.resize(filled);
  window.start = offset;
  // Reaching the end early is no failure: true may come with fewer bytes than asked, which read()
  // passes on as a smaller count.
  return !failed;
}

std::size_t MachOFile::read(std::uint64_t offset, std::size_t count, std::uint8_t* into, Window& window) {
  if (offset >= length_) return 0;
  // Clamping to the file's length also keeps offset + count from wrapping in the tests below.
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset));
  if (offset + count <= head_.size()) {
    std::memcpy(into, head_.data() + offset, count);
    return count;
  }
  // The whole range must lie in the window. If that starts at 8192 and holds 4096 bytes, 4 bytes
  // at 12286 would end at 4098 within it, so a new window is read from 12286.
  const bool held = offset >= window.start && offset - window.start + count <= window.bytes.size();
  if (!held) fill(window, offset, count);
  const std::uint64_t at = offset - window.start;
  if (at >= window.bytes.size()) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, window.bytes.size() - at));
  std::memcpy(into, window.bytes.data() + at, count);
  return count;
}

void MachOFile::readAll(std::uint64_t offset, std::span<std::uint8_t> into, Window& window) {
  if (read(offset, into.size(), into.data(), window) != into.size()) {
    throw vnbase::UnreadableBytes("Mach-O file ends early");
  }
}

std::uint32_t MachOFile::word(std::uint64_t offset, bool swapped, Window& window) {
  std::uint8_t bytes[4];
  readAll(offset, bytes, window);
  vnbase::ByteReader reader(bytes);
  return swapped ? reader.bigEndian32() : reader.littleEndian32();
}

std::optional<BinaryArchitecture> MachOFile::architecture(std::uint64_t base, std::uint32_t magic) {
  if (length_ < base + 8) return std::nullopt;
  std::uint32_t type = 0;
  try {
    type = word(base + 4, isSwappedThin(magic));
  } catch (const vnbase::UnreadableBytes&) {
    return std::nullopt;
  }
  const auto& table = architectureByCPUType();
  auto it = table.find(static_cast<std::int32_t>(type));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

template <class T>
std::optional<T> MachOFile::enumerateSlices(
    const std::function<std::optional<T>(std::uint64_t, std::uint32_t)>& visit) {
  const bool swapped = magic_ == kUniversal;
  if (length_ < 8) return std::nullopt;
  try {
    const std::uint32_t count = word(4, swapped);
    for (std::uint64_t index = 0; index < count; ++index) {
      // The table has an 8-byte header and 20-byte entries with the slice offset 8 bytes into
      // each: index 0 reads at 16, index 1 at 36. The 64-bit index keeps a huge count from
      // wrapping the product.
      const std::uint64_t entry = 16 + 20 * index;
      if (length_ < entry + 4) return std::nullopt;
      const std::uint32_t offset = word(entry, swapped, table_);
      if (length_ < static_cast<std::uint64_t>(offset) + 4) return std::nullopt;
      // Read unswapped, as the thin constants expect; the slice's own byte order may differ from
      // the table's.
      const std::uint32_t sliceMagic = word(offset, false);
      // A slice that is not a thin image ends the walk, but what a visitor gathered from earlier
      // slices stays with the caller.
      if (!isThin(sliceMagic)) return std::nullopt;
      if (auto value = visit(offset, sliceMagic)) return value;
    }
  } catch (const vnbase::UnreadableBytes&) {
    // The file shrank since it was opened.
  }
  return std::nullopt;
}

template <class T>
std::optional<T> MachOFile::enumerateLoadCommands(
    std::uint64_t base, std::uint32_t magic,
    const std::function<std::optional<T>(std::uint32_t, std::uint64_t, std::uint32_t)>& visit) {
  const bool swapped = isSwappedThin(magic);
  if (length_ < base + 20) return std::nullopt;
  try {
    const std::uint32_t count = word(base + 16, swapped);
    std::uint64_t position = base + headerSize(magic);
    for (std::uint32_t index = 0; index < count; ++index) {
      // Running out of file or budget looks the same to the caller as finding nothing.
      if (position + 8 > length_ || commandsLeft_ == 0) return std::nullopt;
      --commandsLeft_;
      const std::uint32_t command = word(position, swapped);
      const std::uint32_t size = word(position + 4, swapped);
      // A command is at least its own number and size.
      if (size < 8) return std::nullopt;
      if (auto value = visit(command, position, size)) return value;
      // The size is not compared with the file's length here; a step past the end is caught by the
      // test at the top of the next round.
      position += size;
    }
  } catch (const vnbase::UnreadableBytes&) {
    // The file shrank since it was opened.
  }
  return std::nullopt;
}

std::vector<BinaryArchitecture> MachOFile::architectures() {
  std::vector<BinaryArchitecture> found;
  if (!isUniversal()) {
    if (auto architecture = this->architecture(0, magic_)) found.push_back(*architecture);
    return found;
  }
  enumerateSlices<bool>([&](std::uint64_t offset, std::uint32_t magic) -> std::optional<bool> {
    if (auto architecture = this->architecture(offset, magic)) found.push_back(*architecture);
    // Returning nothing keeps the walk going to the next slice. Two slices of one architecture
    // give two entries.
    return std::nullopt;
  });
  return found;
}

std::optional<vnp::fnd::UUID> MachOFile::uuid(std::uint64_t base, std::uint32_t magic) {
  return enumerateLoadCommands<vnp::fnd::UUID>(
      base, magic, [&](std::uint32_t command, std::uint64_t position, std::uint32_t) -> std::optional<vnp::fnd::UUID> {
        // The command is 8 bytes of number and size followed by the 16 bytes of the UUID.
        if (command != kLoadUUID || length_ < position + 24) return std::nullopt;
        vnp::fnd::UUID::Bytes bytes{};
        readAll(position + 8, bytes);
        return vnp::fnd::UUID(bytes);
      });
}

std::optional<vnp::fnd::UUID> MachOFile::uuid() {
  if (!isUniversal()) return uuid(0, magic_);
  return enumerateSlices<vnp::fnd::UUID>(
      [&](std::uint64_t offset, std::uint32_t magic) { return uuid(offset, magic); });
}

std::vector<std::string> MachOFile::rpaths(std::uint64_t base, std::uint32_t magic) {
  std::vector<std::string> found;
  enumerateLoadCommands<bool>(
      base, magic, [&](std::uint32_t command, std::uint64_t position, std::uint32_t size) -> std::optional<bool> {
        if (command != kLoadRunPath || length_ < position + 12) return std::nullopt;
        // The text's offset counts from the command's start: for a command at 1000 with size 32
        // and offset 12, the text is bytes 1012 up to 1032, zero padding included.
        const std::uint64_t start = position + word(position + 8, isSwappedThin(magic));
        const std::uint64_t end = std::min<std::uint64_t>(position + size, length_);
        if (start >= end) return std::nullopt;
        std::vector<std::uint8_t> text(static_cast<std::size_t>(end - start));
        // read() and not readAll(), so a file that shrank gives a shorter path instead of ending
        // the walk.
        text.resize(read(start, text.size(), text.data()));
        text.erase(std::find(text.begin(), text.end(), 0), text.end());
        found.push_back(decodeUTF8Lossy(text));
        return std::nullopt;
      });
  return found;
}

std::vector<std::string> MachOFile::rpaths() {
  if (!isUniversal()) return rpaths(0, magic_);
  // The visitor returns a value even for an empty list, so the first thin slice alone decides and
  // later ones are not searched.
  return enumerateSlices<std::vector<std::string>>([&](std::uint64_t offset, std::uint32_t magic) {
           return std::optional<std::vector<std::string>>(rpaths(offset, magic));
         })
      .value_or(std::vector<std::string>{});
}

}  // namespace vn
