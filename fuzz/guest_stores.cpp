// Feeds arbitrary bytes, as the runtime's guest store files (which an app inside the device could
// rewrite), to the stores read at boot, then runs every action on them: none may throw.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "standin/runtime/GuestStores.h"
#include "tests/support/ScratchDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Removed when the run ends, as libFuzzer ends a run by exit.
  static const vn::testing::ScratchDirectory scratch = [] {
    vn::testing::ScratchDirectory made("vn-fuzz-stores");
    std::filesystem::create_directories(made / ".vnsim/guest");
    return made;
  }();
  const std::string& root = scratch.path();
  const std::string contents(reinterpret_cast<const char*>(data), size);
  for (const char* store : {"notifications", "delivered", "privacy", "health"}) {
    std::ofstream(root + "/.vnsim/guest/" + store + ".json", std::ios::trunc) << contents;
  }
  vnsim::runtime::GuestStores stores(root, [](std::string, std::vector<std::string>, std::string) {});
  for (const std::string bundle : {"a", "com.example.app"}) {
    for (const char* action : {"list", "delivered", "clearDelivered", "approve", "revoke", "list"}) {
      (void)stores.notifications(action, bundle);
    }
    (void)stores.push(bundle, R"({"aps":{"alert":"hello"}})");
    (void)stores.notifications("delivered", bundle);
    for (const char* action : {"approve", "revoke"}) {
      (void)stores.privacy(action, bundle, vnsim::runtime::GuestStores::privacyServices());
      (void)stores.health(action, bundle, {});
    }
  }
  return 0;
}
