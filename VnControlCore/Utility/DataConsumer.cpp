/*
 * Defines the base destructor that runs whenever a consumer is destroyed.
 */
#include "VnControlCore/Utility/DataConsumer.h"

namespace vn {

DataConsumer::~DataConsumer() = default;

}  // namespace vn
