// The resolution beneath a directory done one component at a time with O_NOFOLLOW, for kernels
// without openat2(2): links are read and resolved as the kernel would, never followed by it.
#pragma once

#include <sys/types.h>

#include <string>

#include "vnp/posix/Descriptor.h"

namespace vnp::posix {

// openBeneath's contract, without openat2.
Descriptor openBeneathByWalk(int directory, const std::string& path, int flags, mode_t mode = 0);

}  // namespace vnp::posix
