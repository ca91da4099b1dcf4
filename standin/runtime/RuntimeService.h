// Something a booted device offers while it runs (its control service, displays, input ...).
// The runtime starts its services before it reports the device booted and stops them, in the
// opposite order, as the device shuts down.
#pragma once

#include <string>

namespace vnsim::runtime {

class RuntimeService {
 public:
  virtual ~RuntimeService() = default;

  // A short name for the runtime's log.
  virtual std::string name() const = 0;
  // Starts serving; false and a reason when the device cannot boot without it.
  virtual bool start(std::string* error) = 0;
  // Stops serving; runs on the event loop, so it must not wait long.
  virtual void stop() = 0;
};

}  // namespace vnsim::runtime
