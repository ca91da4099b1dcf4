// A logger that keeps every line it is given, with the level it was logged at, for tests that
// check what a component reports.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn::testing {

class RecordingLogger final : public ControlCoreLogger {
 public:
  struct Line {
    ControlCoreLogLevel level;
    std::string message;
    bool operator==(const Line&) const = default;
  };

  RecordingLogger() : RecordingLogger(std::make_shared<Shared>(), ControlCoreLogLevel::info) {}
  // A logger that reports this name; loggers derived from it share its lines.
  explicit RecordingLogger(std::string name) : RecordingLogger() { shared_->name = std::move(name); }

  Logger log(const std::string& message) override {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.push_back({level_, message});
    return shared_from_this();
  }
  Logger withLevel(ControlCoreLogLevel level) override {
    return std::shared_ptr<RecordingLogger>(new RecordingLogger(shared_, level));
  }
  // Records the name asked for and keeps logging into the same lines.
  Logger withName(const std::string& name) override {
    std::lock_guard lock(shared_->mutex);
    shared_->namesAskedFor.push_back(name);
    return shared_from_this();
  }
  Logger withDateFormatEnabled(bool) override { return shared_from_this(); }
  std::optional<std::string> name() const override { return shared_->name; }
  ControlCoreLogLevel level() const override { return level_; }
  std::string description() const override { return "RecordingLogger"; }

  // Every line logged through this logger or one derived from it, in order.
  std::vector<Line> lines() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->lines;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> messages;
    for (const auto& line : lines()) messages.push_back(line.message);
    return messages;
  }
  // Every name withName was given, in order.
  std::vector<std::string> namesAskedFor() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->namesAskedFor;
  }
  void clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<Line> lines;
    std::optional<std::string> name;
    std::vector<std::string> namesAskedFor;
  };
  RecordingLogger(std::shared_ptr<Shared> shared, ControlCoreLogLevel level)
      : shared_(std::move(shared)), level_(level) {}

  std::shared_ptr<Shared> shared_;
  ControlCoreLogLevel level_;
};

}  // namespace vn::testing
