/*
 * Uploads photos, videos and contacts into a booted simulator. The work runs as one block on the
 * device call queue: the paths are made canonical, each file is classified by its content type,
 * and only when all are known and the simulator is booted do the device calls begin. Photos and
 * videos go in one call and contacts in a second, each with an error case of its own.
 */
#include "VnSimulatorControl/Commands/SimulatorMediaCommands.h"

#include <array>
#include <string_view>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Errors/VnObjCExceptionGuard.h"
#include "VnControlCore/Files/HostPath.h"
#include "VnSimulatorControl/Commands/SimulatorMediaError.h"
#include "VnSimulatorControl/Commands/SimulatorStateError.h"
#include "VnSimulatorControl/Frameworks/SimulatorQueues.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "vnp/cs/SimError.h"
#include "vnp/uti/TypeConformance.h"

namespace vn {

namespace {

constexpr std::array<std::string_view, 3> kVideoTypes{"public.movie", "public.mpeg-4", "com.apple.quicktime-movie"};
constexpr std::array<std::string_view, 5> kPhotoTypes{"public.heic", "public.image", "public.jpeg", "public.png",
                                                      "public.jpeg-2000"};
constexpr std::string_view kContactType = "public.vcard";

template <std::size_t N>
bool conformsToAny(const std::string& type, const std::array<std::string_view, N>& list) {
  for (const auto& entry : list) {
    // An entry the system does not know is skipped, so it cannot match.
    if (vnp::uti::isKnownType(entry) && vnp::uti::conforms(type, entry)) return true;
  }
  return false;
}

// One device call; its refusal or a platform exception is the underlying error of a `Failed` case.
template <class Failed>
void add(vnp::cs::SimDevice& device, const std::vector<std::string>& paths) {
  // An upload of photos alone thus makes no call for contacts, and the other way round.
  if (paths.empty()) return;
  std::exception_ptr failure;
  try {
    vnp::fnd::ErrorRef error;
    const bool added = VnObjCExceptionGuard::guarded([&] { return device.addMedia(paths, &error); });
    if (!added) {
      // A refusal without an error gets a general one, so that the failure below is set and the
      // refusal is not lost.
      failure = error ? std::make_exception_ptr(*error)
                      : std::make_exception_ptr(vnp::fnd::Error(
                            vnp::cs::kSimErrorDomain, 0,
                            {{vnp::fnd::kLocalizedDescriptionKey, std::string("addMedia:error: failed")}}));
    }
  } catch (const vnp::fnd::Error&) {
    failure = std::current_exception();
  }
  if (failure) throw SimulatorMediaError(Failed{paths, failure});
}

void uploadNow(const Simulator& simulator, const std::vector<std::string>& givenPaths) {
  if (givenPaths.empty()) throw SimulatorMediaError(SimulatorMediaError::NoMediaProvided{});
  // The device reads each file by the path it gets, against its own directory.
  std::vector<std::string> paths;
  for (const auto& path : givenPaths) paths.push_back(canonicalPlatformPath(path));
  // Each file is classified once: a second read could drop a file that changed meanwhile while
  // the upload still reports success.
  std::vector<std::optional<SimulatorMediaCommands::Kind>> kinds;
  std::vector<std::string> unknown;
  for (const auto& path : paths) {
    kinds.push_back(SimulatorMediaCommands::classify(path));
    // The loop goes on after an unknown file, so the error names all of them at once.
    if (!kinds.back()) unknown.push_back(path);
  }
  if (!unknown.empty()) throw SimulatorMediaError(SimulatorMediaError::UnknownMediaPaths{std::move(unknown)});
  // Checked after the classification: unknown files are reported even when the simulator is not
  // booted.
  if (simulator.state() != TargetState::booted) {
    throw SimulatorStateError(SimulatorStateError::NotBooted{"upload photos", simulator.stateString()});
  }
  std::vector<std::string> media;
  std::vector<std::string> contacts;
  // kinds has one entry for each path in the same order, and each is set by now, since an unset
  // one has led to the throw above.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    (*kinds[i] == SimulatorMediaCommands::Kind::contact ? contacts : media).push_back(paths[i]);
  }
  // Media go first. If they fail, the contacts are not tried; if the contacts fail, the media
  // already added stay.
  add<SimulatorMediaError::AddMediaFailed>(*simulator.device(), media);
  add<SimulatorMediaError::AddContactsFailed>(*simulator.device(), contacts);
}

}  // namespace

// The first match decides, in the order video, photo, contact. A file without a content type, or
// with one outside the three groups, gives nullopt, which makes the upload refuse the whole batch.
std::optional<SimulatorMediaCommands::Kind> SimulatorMediaCommands::classify(const std::string& path) {
  const std::optional<std::string> type = vnp::uti::contentTypeOfFile(path, nullptr);
  if (!type) return std::nullopt;
  if (conformsToAny(*type, kVideoTypes)) return Kind::video;
  if (conformsToAny(*type, kPhotoTypes)) return Kind::photo;
  if (vnp::uti::conforms(*type, kContactType)) return Kind::contact;
  return std::nullopt;
}

Task<void> SimulatorMediaCommands::upload(std::vector<std::string> paths) const {
  // The block owns the paths and a share of the simulator, so both last until the queue has run
  // it.
  return perform(deviceCallQueue(),
                 [simulator = simulator_, paths = std::move(paths)] { uploadNow(*simulator, paths); });
}

SimulatorMediaCommands Simulator::media() { return SimulatorMediaCommands(shared_from_this()); }

}  // namespace vn
