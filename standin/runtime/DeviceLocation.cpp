/*
 * Turns a location request on the control connection into a stored coordinate and one log line.
 * The answer method picks out its own command, checks the argument types and passes the numbers to
 * set, which checks the ranges, stores the pair under the mutex and then logs it. The dump section
 * reads the pair under the same mutex, so it cannot mix the latitude of one change with the
 * longitude of another.
 */
#include "standin/runtime/DeviceLocation.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "standin/common/ControlProtocol.h"
#include "standin/common/StandinError.h"
#include "standin/runtime/TestControlService.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cs/SimError.h"

namespace vnsim::runtime {

void appendLogLine(const std::string& logStore, const std::string& line) {
  // A failure here is dropped on purpose: the stream below then fails to open and the line is lost
  // without an exception, so logging cannot make a device call fail.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(logStore).parent_path(), ignored);
  std::ofstream(logStore, std::ios::app) << line << '\n';
}

std::optional<std::string> DeviceLocation::set(double latitude, double longitude) {
  // The finite check is needed because NaN > 90 is false and would pass the range test. Exactly 90
  // and -90 are taken, 90.5 is refused.
  if (!std::isfinite(latitude) || std::fabs(latitude) > 90) {
    return "The latitude " + nlohmann::json(latitude).dump() + " is not within -90 and 90 degrees";
  }
  if (!std::isfinite(longitude) || std::fabs(longitude) > 180) {
    return "The longitude " + nlohmann::json(longitude).dump() + " is not within -180 and 180 degrees";
  }
  {
    vnbase::MutexLock guard(mutex_);
    coordinate_ = {latitude, longitude};
  }
  appendLogLine(logStore_, "locationd: location set to latitude " + nlohmann::json(latitude).dump() + ", longitude " +
                               nlohmann::json(longitude).dump());
  return std::nullopt;
}

bool DeviceLocation::answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection) {
  // Returns before anything is sent, so the caller can still offer the message to another handler.
  if (message->getString(control::kCommandKey).value_or("") != control::kSetLocationCommand) return false;
  const auto latitude = message->getDouble(control::kLatitudeKey);
  const auto longitude = message->getDouble(control::kLongitudeKey);
  std::optional<std::string> refusal;
  if (!latitude || !longitude) {
    refusal = "A location call needs a double \"latitude\" and a double \"longitude\"";
  } else {
    refusal = set(*latitude, *longitude);
  }
  if (refusal) {
    connection.send(control::makeErrorReply(message, vnp::cs::kSimErrorDomain, kSimErrorGeneric, *refusal));
  } else {
    connection.send(vnp::xpc::Dictionary::createReply(message));
  }
  return true;
}

void DeviceLocation::registerCommands(TestControlService& testControl) {
  // The section captures this and runs later, so this object must outlive the service's use of it.
  testControl.addDumpSection([this] {
    vnbase::MutexLock guard(mutex_);
    nlohmann::json location = nullptr;
    if (coordinate_) location = {{"latitude", coordinate_->first}, {"longitude", coordinate_->second}};
    return nlohmann::json{{"location", location}};
  });
}

}  // namespace vnsim::runtime
