// The simulator's display report over CoreDevice: the reply's shape, its strict decoding and its
// interpretation into a SimulatorDisplayReport. Problems of the reply never escape as errors: they
// come back as failed reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorControl/Display/SimulatorDisplayReport.h"
#include "VnSimulatorControl/XPC/XPCDecoder.h"
#include "VnSimulatorControl/XPC/XPCValue.h"

namespace vn {

struct SimulatorDisplayProtocol {
  static constexpr const char* kFeature = "com.apple.coredevice.feature.getdisplayinfo";
  static constexpr const char* kAction = "com.apple.coredevice.action.displayinfo";
  static constexpr std::size_t kMaximumDisplays = 32;
  static constexpr std::size_t kMaximumTextBytes = 1024;

  struct Report {
    struct Record {
      std::optional<std::string> uniqueId;
      std::string name;
      std::optional<bool> active;
      std::optional<std::string> backlightState;
      bool primary = false;
      // [[x, y], [width, height]], unrotated, in pixels.
      std::vector<std::vector<double>> bounds;
      std::int64_t pointScale = 0;
      SimulatorDisplayRotation currentOrientation = SimulatorDisplayRotation::upright;
      // Exactly one entry; the key "integrated" marks the device's own screen.
      std::map<std::string, XPCValue> type;

      template <class C, class S>
      static void codingFields(C& c, S& self) {
        c.field("uniqueId", self.uniqueId);
        c.field("name", self.name);
        c.field("active", self.active);
        c.field("backlightState", self.backlightState);
        c.field("primary", self.primary);
        c.field("bounds", self.bounds);
        c.field("pointScale", self.pointScale);
        c.field("currentOrientation", self.currentOrientation);
        c.field("type", self.type);
      }
    };

    bool current = false;
    std::vector<Record> displays;

    template <class C, class S>
    static void codingFields(C& c, S& self) {
      c.field("current", self.current);
      c.field("displays", self.displays);
    }
  };

  // Decodes one reply (the CoreDevice reply envelope around a Report) and interprets it; never
  // throws.
  static SimulatorDisplayReport report(const vnp::xpc::ObjectRef& reply);
  // A decoded report checked for being current and for its number of displays, then interpreted;
  // never throws. Shared with the pushed reports.
  static SimulatorDisplayReport checked(const Report& report);
  // Interprets a current report of at most 32 records; throws SimulatorCoreDeviceError::malformed.
  static SimulatorDisplayReport interpreted(const Report& report);
};

}  // namespace vn
