// Between the bundle loader and the class registry: which bundle is being loaded on this thread.
#pragma once

#include <memory>

#include "vnp/fnd/Bundle.h"

namespace vnp::fnd {

// The bundle whose executable this thread is loading right now (its static initialisers run
// inside the load), else null.
std::shared_ptr<Bundle> bundleBeingLoaded();

}  // namespace vnp::fnd
