/*
 * Opens a connection in a chain where each step needs the one before: entry points by name, then
 * the service's port, an endpoint from the port, and a connection from the endpoint. A step that
 * yields nothing throws its own error case, and the small owner types release what was acquired so
 * far on return and on throw alike.
 */
#include "VnSimulatorControl/XPC/SimulatorXPCConnection.h"

#include <dlfcn.h>

#include "VnSimulatorControl/XPC/SimulatorXPCConnectionError.h"
#include "vnp/xpc/Handle.h"
#include "vnp/xpc/Sim2Host.h"

namespace vn {

namespace sim2host = vnp::xpc::sim2host;

namespace {

// The program's own symbol namespace, closed on every way out.
class GlobalSymbols {
 public:
  // A null path asks dlopen for the running program itself, so symbols of the libraries already
  // loaded with it can be found.
  GlobalSymbols() : handle_(::dlopen(nullptr, RTLD_NOW)) {}
  ~GlobalSymbols() {
    if (handle_) ::dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  GlobalSymbols(const GlobalSymbols&) = delete;
  GlobalSymbols& operator=(const GlobalSymbols&) = delete;

  bool isOpen() const { return handle_ != nullptr; }
  template <class F>
  F find(const char* name) const {
    // dlsym returns an untyped pointer, so F must match the real signature; the cast checks
    // nothing. A missing symbol gives null.
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// An object handed out by an entry point, released with the handle.
struct HeldHandle {
  void* handle = nullptr;
  ~HeldHandle() { vnp::xpc::releaseHandle(handle); }
};

}  // namespace

std::shared_ptr<vnp::xpc::Connection> SimulatorXPCConnection::connect(const std::string& service,
                                                                      const Lookup& lookup) {
  GlobalSymbols symbols;
  if (!symbols.isOpen()) throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::SymbolsUnavailable{});
  auto createEndpoint = symbols.find<sim2host::CreateEndpoint>(sim2host::kCreateEndpointSymbol);
  auto createConnection = symbols.find<sim2host::CreateConnection>(sim2host::kCreateConnectionSymbol);
  auto enableSim2Host = symbols.find<sim2host::EnableSim2Host>(sim2host::kEnableSim2HostSymbol);
  // Checked before the lookup, so without all three entry points the simulator is not asked for a
  // port.
  if (!createEndpoint || !createConnection || !enableSim2Host)
    throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::SymbolsUnavailable{});

  auto found = lookup(service);
  if (found.port == 0)
    throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::LookupFailed{service, found.error});

  HeldHandle endpoint{createEndpoint(found.port, 0, 0)};
  if (!vnp::xpc::objectOfHandle(endpoint.handle))
    throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::ConnectionFailed{});
  HeldHandle connection{createConnection(endpoint.handle)};
  auto object = vnp::xpc::as<vnp::xpc::Connection>(vnp::xpc::objectOfHandle(connection.handle));
  if (!object) throw SimulatorXPCConnectionError(SimulatorXPCConnectionError::ConnectionFailed{});
  // Done on the raw handle, before the caller gets the connection and can resume it.
  enableSim2Host(connection.handle);
  return object;
}

}  // namespace vn
