#include <gtest/gtest.h>

#include "standin/runtime/GuestStores.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vnsim::runtime::GuestStores;

// The stores are files in the device's data directory; one rewritten with entries of the wrong
// kind made the next action throw, ending the runtime. What does not fit is left out.
TEST(GuestStores, EntriesOfAnotherKindInAStoreFileAreLeftOut) {
  vn::testing::ScratchDirectory data("stores");
  data.write(".vnsim/guest/notifications.json", R"({"bad":5,"good":{"allowsNotifications":true}})");
  data.write(".vnsim/guest/delivered.json", R"({"bad":{"x":1},"good":[{"title":"kept"}]})");
  data.write(".vnsim/guest/privacy.json", R"({"contacts":"all","photos":{"good":true}})");
  data.write(".vnsim/guest/health.json", R"([1,2,3])");
  GuestStores stores(data.path(), [](std::string, std::vector<std::string>, std::string) {});

  EXPECT_EQ(stores.notifications("list", "bad").answer, nlohmann::json({{"found", false}}));
  EXPECT_EQ(stores.notifications("list", "good").answer,
            nlohmann::json({{"allowsNotifications", true}, {"found", true}}));
  EXPECT_EQ(stores.push("bad", R"({"aps":{"alert":"hello"}})"), std::nullopt);
  const auto delivered = stores.notifications("delivered", "bad").answer["notifications"];
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["body"], "hello");
  EXPECT_EQ(stores.notifications("delivered", "good").answer["notifications"][0]["title"], "kept");
  EXPECT_FALSE(stores.privacy("approve", "bad", {"contacts"}).refusal);
  EXPECT_FALSE(stores.health("approve", "bad", {}).refusal);
}

}  // namespace
