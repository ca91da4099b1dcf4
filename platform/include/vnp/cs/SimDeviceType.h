// A kind of device a runtime can simulate (an iPhone model, an Apple TV ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vnp/objc/Object.h"

namespace vnp::cs {

// A size in pixels.
struct ScreenSize {
  double width = 0;
  double height = 0;
  bool operator==(const ScreenSize&) const = default;
};

class SimDeviceType : public objc::Object {
 public:
  ~SimDeviceType() override;

  virtual std::optional<std::string> identifier() const = 0;
  virtual std::optional<std::string> name() const = 0;
  // 1 iPhone, 2 iPad, 3 Apple TV, 4 Apple Watch, 5 Mac.
  virtual std::int64_t productFamilyID() const = 0;
  // The main screen in native (portrait) pixels.
  virtual ScreenSize mainScreenSize() const = 0;
  virtual float mainScreenScale() const = 0;
};

}  // namespace vnp::cs
