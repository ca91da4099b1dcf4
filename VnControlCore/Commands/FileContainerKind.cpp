/*
 * Defines the named container kinds, each a constant around its text. Kinds compare by that text
 * alone, so one built from a caller's string equals the constant with the same spelling.
 */
#include "VnControlCore/Commands/FileContainerKind.h"

namespace vn {

const FileContainerKind FileContainerKind::application{"application"};
const FileContainerKind FileContainerKind::auxillary{"auxillary"};
const FileContainerKind FileContainerKind::crashes{"crashes"};
// The text, not the member's name, is what counts: a kind made from "diskImages" differs from this
// one.
const FileContainerKind FileContainerKind::diskImages{"disk_images"};
const FileContainerKind FileContainerKind::group{"group"};
const FileContainerKind FileContainerKind::mdmProfiles{"mdm_profiles"};
const FileContainerKind FileContainerKind::media{"media"};
const FileContainerKind FileContainerKind::provisioningProfiles{"provisioning_profiles"};
const FileContainerKind FileContainerKind::root{"root"};
const FileContainerKind FileContainerKind::springboardIcons{"springboard_icons"};
const FileContainerKind FileContainerKind::symbols{"symbols"};
const FileContainerKind FileContainerKind::wallpaper{"wallpaper"};
const FileContainerKind FileContainerKind::xctest{"xctest"};
const FileContainerKind FileContainerKind::dylib{"dylib"};
const FileContainerKind FileContainerKind::dsym{"dsym"};
const FileContainerKind FileContainerKind::framework{"framework"};

}  // namespace vn
