// Movie files are written with libavformat, which lives in the on-demand media library beside
// the codecs: programs that never write a movie never map it.
#include "vnp/av/AssetWriter.h"

#include <dlfcn.h>

#include "vnbase/threading/Mutex.h"
#include "vnp/av/AssetReader.h"

namespace vnp::av {

InputSink::~InputSink() = default;
AssetWriter::~AssetWriter() = default;
AssetReader::~AssetReader() = default;

// A null sink detaches the input: readiness and append then answer false, and markAsFinished does
// nothing.
void AssetWriterInput::attach(std::shared_ptr<InputSink> sink) {
  vnbase::MutexLock lock(mutex_);
  sink_ = std::move(sink);
}

// Hands out a counted reference, so callers talk to the sink after the lock is released and it
// stays alive even if attach swaps it meanwhile.
std::shared_ptr<InputSink> AssetWriterInput::sink() const {
  vnbase::MutexLock lock(mutex_);
  return sink_;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
  auto target = sink();
  return target != nullptr && target->isReadyForMoreMediaData();
}

bool AssetWriterInput::append(cm::SampleBuffer& sample) {
  auto target = sink();
  return target != nullptr && target->append(sample);
}

void AssetWriterInput::markAsFinished() {
  if (auto target = sink()) target->markAsFinished();
}

namespace {

using MakeWriter = AssetWriter* (*)(const std::string& path, FileType fileType, fnd::ErrorRef* error);
using MakeReader = AssetReader* (*)(const std::string& path, fnd::ErrorRef* error);

// Loads at most once per process. A failed attempt is remembered as null and not retried; the
// handle is not closed here, so looked-up factories stay callable.
void* mediaLibrary() {
  static std::once_flag once;
  static void* library = nullptr;
  std::call_once(once, [] {
    Dl_info info{};
    // Beside this library.
    if (dladdr(reinterpret_cast<void*>(&mediaLibrary), &info) == 0 || info.dli_fname == nullptr) return;
    std::string path = info.dli_fname;
    // "/opt/app/libx.so" becomes "/opt/app/libvnvtavcodec.so". Without a slash, npos + 1 wraps to
    // 0, the prefix is empty and the loader's own search applies.
    path = path.substr(0, path.find_last_of('/') + 1) + "libvnvtavcodec.so";
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  });
  return library;
}

// Null means either no library or no such symbol. The cast is unchecked, so Factory must match the
// exported function's signature exactly.
template <class Factory>
Factory factoryNamed(const char* name) {
  void* library = mediaLibrary();
  return library == nullptr ? nullptr : reinterpret_cast<Factory>(dlsym(library, name));
}

fnd::ErrorRef missingLibrary() {
  return std::make_shared<fnd::Error>(
      kAVFoundationErrorDomain, kErrorUnknown,
      cf::Dict{{fnd::kLocalizedDescriptionKey, cf::Value(std::string("The movie library is missing."))}});
}

}  // namespace

std::shared_ptr<AssetReader> AssetReader::create(const std::string& path, fnd::ErrorRef* error) {
  auto factory = factoryNamed<MakeReader>("vnp_av_makeAssetReader");
  if (factory == nullptr) {
    if (error != nullptr) *error = missingLibrary();
    return nullptr;
  }
  // The shared pointer takes ownership of the factory's raw result; null becomes an empty pointer.
  return std::shared_ptr<AssetReader>(factory(path, error));
}

std::shared_ptr<AssetWriter> AssetWriter::create(const std::string& path, FileType fileType, fnd::ErrorRef* error) {
  auto factory = factoryNamed<MakeWriter>("vnp_av_makeAssetWriter");
  if (factory == nullptr) {
    if (error != nullptr) *error = missingLibrary();
    return nullptr;
  }
  return std::shared_ptr<AssetWriter>(factory(path, fileType, error));
}

}  // namespace vnp::av
