// Mach port names: 32-bit names a process holds for the services it looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vnp::mach {

using port_t = std::uint32_t;
using kern_return_t = int;

inline constexpr port_t kPortNull = 0;
inline constexpr kern_return_t kKernSuccess = 0;
inline constexpr kern_return_t kSendInvalidData = 0x10000002;
inline constexpr kern_return_t kSendInvalidDest = 0x10000003;
inline constexpr kern_return_t kSendTimedOut = 0x10000004;

// The name of a service address in this process's table: a new name (from 0x1003 up) for an
// address not seen before, the same name for the same address.
port_t nameForAddress(const std::string& address);

// The service address behind a name, or none for a name this process does not hold.
std::optional<std::string> addressForName(port_t name);

// The platform's text for a kernel or IPC result code.
const char* errorString(kern_return_t result);

}  // namespace vnp::mach
