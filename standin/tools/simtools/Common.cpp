/*
 * Helpers the simulator tools share for finding their device, wording errors and loading property
 * lists. Loading separates a file that does not exist, which counts as empty, from one that cannot
 * be used, which gives none so that callers stop before overwriting it.
 */
#include <cerrno>
#include <cstdio>

#include "standin/common/DeviceDirectory.h"
#include "standin/tools/simtools/SimTools.h"
#include "vnp/fnd/PropertyList.h"

namespace vnsim::simtools {

std::string deviceDirectory() { return DeviceDirectory::ofWorkingDirectory(); }

std::string errorText(const vnp::fnd::ErrorRef& error) {
  if (!error) return "no reason given";
  const auto detail = vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey);
  return error->localizedDescription() + (detail ? " (" + *detail + ")" : "");
}

std::optional<vnp::cf::Dict> readStore(const std::string& tool, const std::string& path) {
  vnp::fnd::ErrorRef error;
  auto value = vnp::fnd::propertyListWithContentsOfFile(path, &error);
  if (auto* dictionary = value ? value->get<vnp::cf::Dict>() : nullptr) return std::move(*dictionary);
  // Only ENOENT means empty; a permission error or a malformed list falls through to the message.
  if (!value && error && error->domain() == vnp::fnd::kPOSIXErrorDomain && error->code() == ENOENT) {
    return vnp::cf::Dict{};
  }
  const std::string why = value ? "it holds no dictionary" : errorText(error);
  std::fprintf(stderr, "%s: cannot read %s, which is left as it is: %s\n", tool.c_str(), path.c_str(), why.c_str());
  return std::nullopt;
}

}  // namespace vnsim::simtools
