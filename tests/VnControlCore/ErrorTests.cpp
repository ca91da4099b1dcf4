/*
 * Checks the two sources of a platform error's text: a sentence built from the domain and code, or
 * the localized description in the user info, which wins.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Utility/Error.h"
#include "vnp/fnd/Error.h"

namespace {

TEST(ErrorTests, PlatformErrorDefaultTextNamesDomainAndCode) {
  vnp::fnd::Error error("com.example.Domain", 7);
  EXPECT_EQ(error.localizedDescription(), "The operation couldn\u2019t be completed. (com.example.Domain error 7.)");
}

TEST(ErrorTests, PlatformErrorPrefersLocalizedDescription) {
  vnp::fnd::Error error("d", 1, {{vnp::fnd::kLocalizedDescriptionKey, "Broken."}});
  EXPECT_STREQ(error.what(), "Broken.");
}

}  // namespace
