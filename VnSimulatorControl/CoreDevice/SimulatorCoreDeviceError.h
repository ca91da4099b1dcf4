// The one error of every CoreDevice road, and its conversions from connection and decoding
// failures.
#pragma once

#include <string>

#include "VnControlCore/Utility/Error.h"
#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "VnSimulatorControl/XPC/XPCCodingError.h"

namespace vn {

class SimulatorCoreDeviceError : public Error {
 public:
  enum class Case { unsupported, unavailable, malformed, timedOut };

  static SimulatorCoreDeviceError unsupported(std::string text);
  static SimulatorCoreDeviceError unavailable(std::string text);
  static SimulatorCoreDeviceError malformed(std::string text);
  static SimulatorCoreDeviceError timedOut();
  // malformed, naming where the decode failed: "<key>.<key>: <description>".
  static SimulatorCoreDeviceError decoding(const XPCDecodingError& error);
  static SimulatorCoreDeviceError connection(const SimulatorXPCConnectionError& error);
  ~SimulatorCoreDeviceError() override;

  Case errorCase() const { return case_; }
  // The case's text (empty for timedOut).
  const std::string& text() const { return text_; }
  bool operator==(const SimulatorCoreDeviceError& other) const {
    return case_ == other.case_ && text_ == other.text_;
  }

 private:
  SimulatorCoreDeviceError(Case errorCase, std::string text);
  Case case_;
  std::string text_;
};

}  // namespace vn
