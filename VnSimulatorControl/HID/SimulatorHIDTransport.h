// The input mechanism a HID connection chose once, when it was made: DTUHID, Indigo, or both on
// Apple TV (DTUHID for ordinary events, Indigo beside it for the trackpad).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "VnSimulatorControl/HID/SimulatorDigitizerHIDTransport.h"
#include "VnSimulatorControl/HID/SimulatorHIDEvent.h"
#include "VnSimulatorControl/HID/SimulatorIndigoHIDTransport.h"

namespace vn {

class Simulator;

enum class SimulatorHIDTransportType { indigo, dtuhid };
std::string_view name(SimulatorHIDTransportType type);

class SimulatorHIDTransport {
 public:
  enum class Kind { indigo, dtuhid, mixed };

  // By the installed CoreSimulator version unless a mechanism is requested; no fall-back from
  // one mechanism to the other. Without a request it logs "Negotiated the <type> HID transport"
  // to the default logger.
  static Task<SimulatorHIDTransport> negotiate(std::shared_ptr<Simulator> simulator,
                                               std::optional<SimulatorHIDTransportType> requested);

  static SimulatorHIDTransport indigo(std::shared_ptr<SimulatorIndigoHIDTransport> indigo);
  static SimulatorHIDTransport dtuhid(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid);
  static SimulatorHIDTransport mixed(std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid,
                                     std::shared_ptr<SimulatorIndigoHIDTransport> indigo);

  Kind kind() const { return kind_; }
  // Where touches, two-finger touches, buttons, keys and remote buttons go.
  SimulatorHIDPrimitives& primitives() const;
  // The DTUHID side (dtuhid, mixed), else null.
  const std::shared_ptr<SimulatorDigitizerHIDTransport>& digitizer() const { return dtuhid_; }
  // The Indigo side (indigo, mixed), else null.
  const std::shared_ptr<SimulatorIndigoHIDTransport>& indigoTransport() const { return indigo_; }

  // One event: a delay sleeps, a composite delivers its members in order, every other case goes to
  // its primitive (the trackpad to Indigo, refused on DTUHID alone).
  Task<void> deliver(SimulatorHIDEvent event, std::optional<RoutedDisplay<DigitizerRoute>> display) const;
  // Flushes the DTUHID side; Indigo settles through acknowledged() instead.
  Task<void> flush() const;
  // Returns at once without Indigo; else waits for the Indigo client's acknowledgements.
  Task<void> acknowledged() const;

 private:
  SimulatorHIDTransport(Kind kind, std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid,
                        std::shared_ptr<SimulatorIndigoHIDTransport> indigo)
      : kind_(kind), dtuhid_(std::move(dtuhid)), indigo_(std::move(indigo)) {}

  Task<void> sendTrackpad(SimulatorTrackpadPoint point, SimulatorTrackpadPhase phase) const;

  Kind kind_;
  std::shared_ptr<SimulatorDigitizerHIDTransport> dtuhid_;
  std::shared_ptr<SimulatorIndigoHIDTransport> indigo_;
};

}  // namespace vn
