/*
 * Supplies the notifier's destructor, which leaves cleanup to the members.
 */
#include "vnp/cs/SimDeviceNotifier.h"

namespace vnp::cs {

SimDeviceNotifier::~SimDeviceNotifier() = default;

}  // namespace vnp::cs
