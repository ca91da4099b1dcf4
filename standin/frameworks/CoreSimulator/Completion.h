// Handing results to completion handlers: once each, on the queue the caller gave.
#pragma once

#include <memory>

#include "vnp/cs/SimDeviceSet.h"

namespace vnsim::coresimulator {

inline void complete(const vnp::dispatch::Queue& queue, vnp::cs::Completion completion, vnp::fnd::ErrorRef error) {
  if (!completion) return;
  queue.async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

inline void complete(const vnp::dispatch::Queue& queue, vnp::cs::DeviceCompletion completion, vnp::fnd::ErrorRef error,
                     std::shared_ptr<vnp::cs::SimDevice> device) {
  if (!completion) return;
  queue.async([completion = std::move(completion), error = std::move(error), device = std::move(device)] {
    completion(error, device);
  });
}

}  // namespace vnsim::coresimulator
