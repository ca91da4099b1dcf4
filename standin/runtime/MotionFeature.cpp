/*
 * Answers the capabilities query with the flags given at construction, and leaves other actions to
 * the base class.
 */
#include "standin/runtime/MotionFeature.h"

namespace vnsim::runtime {

ActionResult MotionFeature::perform(const CoreDeviceAction& request) {
  if (request.action != kQueryCapabilitiesAction) return CoreDeviceFeature::perform(request);
  if (!vnp::xpc::as<vnp::xpc::Dictionary>(request.input)) {
    return ProviderError{
        kProviderErrorDomain, kProviderInvalidInput,
        std::string("the input of ") + request.action + " is a " + request.input->typeName() + ", not a dictionary"};
  }
  auto output = vnp::xpc::Dictionary::create();
  for (const auto& [name, value] : capabilities_) {
    // A capability whose value is not a boolean is left out of the answer; it does not make the
    // query fail.
    if (const auto* flag = value.get<bool>()) output->set(name, vnp::xpc::Bool::create(*flag));
  }
  return output;
}

}  // namespace vnsim::runtime
