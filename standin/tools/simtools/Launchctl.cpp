// launchctl list|start|stop over the device's launchd endpoint; list prints the table raw.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "standin/common/ControlProtocol.h"
#include "standin/common/ServiceAddress.h"
#include "standin/tools/simtools/SimTools.h"
#include "vnp/xpc/Connection.h"

namespace vnsim::simtools {

namespace {

// The reply, or null when the device's launchd cannot be reached (the device is not booted).
std::shared_ptr<vnp::xpc::Dictionary> ask(const std::string& device,
                                          const std::shared_ptr<vnp::xpc::Dictionary>& request) {
  // The device directory's last component serves as its identifier, so a directory ending in
  // "/ABC" gives "ABC".
  const std::string udid = std::filesystem::path(device).filename().string();
  return vnp::xpc::as<vnp::xpc::Dictionary>(
      control::askOnce(serviceAddress(device, udid, control::kLaunchdService), request, std::chrono::seconds(30)));
}

}  // namespace

// Checks the arguments, sends one request to the device's launchd and turns the reply into output
// and an exit code. Wrong usage is reported before the device is looked up, so it gives the usage
// code anywhere.
int launchctl(const std::vector<std::string>& arguments) {
  const std::string command = arguments.empty() ? "" : arguments[0];
  const bool list = command == control::kListCommand && arguments.size() == 1;
  const bool named = (command == control::kStartCommand || command == control::kStopCommand) && arguments.size() == 2;
  if (!list && !named) {
    std::fputs("usage: launchctl list | start <label> | stop <label>\n", stderr);
    return kUsage;
  }
  const std::string device = deviceDirectory();
  if (device.empty()) {
    std::fputs("launchctl: not run inside a simulator device\n", stderr);
    return kFailure;
  }
  auto request = control::makeRequest(command);
  // Only start and stop carry a label; list sends the bare command.
  if (named) request->set(control::kLabelKey, vnp::xpc::String::create(arguments[1]));
  auto reply = ask(device, request);
  if (!reply) {
    std::fputs("launchctl: Could not connect to launchd: the device is not booted\n", stderr);
    return kFailure;
  }
  if (auto error = vnp::xpc::as<vnp::xpc::Dictionary>(reply->value(control::kErrorKey))) {
    std::fprintf(stderr, "launchctl %s: %s\n", command.c_str(),
                 error->getString(control::kDescriptionKey).value_or("").c_str());
    const auto code = error->getInt64(control::kCodeKey).value_or(kFailure);
    // A process's exit status keeps just 8 bits, so 256 would reach the shell as 0 and look like
    // success. A code of 3 is passed on as 3, while 0, negative codes and those above 255 become
    // the general failure.
    return code > 0 && code < 256 ? static_cast<int>(code) : kFailure;
  }
  if (list) {
    std::printf("PID\tStatus\tLabel\n");
    if (auto services = vnp::xpc::as<vnp::xpc::Array>(reply->value(control::kServicesKey))) {
      for (const auto& element : services->elements()) {
        auto service = vnp::xpc::as<vnp::xpc::Dictionary>(element);
        // An element that is not a dictionary is skipped, and the rest of the table still prints.
        if (!service) continue;
        const auto pid = service->getInt64(control::kPidKey).value_or(0);
        // A service with no pid, or one of 0 or less, shows "-" in that column. A missing status
        // prints as 0 and a missing label as empty text.
        const std::string pidText = pid > 0 ? std::to_string(pid) : "-";
        std::printf("%s\t%lld\t%s\n", pidText.c_str(),
                    static_cast<long long>(service->getInt64(control::kStatusKey).value_or(0)),
                    service->getString(control::kLabelKey).value_or("").c_str());
      }
    }
  }
  return 0;
}

}  // namespace vnsim::simtools
