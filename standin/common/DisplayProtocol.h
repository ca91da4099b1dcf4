// The messages of a booted device's display service, between the simulator framework's IO
// proxies and the runtime. Requests name a "command"; replies carry the result or an "error"
// dictionary as the control service's do.
//
//   ports                 -> "ports": [{"kind": "display", "display": <identity>, "class": <uint64>}
//                                       | {"kind": "adapter"} | {"kind": "other"}]
//   screens               -> "screens": [<identity>, ...]
//   surface <display>     -> "surface": the display's current iosurface object, when it has one
//   subscribe <display>   -> an empty reply; the connection then receives, in order,
//                              {"kind": "surface", "surface": <iosurface>} for the current surface
//                              at once and for every new one, and
//                              {"kind": "frame", "seed": <uint64>, "damage": [[x, y, w, h], ...]}
//                              after rendered frames (at most one unsent at a time).
#pragma once

namespace vnsim::display {

inline constexpr const char* kDisplayService = "display";

inline constexpr const char* kPortsCommand = "ports";
inline constexpr const char* kScreensCommand = "screens";
inline constexpr const char* kSurfaceCommand = "surface";
inline constexpr const char* kSubscribeCommand = "subscribe";

inline constexpr const char* kDisplayKey = "display";
inline constexpr const char* kPortsKey = "ports";
inline constexpr const char* kKindKey = "kind";
inline constexpr const char* kClassKey = "class";
inline constexpr const char* kScreensKey = "screens";
inline constexpr const char* kSurfaceKey = "surface";
inline constexpr const char* kSeedKey = "seed";
inline constexpr const char* kDamageKey = "damage";

inline constexpr const char* kDisplayPort = "display";
inline constexpr const char* kAdapterPort = "adapter";
inline constexpr const char* kOtherPort = "other";
inline constexpr const char* kSurfaceMessage = "surface";
inline constexpr const char* kFrameMessage = "frame";

}  // namespace vnsim::display
