#include "vnp/fnd/Bundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>
#include <map>

#include "platform/linux/objc/ImageLoading.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/objc/Object.h"
#include "vnp/paths/Paths.h"
#include "vnp/posix/File.h"

namespace vnp::fnd {

namespace {

// What identifies the Info.plist a bundle was read from: which of the three places held it, and
// that file's identity and times. A bundle rebuilt at the same path gets a new stamp.
struct InfoStamp {
  int place = -1;
  posix::FileStamp file;
  // Found beneath the folder, or why not: a second list beside the first changes no file's stamp.
  Bundle::File::Status status = Bundle::File::Status::absent;
  bool operator==(const InfoStamp&) const = default;
};

constexpr const char* infoPlistPlaces[] = {"Contents/Info.plist", "Resources/Info.plist", "Info.plist"};

// Every read of a bundle is beneath its folder, opened once.
posix::Descriptor openBundleFolder(const std::string& path) {
  return posix::Descriptor(::open(paths::host(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The stamp of the list the bundle is read from: the one found beneath it, else the first its
// names lead to.
InfoStamp infoStampOf(const std::string& path) {
  const posix::Descriptor folder = openBundleFolder(path);
  const Bundle::File info = folder ? Bundle::locateInfoPlist(folder.get()) : Bundle::File{};
  for (int place = 0; place < static_cast<int>(std::size(infoPlistPlaces)); ++place) {
    if (info.found() && info.place != infoPlistPlaces[place]) continue;
    const auto file = info.found()
                          ? posix::fileStamp(info.file)
                          : posix::fileStamp(paths::host(appendingPathComponent(path, infoPlistPlaces[place])));
    if (file) return {place, *file, info.status};
  }
  return {-1, {}, info.status};
}

Bundle::File withoutDescriptor(Bundle::File file) {
  file.file.reset();
  return file;
}

// How the executable a bundle names is found beneath its folder now. The Info.plist naming it
// may stay the same file while the executable becomes a link out or a FIFO.
struct ExecutableStamp {
  Bundle::File::Status status = Bundle::File::Status::absent;
  std::optional<posix::FileStamp> file;
  bool operator==(const ExecutableStamp&) const = default;
};

ExecutableStamp executableStampOf(const std::string& path, const Bundle& bundle) {
  const Bundle::File& resolved = bundle.executableFile();
  // No name, or a path for one, is found nowhere whatever the folder holds.
  if (resolved.status == Bundle::File::Status::unfitName || resolved.place.empty()) return {resolved.status, {}};
  const posix::Descriptor folder = openBundleFolder(path);
  const Bundle::File now = folder ? Bundle::locateFile(folder.get(), resolved.place) : Bundle::File{};
  return {now.status, now.found() ? posix::fileStamp(now.file) : std::nullopt};
}

struct CachedBundle {
  std::shared_ptr<Bundle> bundle;
  InfoStamp stamp;
  ExecutableStamp executable;
  std::uint64_t lastUse = 0;
  std::size_t bytes = 0;
};

std::size_t textHeapBytes(const std::string& text) {
  // Short texts live inside the string object itself.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

std::size_t heldBytes(const cf::Dict& dict);

// What a value holds beyond its own object. A list of few bytes may make many values by sharing,
// each a copy here, so the cache counts what the values hold, not what the file took.
std::size_t heldBytes(const cf::Value& value) {
  if (const auto* text = value.get<std::string>()) return textHeapBytes(*text);
  if (const auto* url = value.get<cf::URL>()) return textHeapBytes(url->path);
  if (const auto* data = value.get<cf::Data>()) return data->capacity();
  if (const auto* array = value.get<cf::Array>()) {
    std::size_t bytes = array->capacity() * sizeof(cf::Value);
    for (const auto& item : *array) bytes += heldBytes(item);
    return bytes;
  }
  if (const auto* dict = value.get<cf::Dict>()) return heldBytes(*dict);
  return 0;
}

std::size_t heldBytes(const cf::Dict& dict) {
  // A map node's links and colour, beside its key and value.
  constexpr std::size_t kNodeOverhead = 4 * sizeof(void*);
  std::size_t bytes = 0;
  for (const auto& [key, item] : dict) {
    bytes += kNodeOverhead + sizeof(cf::Dict::value_type) + textHeapBytes(key) + heldBytes(item);
  }
  return bytes;
}

std::size_t bundleBytes(const Bundle& bundle) {
  return sizeof(Bundle) + textHeapBytes(bundle.bundlePath()) + heldBytes(bundle.infoDictionary());
}

// Loaded bundles are never released or replaced: loaded code may refer to them until the process
// ends. Of the others the cache keeps the most recently asked for.
vnbase::Mutex cacheMutex;
std::uint64_t cacheUses VN_GUARDED_BY(cacheMutex) = 0;
std::map<std::string, CachedBundle, std::less<>>& bundleCache() {
  static auto* cache = new std::map<std::string, CachedBundle, std::less<>>();
  return *cache;
}

// The bytes the bundles in the cache hold.
std::size_t cachedBytes VN_GUARDED_BY(cacheMutex) = 0;

void erase(std::map<std::string, CachedBundle, std::less<>>& cache,
           std::map<std::string, CachedBundle, std::less<>>::iterator entry) VN_REQUIRES(cacheMutex) {
  cachedBytes -= entry->second.bytes;
  cache.erase(entry);
}

// Whether a bundle that is not loaded could be let go.
bool evictLeastRecentlyUsed(std::map<std::string, CachedBundle, std::less<>>& cache) VN_REQUIRES(cacheMutex) {
  auto oldest = cache.end();
  for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
    if (entry->second.bundle->isLoaded()) continue;
    if (oldest == cache.end() || entry->second.lastUse < oldest->second.lastUse) oldest = entry;
  }
  if (oldest == cache.end()) return false;
  erase(cache, oldest);
  return true;
}

// Bundles in the order they were loaded, guarded by cacheMutex.
std::vector<std::shared_ptr<Bundle>>& loadOrder() {
  static auto* order = new std::vector<std::shared_ptr<Bundle>>();
  return *order;
}

// Loads run one at a time. A framework's initialiser may load another bundle on the same thread,
// inside the first load: that load is the first one's own work and goes ahead without waiting for
// the turn its thread already holds.
vnbase::Mutex loadMutex;
thread_local int loadsOnThisThread = 0;

class LoadTurn {
 public:
  // Conditional on the thread's depth, which the analysis cannot follow; nothing is guarded by the
  // turn, it only orders the loads.
  LoadTurn() VN_NO_THREAD_SAFETY_ANALYSIS {
    if (loadsOnThisThread++ == 0) loadMutex.lock();
  }
  ~LoadTurn() VN_NO_THREAD_SAFETY_ANALYSIS {
    if (--loadsOnThisThread == 0) loadMutex.unlock();
  }
  LoadTurn(const LoadTurn&) = delete;
  LoadTurn& operator=(const LoadTurn&) = delete;
};

std::string executableOfThisProcess() {
  char path[PATH_MAX];
  const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  return std::string(path, static_cast<std::size_t>(length));
}

// Like a property-list file read by name, with the error naming the file by its place in the bundle.
std::optional<cf::Value> readInfoPlist(const Bundle::File& info, const std::string& path, ErrorRef* error) {
  constexpr std::size_t kLargestInfoPlist = 16 * 1024 * 1024;
  posix::FileFailure failure;
  const posix::Descriptor file = info.openForReading();
  auto contents = file ? posix::readRegularFile(file, kLargestInfoPlist, &failure) : std::nullopt;
  if (!file) failure = {posix::FileFailure::Kind::system, errno, 0};
  if (!contents) {
    const std::string where = appendingPathComponent(path, info.place);
    const std::string text = failure.kind == posix::FileFailure::Kind::system ? failure.description()
                                                                              : where + " is " + failure.description();
    *error = std::make_shared<Error>(kPOSIXErrorDomain, failure.errorNumber ? failure.errorNumber : errno,
                                     cf::Dict{{kLocalizedDescriptionKey, text}, {kFilePathErrorKey, where}});
    return std::nullopt;
  }
  return PropertyListSerialization::propertyListWithData(*contents, error);
}

// The platform's own bundles may keep their files behind links that leave the folder (a framework
// shared by two platform roots), and are read and loaded as their names lead. The files resolved
// beneath the folder are what a bundle from outside is checked by, and read by where they can be.
std::string executableByName(const std::string& path, bool contentsLayout, const std::string& name) {
  const std::string candidate = contentsLayout
                                    ? appendingPathComponent(appendingPathComponent(path, "Contents/MacOS"), name)
                                    : appendingPathComponent(path, name);
  bool isDirectory = false;
  return fileExists(candidate, isDirectory) && !isDirectory ? candidate : std::string();
}

std::shared_ptr<Bundle> makeBundle(const std::string& path) {
  cf::Dict info;
  ErrorRef infoError;
  const posix::Descriptor folder = openBundleFolder(path);
  Bundle::File infoPlist = folder ? Bundle::locateInfoPlist(folder.get()) : Bundle::File{};
  std::optional<cf::Value> value;
  bool contentsLayout = infoPlist.place.starts_with("Contents/");
  if (infoPlist.found()) {
    value = readInfoPlist(infoPlist, path, &infoError);
  } else if (infoPlist.status != Bundle::File::Status::absent) {
    for (const char* candidate : infoPlistPlaces) {
      const std::string plistPath = appendingPathComponent(path, candidate);
      if (!fileExists(plistPath)) continue;
      value = propertyListWithContentsOfFile(plistPath, &infoError);
      contentsLayout = std::string_view(candidate).starts_with("Contents/");
      break;
    }
  }
  if (auto* dict = value ? value->get<cf::Dict>() : nullptr) info = std::move(*dict);
  std::string name =
      cf::valueFor<std::string>(info, "CFBundleExecutable").value_or(deletingPathExtension(lastPathComponent(path)));
  Bundle::File executable;
  if (folder) executable = Bundle::locateExecutable(folder.get(), contentsLayout ? "Contents/" : "", name);
  std::string executablePath;
  if (executable.found()) {
    executablePath = appendingPathComponent(path, executable.place);
  } else if (executable.status == Bundle::File::Status::leadsOut) {
    executablePath = executableByName(path, contentsLayout, name);
  }
  return std::make_shared<Bundle>(path, std::move(info), std::move(infoError), std::move(infoPlist), std::move(name),
                                  std::move(executable), std::move(executablePath));
}

}  // namespace

Bundle::Bundle(std::string bundlePath, cf::Dict infoDictionary, std::optional<std::string> executablePath, bool loaded,
               ErrorRef infoDictionaryError)
    : bundlePath_(std::move(bundlePath)),
      infoDictionary_(std::move(infoDictionary)),
      infoDictionaryError_(std::move(infoDictionaryError)),
      executablePath_(std::move(executablePath)),
      loaded_(loaded) {}

Bundle::Bundle(std::string bundlePath, cf::Dict infoDictionary, ErrorRef infoDictionaryError, File infoPlist,
               std::string executableName, File executable, std::string executablePath)
    : bundlePath_(std::move(bundlePath)),
      infoDictionary_(std::move(infoDictionary)),
      infoDictionaryError_(std::move(infoDictionaryError)),
      executablePath_(executablePath.empty() ? std::nullopt : std::optional(std::move(executablePath))),
      infoPlist_(withoutDescriptor(std::move(infoPlist))),
      executableName_(std::move(executableName)),
      executable_(withoutDescriptor(std::move(executable))),
      loaded_(false) {}

posix::Descriptor Bundle::File::openForReading() const {
  if (!found()) return {};
  // The magic link reopens this very file, whatever its name now leads to.
  return posix::openRegularFile("/proc/self/fd/" + std::to_string(file.get()), O_RDONLY);
}

Bundle::File Bundle::locateFile(int folder, const std::string& place) {
  File looked;
  looked.place = place;
  looked.file = posix::openBeneath(folder, place, O_PATH);
  if (!looked.file) {
    looked.status = errno == EXDEV ? File::Status::leadsOut : File::Status::absent;
    return looked;
  }
  // A folder is no file of the bundle's: as if nothing were there.
  struct stat status {};
  if (::fstat(looked.file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    looked.status = File::Status::absent;
  } else {
    looked.status = S_ISREG(status.st_mode) ? File::Status::found : File::Status::notRegular;
  }
  if (!looked.found()) looked.file.reset();
  return looked;
}

Bundle::File Bundle::locateInfoPlist(int folder) {
  File chosen;
  for (const char* place : infoPlistPlaces) {
    File looked = locateFile(folder, place);
    if (looked.status == File::Status::absent) continue;
    if (looked.status == File::Status::leadsOut) return looked;
    if (chosen.status != File::Status::absent) {
      chosen.status = File::Status::ambiguous;
      chosen.otherPlace = looked.place;
      chosen.file.reset();
      return chosen;
    }
    chosen = std::move(looked);
  }
  return chosen;
}

Bundle::File Bundle::locateExecutable(int folder, const std::string& infoPlistPlace, const std::string& name) {
  File executable;
  executable.place = name;
  if (name.empty()) return executable;
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    executable.status = File::Status::unfitName;
    return executable;
  }
  return locateFile(folder, infoPlistPlace.starts_with("Contents/") ? "Contents/MacOS/" + name : name);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(std::string_view path) {
  const std::string standardized = standardizingPath(path);
  if (standardized.empty()) return nullptr;
  const InfoStamp stamp = infoStampOf(standardized);
  // A bundle kept is the one handed out again, while its Info.plist is the one it was read from
  // and its executable is found as it was.
  const auto kept = [&](std::map<std::string, CachedBundle, std::less<>>& cache)
                        VN_REQUIRES(cacheMutex) -> std::shared_ptr<Bundle> {
    const auto it = cache.find(standardized);
    if (it == cache.end()) return nullptr;
    const CachedBundle& cached = it->second;
    const auto executableAsItWas = [&] {
      const ExecutableStamp now = executableStampOf(standardized, *cached.bundle);
      return now == cached.executable && now.status == cached.bundle->executableFile().status;
    };
    if (cached.bundle->isLoaded() || (cached.stamp == stamp && executableAsItWas())) {
      it->second.lastUse = ++cacheUses;
      return it->second.bundle;
    }
    erase(cache, it);
    return nullptr;
  };
  {
    vnbase::MutexLock lock(cacheMutex);
    if (auto bundle = kept(bundleCache())) return bundle;
  }
  // Read with no lock held: an Info.plist is outside bytes, and its read keeps no other caller
  // waiting. Of two that read one bundle at once, the one that keeps it first is handed out to both.
  bool isDirectory = false;
  if (!fileExists(standardized, isDirectory) || !isDirectory) return nullptr;
  auto bundle = makeBundle(standardized);
  const std::size_t bytes = bundleBytes(*bundle);
  const ExecutableStamp executable = executableStampOf(standardized, *bundle);
  vnbase::MutexLock lock(cacheMutex);
  auto& cache = bundleCache();
  if (auto other = kept(cache)) return other;
  // A bundle larger than the whole cache is handed out without being kept.
  if (bytes > cacheByteLimit) return bundle;
  while ((cache.size() >= cacheLimit || cachedBytes + bytes > cacheByteLimit) && evictLeastRecentlyUsed(cache)) {
  }
  cache.emplace(standardized, CachedBundle{bundle, stamp, executable, ++cacheUses, bytes});
  cachedBytes += bytes;
  return bundle;
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  static const std::shared_ptr<Bundle> bundle = [] {
    const std::string executable = executableOfThisProcess();
    const std::string directory = deletingLastPathComponent(executable);
    auto fromDirectory = makeBundle(directory);
    return std::make_shared<Bundle>(directory, fromDirectory->infoDictionary(), executable, true);
  }();
  return bundle;
}

std::shared_ptr<Bundle> Bundle::bundleForClass(const objc::Class& cls) {
  if (!cls.imagePath().empty()) {
    vnbase::MutexLock lock(cacheMutex);
    for (const auto& bundle : loadOrder()) {
      if (bundle->executablePath_ == cls.imagePath()) return bundle;
    }
  }
  return mainBundle();
}

std::shared_ptr<Bundle> Bundle::bundleWithIdentifier(std::string_view identifier) {
  if (mainBundle()->bundleIdentifier() == identifier) return mainBundle();
  vnbase::MutexLock lock(cacheMutex);
  for (const auto& [path, cached] : bundleCache()) {
    if (cached.bundle->bundleIdentifier() == identifier) return cached.bundle;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Bundle>> Bundle::loadedBundles() {
  std::vector<std::shared_ptr<Bundle>> bundles{mainBundle()};
  vnbase::MutexLock lock(cacheMutex);
  bundles.insert(bundles.end(), loadOrder().begin(), loadOrder().end());
  return bundles;
}

std::optional<std::string> Bundle::resourcePath() const {
  bool isDirectory = false;
  const std::string contents = appendingPathComponent(bundlePath_, "Contents");
  if (fileExists(contents, isDirectory) && isDirectory) return appendingPathComponent(contents, "Resources");
  const std::string resources = appendingPathComponent(bundlePath_, "Resources");
  if (fileExists(resources, isDirectory) && isDirectory) return resources;
  return bundlePath_;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return cf::valueFor<std::string>(infoDictionary_, "CFBundleIdentifier");
}

std::optional<std::string> Bundle::executablePath() const { return executablePath_; }

bool Bundle::isLoaded() const {
  vnbase::MutexLock lock(mutex_);
  return loaded_;
}

std::string Bundle::displayName() const { return deletingPathExtension(lastPathComponent(bundlePath_)); }

bool Bundle::load(ErrorRef* error) {
  const LoadTurn turn;
  if (isLoaded()) return true;
  if (!executablePath_) {
    if (error) {
      *error = std::make_shared<Error>(
          kCocoaErrorDomain, kFileNoSuchFileError,
          cf::Dict{
              {kLocalizedDescriptionKey, "The bundle \u201c" + displayName() +
                                             "\u201d couldn\u2019t be loaded because its executable couldn\u2019t be "
                                             "located."},
              {kFilePathErrorKey, bundlePath_}});
    }
    return false;
  }
  void* handle = nullptr;
  const char* reason = nullptr;
  {
    const objc::ImageLoading loading(*executablePath_);
    handle = ::dlopen(paths::host(*executablePath_).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) reason = ::dlerror();
  }
  if (!handle) {
    if (error) {
      *error = std::make_shared<Error>(
          kCocoaErrorDomain, kExecutableLoadError,
          cf::Dict{{kLocalizedDescriptionKey, "The bundle \u201c" + displayName() +
                                                  "\u201d couldn\u2019t be loaded because it is damaged or missing "
                                                  "necessary resources."},
                   {kDebugDescriptionKey, std::string(reason ? reason : "dlopen failed")},
                   {kFilePathErrorKey, *executablePath_}});
    }
    return false;
  }
  {
    vnbase::MutexLock lock(mutex_);
    loaded_ = true;
  }
  vnbase::MutexLock lock(cacheMutex);
  loadOrder().push_back(shared_from_this());
  // A newer object for the path may have taken this one's place while it loaded, or none (one too
  // large to keep); the loaded one is the bundle at its path from now on.
  if (auto it = bundleCache().find(bundlePath_); it == bundleCache().end()) {
    const std::size_t bytes = bundleBytes(*this);
    bundleCache().emplace(bundlePath_,
                          CachedBundle{shared_from_this(), infoStampOf(bundlePath_), {}, ++cacheUses, bytes});
    cachedBytes += bytes;
  } else if (it->second.bundle.get() != this) {
    it->second.bundle = shared_from_this();
  }
  return true;
}

void* Bundle::dlopenExecutablePath() const {
  if (!isLoaded() || !executablePath_) return nullptr;
  return ::dlopen(paths::host(*executablePath_).c_str(), RTLD_LAZY);
}

}  // namespace vnp::fnd
