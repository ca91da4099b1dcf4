#include "standin/common/ServiceAddress.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>

#include "standin/common/RealPath.h"
#include "vnbase/io/IO.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/File.h"

namespace vnsim {

namespace posix = vnp::posix;

namespace {

constexpr const char* kNamespaceFile = "/runtime.namespace";
constexpr std::size_t kNamespaceLength = 16;

bool isNamespace(const std::string& text) {
  return text.size() == kNamespaceLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The published namespace, when the file is the owner's own and holds one.
std::optional<std::string> publishedNamespace(const std::string& deviceDirectory) {
  const std::string path = deviceDirectory + kNamespaceFile;
  posix::Descriptor file = posix::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || status.st_uid != ::geteuid()) return std::nullopt;
  char text[kNamespaceLength + 1];
  const ssize_t count = vnbase::readCompletely(file.get(), text, sizeof text);
  if (count != static_cast<ssize_t>(kNamespaceLength)) return std::nullopt;
  std::string name(text, kNamespaceLength);
  if (!isNamespace(name)) return std::nullopt;
  return name;
}

}  // namespace

bool publishServiceNamespace(const std::string& deviceDirectory) {
  std::random_device source;
  char text[kNamespaceLength + 1];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
  const std::string path = deviceDirectory + kNamespaceFile;
  std::string temporary = path + ".XXXXXX";
  posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));  // mode 0600
  if (!file) return false;
  int failure = vnbase::writeCompletely(file.get(), text, kNamespaceLength);
  if (const int closing = file.close(); failure == 0) failure = closing;
  if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temporary.c_str());
    errno = failure;
    return false;
  }
  return true;
}

std::string serviceAddress(const std::string& deviceDirectory, const std::string& udid, const std::string& service) {
  if (auto published = publishedNamespace(deviceDirectory)) return "vnsim/" + *published + "/" + udid + "/" + service;
  const std::string path = realPath(deviceDirectory).value_or(deviceDirectory);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char h8[9];
  std::snprintf(h8, sizeof h8, "%08x", static_cast<unsigned>(hash >> 32));
  return "vnsim/" + std::string(h8) + "/" + udid + "/" + service;
}

}  // namespace vnsim
