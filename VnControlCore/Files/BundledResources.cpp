/*
 * Finds resource files that accompany the program. path() looks in one main directory first, then
 * in the resource folders of the other loaded bundles. That directory is the override set by
 * setHostDirectoryPath(), else the resource folder of a main bundle ending in "app", else a
 * Resources folder beside the executable. The override is shared by the whole process behind a
 * mutex.
 */
#include "VnControlCore/Files/BundledResources.h"

#include "VnControlCore/Files/HostPath.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"

namespace vn {

namespace {

struct Override {
  vnbase::Mutex mutex;
  std::optional<std::string> path VN_GUARDED_BY(mutex);
};

Override& hostDirectoryOverride() {
  // Made on first use and not freed, so it stays usable while static destructors run at exit.
  static auto* cell = new Override();
  return *cell;
}

}  // namespace

std::optional<std::string> BundledResources::hostDirectoryPath() {
  auto& cell = hostDirectoryOverride();
  vnbase::MutexLock lock(cell.mutex);
  return cell.path;
}

void BundledResources::setHostDirectoryPath(std::optional<std::string> path) {
  auto& cell = hostDirectoryOverride();
  vnbase::MutexLock lock(cell.mutex);
  cell.path = std::move(path);
}

std::optional<std::string> BundledResources::directoryPath() {
  if (auto path = hostDirectoryPath()) return path;
  auto main = vnp::fnd::Bundle::mainBundle();
  if (vnp::fnd::pathExtension(vnp::fnd::lexicallyStandardizedPath(main->bundlePath())) == "app") {
    if (auto resources = main->resourcePath()) return resources;
  }
  auto executable = main->executablePath();
  if (!executable) return std::nullopt;
  return vnp::fnd::appendingPathComponent(vnp::fnd::deletingLastPathComponent(canonicalHostPath(*executable)),
                                          "Resources");
}

std::optional<std::string> BundledResources::path(std::string_view forItem, bool mustExist) {
  if (auto directory = directoryPath()) {
    std::string candidate = vnp::fnd::appendingPathComponent(*directory, forItem);
    // Without mustExist the candidate is returned untested, and with no main directory the result
    // is absent; the loaded bundles are searched only when the file must exist.
    if (!mustExist || vnp::fnd::fileExists(candidate)) return candidate;
  } else if (!mustExist) {
    return std::nullopt;
  }
  const auto main = vnp::fnd::Bundle::mainBundle();
  for (const auto& bundle : vnp::fnd::Bundle::loadedBundles()) {
    if (bundle == main) continue;
    auto resources = bundle->resourcePath();
    if (!resources) continue;
    std::string candidate = vnp::fnd::appendingPathComponent(*resources, forItem);
    if (vnp::fnd::fileExists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace vn
