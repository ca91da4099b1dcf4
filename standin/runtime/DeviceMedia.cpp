/*
 * Imports host files into the device's data directory in two passes: the first checks the whole
 * list and the second copies photos and videos or appends contacts. The control request is
 * unpacked into plain paths first, and an error from either the unpacking or the import becomes
 * the single error reply. The mutex covers the import history, the image counter and the file
 * work, so imports run one after another.
 */
#include "standin/runtime/DeviceMedia.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/DeviceLocation.h"
#include "standin/runtime/TestControlService.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

namespace {

namespace fs = std::filesystem;

// The device's own list, apart from the library's type database, so a classification mistake of
// the library shows as a refusal here.
constexpr std::array<const char*, 11> kMediaExtensions{"jpg", "jpeg", "png", "heic", "gif", "tiff",
                                                       "jp2", "mp4",  "mov", "m4v",  "avi"};

std::string extensionOf(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A name such as ".jpg" counts as a hidden file without an extension, while "a.b.JPG" gives
  // "jpg".
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool isRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a photo passes, while a directory named "x.jpg" does
  // not.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<std::string> DeviceMedia::import(const std::vector<std::string>& paths) {
  // This pass must finish before the first copy: a bad third path then refuses the call before the
  // first two files are touched. An empty list passes and is still recorded as a call.
  for (const auto& path : paths) {
    const std::string extension = extensionOf(path);
    const bool known = extension == "vcf" ||
                       std::find(kMediaExtensions.begin(), kMediaExtensions.end(), extension) != kMediaExtensions.end();
    if (!known) return "The file " + control::excerpt(path) + " is no photo, video or contact";
    if (!isRegularFile(path)) return "The file " + control::excerpt(path) + " cannot be read";
  }
  vnbase::MutexLock guard(mutex_);
  imports_.push_back(paths);
  const fs::path library = fs::path(dataPath_) / "Media/DCIM/100APPLE";
  const fs::path contacts = fs::path(dataPath_) / "Library/AddressBook/contacts.vcf";
  std::error_code failure;
  fs::create_directories(library, failure);
  fs::create_directories(contacts.parent_path(), failure);
  for (const auto& path : paths) {
    const std::string extension = extensionOf(path);
    if (extension == "vcf") {
      std::ifstream card(path, std::ios::binary);
      std::ofstream(contacts, std::ios::app | std::ios::binary) << card.rdbuf();
      appendLogLine(logStore_, "contactsd: imported " + path);
    } else {
      // Only images and movies use up a number: a first call with a.jpg, b.vcf and c.MOV makes
      // IMG_1.jpg and IMG_2.mov. The counter starts at 1 in each new object, so the name may
      // already exist in the library, and overwrite_existing lets the copy replace that file.
      const fs::path target = library / ("IMG_" + std::to_string(nextImage_++) + "." + extension);
      fs::copy_file(path, target, fs::copy_options::overwrite_existing, failure);
      appendLogLine(logStore_, "photos: imported " + path + " as " + target.filename().string());
    }
  }
  return std::nullopt;
}

bool DeviceMedia::answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  if (message->getString(control::kCommandKey).value_or("") != control::kAddMediaCommand) return false;
  std::optional<std::string> refusal;
  std::vector<std::string> paths;
  auto list = vnp::xpc::as<vnp::xpc::Array>(message->value(control::kPathsKey));
  if (!list) refusal = "A media call needs an array \"paths\" of texts";
  // The loop ends at the first element that is not a text, and the test of list keeps a missing
  // array from being dereferenced.
  for (std::size_t i = 0; list && !refusal && i < list->count(); ++i) {
    auto path = vnp::xpc::as<vnp::xpc::String>(list->at(i));
    if (!path) {
      refusal = "A media call needs an array \"paths\" of texts";
    } else {
      paths.push_back(path->bytes());
    }
  }
  // The import runs only on a fully unpacked list, and its refusal lands in the same variable, so
  // one reply goes out in either case.
  if (!refusal) refusal = import(paths);
  if (refusal) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, *refusal));
  } else {
    connection.send(vnp::xpc::Dictionary::createReply(message));
  }
  return true;
}

void DeviceMedia::registerCommands(TestControlService& testControl) {
  testControl.addDumpSection([this] {
    // A dump asked for during an import waits here until the files are copied, since the import
    // holds this mutex throughout.
    vnbase::MutexLock guard(mutex_);
    return nlohmann::json{{"mediaImports", imports_}};
  });
}

}  // namespace vnsim::runtime
