// The sim-to-host entry points, found by symbol name at run time. They stay in a library of their
// own so that a program that does not link it sees them missing.
#include "vnp/xpc/Sim2Host.h"

#include "vnp/mach/Port.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Handle.h"

extern "C" {

void* xpc_endpoint_create_mach_port_4sim(std::uint32_t port, std::uint64_t, std::uint64_t) {
  auto address = vnp::mach::addressForName(port);
  if (!address) return nullptr;
  return vnp::xpc::retainedHandle(vnp::xpc::Endpoint::create(*address));
}

void* xpc_connection_create_from_endpoint(void* endpoint) {
  auto target = vnp::xpc::as<vnp::xpc::Endpoint>(vnp::xpc::objectOfHandle(endpoint));
  if (!target) return nullptr;
  return vnp::xpc::retainedHandle(vnp::xpc::Connection::createFromEndpoint(*target));
}

void xpc_connection_enable_sim2host_4sim(void* connection) {
  if (auto c = vnp::xpc::as<vnp::xpc::Connection>(vnp::xpc::objectOfHandle(connection))) c->enableSim2Host();
}
}

// The declarations must match what callers look up.
static_assert(std::is_same_v<decltype(&xpc_endpoint_create_mach_port_4sim), vnp::xpc::sim2host::CreateEndpoint>);
static_assert(std::is_same_v<decltype(&xpc_connection_create_from_endpoint), vnp::xpc::sim2host::CreateConnection>);
static_assert(std::is_same_v<decltype(&xpc_connection_enable_sim2host_4sim), vnp::xpc::sim2host::EnableSim2Host>);
