// The three sim-to-host entry points, as programs look them up by name at run time. They live in
// libvnsim2host.so, which every program of the project links; objects cross as handles (Handle.h),
// and each result is a new handle for the caller to release.
#pragma once

#include <cstdint>

namespace vnp::xpc::sim2host {

inline constexpr const char* kCreateEndpointSymbol = "xpc_endpoint_create_mach_port_4sim";
inline constexpr const char* kCreateConnectionSymbol = "xpc_connection_create_from_endpoint";
inline constexpr const char* kEnableSim2HostSymbol = "xpc_connection_enable_sim2host_4sim";

// (port name, 0, 0) -> endpoint handle, or null for a name the process does not hold.
using CreateEndpoint = void* (*)(std::uint32_t port, std::uint64_t, std::uint64_t);
// endpoint handle -> a suspended connection handle, or null.
using CreateConnection = void* (*)(void* endpoint);
// Marks the connection as simulator-to-host.
using EnableSim2Host = void (*)(void* connection);

}  // namespace vnp::xpc::sim2host
