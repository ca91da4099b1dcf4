#include "VnSimulatorControl/HID/SimulatorHIDTransport.h"

#include "VnControlCore/Logging/ControlCoreGlobalConfiguration.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDTransportSelection.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

namespace {

// Indigo beside DTUHID, for the Apple TV trackpad; a failure leaves DTUHID alone.
Task<std::shared_ptr<SimulatorIndigoHIDTransport>> indigoAlongsideDTUHID(std::shared_ptr<Simulator> simulator) {
  if (simulator->productFamily() != ProductFamily::appleTV) co_return nullptr;
  std::shared_ptr<SimulatorIndigoHIDTransport> indigo;
  try {
    indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
  } catch (...) {
    if (isCancellation(std::current_exception())) throw;
  }
  co_return indigo;
}

Task<SimulatorHIDTransport> dtuhidFor(std::shared_ptr<Simulator> simulator) {
  auto digitizer = co_await SimulatorDigitizerHIDTransport::connect(simulator);
  auto indigo = co_await indigoAlongsideDTUHID(simulator);
  co_return indigo ? SimulatorHIDTransport::mixed(digitizer, indigo) : SimulatorHIDTransport::dtuhid(digitizer);
}

void logNegotiated(SimulatorHIDTransportType type) {
  ControlCoreGlobalConfiguration::defaultLogger()->log("Negotiated the " + std::string(name(type)) + " HID transport");
}

}  // namespace

std::string_view name(SimulatorHIDTransportType type) {
  return type == SimulatorHIDTransportType::indigo ? "indigo" : "dtuhid";
}

SimulatorHIDTransport SimulatorHIDTransport::indigo(std::shared_ptr<SimulatorIndigoHIDTransport> indigo) {
  return {Kind::indigo, nullptr, std::move(indigo)};
}
SimulatorHIDTransport SimulatorHIDTransport::dtuhid(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid) {
  return {Kind::dtuhid, std::move(dtuhid), nullptr};
}
SimulatorHIDTransport SimulatorHIDTransport::mixed(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid,
                                                   std::shared_ptr<SimulatorIndigoHIDTransport> indigo) {
  return {Kind::mixed, std::move(dtuhid), std::move(indigo)};
}

Task<SimulatorHIDTransport> SimulatorHIDTransport::negotiate(std::shared_ptr<Simulator> simulator,
                                                             std::optional<SimulatorHIDTransportType> requested) {
  const bool thresholdMet = DTUHIDThreshold::isMetByLoadedCoreSimulator();
  if (requested == SimulatorHIDTransportType::indigo) {
    auto indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
    co_return SimulatorHIDTransport::indigo(indigo);
  }
  if (requested == SimulatorHIDTransportType::dtuhid) co_return co_await dtuhidFor(simulator);
  if (thresholdMet) {
    auto transport = co_await dtuhidFor(simulator);
    logNegotiated(SimulatorHIDTransportType::dtuhid);
    co_return transport;
  }
  auto indigo = co_await SimulatorIndigoHIDTransport::create(simulator);
  logNegotiated(SimulatorHIDTransportType::indigo);
  co_return SimulatorHIDTransport::indigo(indigo);
}

SimulatorHIDPrimitives& SimulatorHIDTransport::primitives() const {
  if (dtuhid_) return *dtuhid_;
  return *indigo_;
}

Task<void> SimulatorHIDTransport::acknowledged() const {
  if (!indigo_) return []() -> Task<void> { co_return; }();
  return indigo_->acknowledged();
}

Task<void> SimulatorHIDTransport::sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const {
  if (!indigo_) {
    throw SimulatorHIDError::notImplementedOnDTUHIDTransport(
        "trackpad pan \u2014 the tvOS Siri Remote trackpad is not exposed by dtuhidd");
  }
  return indigo_->sendTrackpad(point, phase);
}

}  // namespace vn
