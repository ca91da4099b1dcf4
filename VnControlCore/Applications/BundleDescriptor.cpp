/*
 * Describes bundles from their Info.plist and executable, and moves their run paths to the
 * selected developer directory. findAppPath walks an unpacked archive and passes the one
 * application it finds to the constructor that reads a bundle. updatePathsForRelocation gets its
 * changes from interpolateRpathReplacements, has install_name_tool write them into the executable
 * and signs the bundle last, since the edit invalidates the old signature.
 */
#include "VnControlCore/Applications/BundleDescriptor.h"

#include <filesystem>
#include <system_error>

#include "VnControlCore/Applications/BundleDescriptorError.h"
#include "VnControlCore/Codesigning/CodesignProvider.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Subprocess/ToolArgument.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/ReplacingOccurrences.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnControlCore/Xcode/XcodeConfiguration.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/RegularExpression.h"

namespace vn {

namespace {

constexpr const char* kInstallNameTool = "/usr/bin/install_name_tool";

// File names come from archives and need not be UTF-8; messages show them lossily.
std::string readableName(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
}

std::string readablePath(const std::string& path) {
  return decodeUTF8Lossy({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
}

}  // namespace

// Takes the parts as given and reads nothing from disk; the binary may be absent.
BundleDescriptor::BundleDescriptor(std::string name, std::string identifier, std::string path,
                                   std::optional<BinaryDescriptor> binary)
    : storage_(std::make_shared<const Storage>(
          Storage{std::move(name), std::move(identifier), std::move(path), std::move(binary)})) {}

BundleDescriptor::BundleDescriptor(const std::string& path, bool fallbackIdentifier) {
  auto bundle = vnp::fnd::Bundle::bundleWithPath(path);
  if (!bundle) throw BundleDescriptorError(BundleDescriptorError::BundleLoadFailed{path});
  // Worked out before the identifier, because it may have to stand in for it.
  std::string name = bundleNameForBundle(*bundle);
  std::string identifier;
  if (auto found = bundle->bundleIdentifier()) {
    identifier = *found;
  } else if (fallbackIdentifier) {
    identifier = name;
  } else {
    // If Info.plist could not be read, that error goes along as the cause; otherwise the cause is
    // null.
    const auto& unreadable = bundle->infoDictionaryError();
    throw BundleDescriptorError(BundleDescriptorError::BundleIdentifierUnavailable{
        vnp::fnd::lastPathComponent(path), path, unreadable ? std::make_exception_ptr(*unreadable) : nullptr});
  }
  auto executable = bundle->executablePath();
  if (!executable) throw BundleDescriptorError(BundleDescriptorError::BinaryPathUnavailable{bundle->bundlePath()});
  BinaryDescriptor binary(*executable);
  // Keeps the path as the caller wrote it, not the bundle's own bundlePath().
  storage_ = std::make_shared<const Storage>(Storage{std::move(name), std::move(identifier), path, std::move(binary)});
}

std::string BundleDescriptor::bundleNameForBundle(const vnp::fnd::Bundle& bundle) {
  if (auto name = vnp::cf::valueFor<std::string>(bundle.infoDictionary(), "CFBundleName")) return *name;
  if (auto executable = vnp::cf::valueFor<std::string>(bundle.infoDictionary(), "CFBundleExecutable"))
    return *executable;
  // With neither key present, /tmp/Demo.app is named Demo.
  return vnp::fnd::deletingPathExtension(vnp::fnd::lastPathComponent(bundle.bundlePath()));
}

bool BundleDescriptor::isApplication(const std::string& atPath) {
  bool isDirectory = false;
  // The suffix test comes first, so the disk is asked only about names that could match, and
  // isDirectory is read only after fileExists has had the chance to set it.
  return atPath.ends_with(".app") && vnp::fnd::fileExists(atPath, isDirectory) && isDirectory;
}

BundleDescriptor BundleDescriptor::findAppPath(const std::string& fromDirectory, const Logger& logger) {
  logIfGiven(logger, "Finding Application Path from root directory " + readablePath(fromDirectory));
  std::vector<std::string> applications;
  std::vector<std::string> others;
  std::error_code error;
  // Links are not followed: an archive's link must not lead the search out of the archive.
  std::filesystem::recursive_directory_iterator items(
      fromDirectory, std::filesystem::directory_options::skip_permission_denied, error);
  // An error on opening or stepping ends the walk without throwing, and what was found by then
  // decides the outcome. A directory that cannot be opened therefore ends as NoApplicationInIPA
  // with no names.
  for (; !error && items != std::filesystem::recursive_directory_iterator(); items.increment(error)) {
    const std::string path = items->path().string();
    std::error_code linkError;
    // A link named Demo.app goes to the others, and so does an entry whose type cannot be read.
    if (!items->is_symlink(linkError) && !linkError && isApplication(path)) {
      logIfGiven(logger, "Found application at path " + readablePath(path));
      applications.push_back(path);
      // Applies to the next increment only, so it has to be called while the iterator still stands
      // on the application. Without it, Demo.app/PlugIns/Helper.app would count as a second
      // application.
      items.disable_recursion_pending();
    } else {
      logIfGiven(logger, "Non-application path at " + readablePath(path));
      others.push_back(path);
    }
  }
  if (applications.size() == 1) {
    logIfGiven(logger, "Using Application at path " + readablePath(applications.front()));
    BundleDescriptor bundle(applications.front(), false);
    logIfGiven(logger, "Bundle in IPA is " + bundle.description());
    return bundle;
  }
  std::vector<std::string> names;
  if (applications.size() > 1) {
    for (const auto& path : applications) names.push_back(readableName(path));
    throw BundleDescriptorError(BundleDescriptorError::MultipleApplicationsInIPA{
        static_cast<std::int64_t>(applications.size()), std::move(names)});
  }
  // Lists every entry the walk saw, including those in subfolders, so the error shows what the
  // archive held instead.
  for (const auto& path : others) names.push_back(readableName(path));
  throw BundleDescriptorError(BundleDescriptorError::NoApplicationInIPA{std::move(names)});
}

std::map<std::string, std::string> BundleDescriptor::interpolateRpathReplacements(
    const std::vector<std::string>& rpaths, const std::string& developerDirectory) {
  // "(/Applications/(?:xcode|Xcode).*\.app/Contents/Developer)(.*)", in linear time: where the
  // first Xcode of a line has no developer directory after it, neither has any other of that line,
  // so the search skips to the line's end instead of trying each.
  static const auto pattern = vnp::fnd::RegularExpression::create(
      R"((/Applications/(?:xcode|Xcode)(?:.*\.app/Contents/Developer|.*+(*SKIP)(*FAIL)))(.*))");
  std::map<std::string, std::string> replacements;
  if (!pattern) return replacements;
  for (const auto& rpath : rpaths) {
    vnp::fnd::RegularExpression::Work work;
    auto match = pattern->firstMatch(rpath, &work);
    // Checked before the match, because a search that gave up early could pass for "no match" and
    // the run path would silently keep its old directory.
    if (work.cutShort) throw BundleDescriptorError(BundleDescriptorError::RunPathSearchCutShort{rpath.size()});
    // Run paths outside an Xcode, such as @executable_path/Frameworks, end here and stay as they
    // are.
    if (!match || match->groups.size() < 2 || !match->groups[1]) continue;
    // Group 1 is the part up to and including Contents/Developer. With
    // /Applications/Xcode.app/Contents/Developer selected,
    // /Applications/Xcode-old.app/Contents/Developer/Library becomes
    // /Applications/Xcode.app/Contents/Developer/Library. A repeated run path keeps its first
    // entry, which is the same.
    replacements.emplace(rpath, replacingOccurrences(rpath, *match->groups[1], developerDirectory));
  }
  return replacements;
}

// The provider and the logger are taken by value so that the coroutine keeps them across its
// suspensions. The descriptor is reached through `this` and must outlive the task.
Task<void> BundleDescriptor::updatePathsForRelocation(std::shared_ptr<CodesignProvider> codesign, Logger logger) const {
  std::map<std::string, std::string> replacements;
  // Without a binary there is nothing to rewrite, and the bundle is only signed again.
  if (binary()) {
    replacements = interpolateRpathReplacements(binary()->rpaths(), XcodeConfiguration::developerDirectory());
  }
  if (!replacements.empty()) {
    std::vector<std::string> arguments;
    // Each change adds three arguments, and the map's unique keys name each old path once. One
    // change gives: -rpath, old, new, then the binary.
    for (const auto& [old, replacement] : replacements) {
      arguments.insert(arguments.end(), {"-rpath", old, replacement});
    }
    arguments.push_back(toolPathArgument(binary()->path()));
    logIfGiven(logger, "Updating rpaths for binary " + CollectionInformation::oneLineDescription(replacements));
    // Must finish before signing starts: the tool rewrites the executable, and the signature has
    // to cover the new bytes.
    co_await run(Subprocess{kInstallNameTool, std::move(arguments), Subprocess::Environment::zebDefault()},
                 std::make_shared<HostSubprocessLauncher>(), Subprocess::Output<>::string(),
                 logger ? Subprocess::Output<>::logger(logger) : Subprocess::Output<>::nullDevice(),
                 Subprocess::Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, logger);
  }
  logIfGiven(logger, "Re-Codesigning after rpath update " + path());
  co_await codesign->signBundle(path());
}

std::string BundleDescriptor::description() const { return "Name: " + name() + " | ID: " + identifier(); }

bool BundleDescriptor::operator==(const BundleDescriptor& other) const {
  // Copies share their storage, so equal pointers settle the question without comparing strings.
  if (storage_ == other.storage_) return true;
  // The binaries compare by their own operator==, so bundles that differ only in the UUID or run
  // paths of their executables are equal.
  return name() == other.name() && identifier() == other.identifier() && path() == other.path() &&
         binary() == other.binary();
}

}  // namespace vn

std::size_t std::hash<vn::BundleDescriptor>::operator()(const vn::BundleDescriptor& descriptor) const noexcept {
  std::hash<std::string> text;
  std::size_t value = text(descriptor.name());
  value = value * 31 + text(descriptor.identifier());
  value = value * 31 + text(descriptor.path());
  // Keeps a missing binary apart from one whose hash is 0 by mixing in a 1 when it is present:
  // from a value of 2, the first gives 62 and the second 63 * 31 = 1953.
  if (!descriptor.binary()) return value * 31;
  return (value * 31 + 1) * 31 + std::hash<vn::BinaryDescriptor>{}(*descriptor.binary());
}
