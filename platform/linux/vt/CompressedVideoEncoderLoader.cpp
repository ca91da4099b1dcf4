// H.264 and HEVC live in a library of their own, loaded at the first such session, so that a
// process that encodes only JPEG never maps the codec libraries.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "FrameEncoder.h"

namespace vnp::vt {

using MakeEncoder = FrameEncoder* (*)(cm::FourCharCode codecType, int width, int height, OSStatus* status);

namespace {

MakeEncoder loadEncoderFactory() {
  static std::once_flag once;
  static MakeEncoder factory = nullptr;
  std::call_once(once, [] {
    Dl_info info{};
    // Beside this library.
    if (dladdr(reinterpret_cast<void*>(&loadEncoderFactory), &info) == 0 || info.dli_fname == nullptr) return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.find_last_of('/') + 1) + "libvnvtavcodec.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    factory = reinterpret_cast<MakeEncoder>(dlsym(library, "vnp_vt_makeCompressedVideoEncoder"));
  });
  return factory;
}

}  // namespace

std::unique_ptr<FrameEncoder> makeCompressedVideoEncoder(cm::FourCharCode codecType, int width, int height,
                                                         OSStatus* status) {
  MakeEncoder factory = loadEncoderFactory();
  if (factory == nullptr) {
    *status = kCouldNotFindVideoEncoderErr;
    return nullptr;
  }
  return std::unique_ptr<FrameEncoder>(factory(codecType, width, height, status));
}

}  // namespace vnp::vt
