/*
 * Checks how an installed application's type is derived from the reported type and the signer, and
 * which fields its equality, hash and description use. All inputs are plain values, so neither a
 * device nor a file is needed.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Applications/InstalledApplication.h"

namespace {

using namespace vn;
using Type = ApplicationInstallType;

TEST(InstalledApplicationTests, TheInstallTypeComesFromTheTypeInAnyCaseAndTheSignerExactly) {
  struct Row {
    std::optional<std::string> type;
    std::optional<std::string> signer;
    Type expected;
  };
  // The signer refines the type "user" and nothing else: "System" stays system even with a
  // distribution signer. "iPhone Distribution" counts anywhere in the signer and wins over "Apple
  // Development", as the row containing both shows. The signer's case matters, so "iphone
  // developer" leaves plain user. A missing, empty or unlisted type is unknown.
  const std::vector<Row> rows = {
      {std::nullopt, "iPhone Distribution: X", Type::unknown},
      {"User", "iPhone Distribution: Example Corp", Type::userEnterprise},
      {"uSeR", "iPhone Distribution: Example Corp", Type::userEnterprise},
      {"System", "iPhone Distribution: Example Corp", Type::system},
      {"user", "Apple Development: a (1) iPhone Distribution", Type::userEnterprise},
      {"user", "iPhone Developer: someone", Type::userDevelopment},
      {"user", "Apple Development: someone", Type::userDevelopment},
      {"user", "iphone developer: someone", Type::user},
      {"user", std::nullopt, Type::user},
      {"MAC", std::nullopt, Type::mac},
      {"Sideloaded", std::nullopt, Type::unknown},
      {"", std::nullopt, Type::unknown},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(InstalledApplication::installType(row.type, row.signer), row.expected)
        << row.type.value_or("(none)") << " / " << row.signer.value_or("(none)");
  }
  EXPECT_EQ(InstalledApplication::string(Type::userEnterprise), "user_enterprise");
  EXPECT_EQ(InstalledApplication::string(Type::userDevelopment), "user_development");
}

TEST(InstalledApplicationTests, TheContainerTakesPartInEqualityButNotInTheHash) {
  BundleDescriptor bundle("App", "com.example.app", "/apps/App.app", std::nullopt);
  // This constructor derives the type from "User" and no signer, the next one is given it
  // directly. Both arrive at user, so the container is all that differs.
  InstalledApplication bare(bundle, "User", std::nullopt, std::nullopt);
  InstalledApplication contained(bundle, Type::user, "/data/App");
  EXPECT_EQ(bare.description(), "Bundle Name: App | ID: com.example.app | Install Type user | Container nil");
  EXPECT_EQ(contained.description(),
            "Bundle Name: App | ID: com.example.app | Install Type user | Container /data/App");
  EXPECT_NE(bare, contained);
  // Unequal values may share a hash, so leaving the container out costs at most a collision and
  // breaks no lookup.
  EXPECT_EQ(std::hash<InstalledApplication>{}(bare), std::hash<InstalledApplication>{}(contained));
  EXPECT_EQ(contained, InstalledApplication(bundle, Type::user, "/data/App"));
  EXPECT_NE(contained, InstalledApplication(bundle, Type::system, "/data/App"));
}

}  // namespace
