// Adds host files to a booted simulator: photos and videos to its library, vCards to its
// contacts. Every file is classified by its content type first; one file of no known kind refuses
// the whole request before anything is added.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Async/Task.h"

namespace vn {

class Simulator;

class SimulatorMediaCommands {
 public:
  enum class Kind { photo, video, contact };

  explicit SimulatorMediaCommands(std::shared_ptr<Simulator> simulator) : simulator_(std::move(simulator)) {}

  // At most two device calls, in this order: every photo and video, then every contact. The
  // device calls block, so they run on the device-call queue.
  Task<void> upload(std::vector<std::string> paths) const;

  // The kind of the file at the path, or nothing when its type is unknown or cannot be read.
  static std::optional<Kind> classify(const std::string& path);

 private:
  std::shared_ptr<Simulator> simulator_;
};

}  // namespace vn
