/*
 * Builds the virtual-machine control event by packing the provider, source, type and value into
 * one dictionary and serialising it to binary as the event's data.
 */
#include "VnSimulatorControl/HID/DTUHIDModels.h"

#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "vnp/iokit/Serialize.h"

namespace vn {

IndigoVendorDefinedEvent IndigoVendorDefinedEvent::virtualMachineControl(const std::string& source,
                                                                         const std::string& type,
                                                                         const vnp::cf::Value& value) {
  const vnp::cf::Dict report{
      {"provider", "com.apple.Virtualization.VirtualMachines"}, {"source", source}, {"type", type}, {"value", value}};
  auto data = vnp::iokit::IOCFSerialize(report, vnp::iokit::kIOCFSerializeToBinary);
  if (!data) throw SimulatorHIDError(SimulatorHIDError::VendorReportUnserializable{source});
  // Filled by position, so swapping usagePage and usage in the struct would still compile but
  // exchange their values.
  return {0xFF61, 0x5B, 0, std::move(*data)};
}

}  // namespace vn
