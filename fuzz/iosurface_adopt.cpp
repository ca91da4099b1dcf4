// Builds a memory file from arbitrary bytes (its seals, its size and its header) and offers it
// to a receiver as a surface: it must be refused, or every row of the mapping must be readable.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "vnp/iosurface/Surface.h"
#include "vnp/posix/Descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int seals =
      (data[0] & 1 ? F_SEAL_SHRINK : 0) | (data[0] & 2 ? F_SEAL_GROW : 0) | (data[0] & 4 ? F_SEAL_SEAL : 0);
  std::uint32_t fileSize = 0;
  std::memcpy(&fileSize, data + 1, 4);
  fileSize %= 1u << 22;  // enough for every header a small surface can have
  vnp::posix::Descriptor file(::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return 0;
  const int fd = file.get();
  if (::ftruncate(fd, fileSize) == 0) {
    const std::size_t header = std::min<std::size_t>(size - 5, fileSize);
    if (header > 0) (void)!::pwrite(fd, data + 5, header, 0);
    if (seals) ::fcntl(fd, F_ADD_SEALS, seals);
    std::string error;
    if (auto surface = vnp::iosurface::Surface::adopt(fd, &error)) {
      std::uint32_t sum = 0;
      for (std::size_t row = 0; row < surface->height(); ++row) {
        const auto* line = surface->baseAddress() + row * surface->bytesPerRow();
        sum += line[0] + line[surface->width() * 4 - 1];
      }
      volatile std::uint32_t sink = sum;
      (void)sink;
    }
  }
  return 0;
}
