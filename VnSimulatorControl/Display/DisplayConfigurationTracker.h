// Turns a simulator's display reports, read or pushed and answered in any order, into numbered
// configurations that never go back to an older read. Reads are numbered before they are sent;
// a read overtaken by a newer accepted one gets the newer answer. The generation grows exactly
// when the displays that interactions can be bound to change. Accepted configurations go to the
// follower, under the tracker's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "VnSimulatorControl/Display/DisplayConfigurationFollower.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorControl/Display/SimulatorDisplayResolution.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class DisplayConfigurationTracker {
 public:
  struct Observation {
    // The configuration, or the error of a failed report.
    std::variant<SimulatorDisplayConfiguration, SimulatorCoreDeviceError> configuration;
    SimulatorDisplayResolution resolution;
  };

  DisplayConfigurationTracker();

  // The number of a read about to be made.
  std::uint64_t nextReadNumber();
  Observation observation(const DisplayRead& read);
  // The configuration of observation(); throws the error of a failed report.
  SimulatorDisplayConfiguration observe(const DisplayRead& read);
  // The configuration of the last settled report accepted, never one built from a transition.
  std::optional<SimulatorDisplayConfiguration> latest() const;
  // The resolution of the newest report accepted, settled or not.
  std::optional<SimulatorDisplayResolution> newestResolution() const;
  const std::shared_ptr<DisplayConfigurationFollower>& follower() const { return follower_; }

 private:
  struct Current {
    SimulatorDisplayConfiguration configuration;
    std::vector<SimulatorInteractionDisplay> basis;
  };
  struct Newest {
    std::uint64_t sequence = 0;
    SimulatorDisplayConfiguration configuration;
    SimulatorDisplayResolution resolution;
  };

  // A settled report replaces `current_`.
  SimulatorDisplayConfiguration configuration(const SimulatorDisplayReport& report,
                                              const SimulatorDisplayResolution& resolution) VN_REQUIRES(lock_);

  mutable vnbase::Mutex lock_;
  std::optional<Current> current_ VN_GUARDED_BY(lock_);
  std::optional<Newest> newest_ VN_GUARDED_BY(lock_);
  std::uint64_t sequence_ VN_GUARDED_BY(lock_) = 0;
  const std::shared_ptr<DisplayConfigurationFollower> follower_;
};

}  // namespace vn
