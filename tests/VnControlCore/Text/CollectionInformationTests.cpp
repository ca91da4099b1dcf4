/*
 * Checks the one-line text that CollectionInformation makes of lists, sets and text-keyed maps,
 * including empty ones.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "VnControlCore/Text/CollectionInformation.h"

namespace {

using vn::CollectionInformation;

// Offers only description(), so its elements can be rendered in no other way.
struct Named {
  std::string name;
  std::string description() const { return "Name: " + name; }
};

TEST(CollectionInformationTests, Lists) {
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<std::string>{"arm64", "x86_64"}), "[arm64, x86_64]");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<int>{7}), "[7]");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<int>{}), "[]");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<double>{30, 0.5}), "[30.0, 0.5]");
  // The set sorts "]" before "b, c", and elements are written without quotes or escapes. The
  // result can therefore not be split back into its elements.
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::set<std::string>{"b, c", "]"}), "[], b, c]");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::vector<Named>{{"a"}, {"b"}}), "[Name: a, Name: b]");
}

TEST(CollectionInformationTests, TextKeyedMaps) {
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::map<std::string, std::string>{{"PATH", "/usr/bin"}}),
            "{PATH => /usr/bin}");
  // std::map iterates in key order, which keeps this text stable whatever the order of insertion.
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::map<std::string, int>{{"a", 1}, {"b", 2}}),
            "{a => 1, b => 2}");
  EXPECT_EQ(CollectionInformation::oneLineDescription(std::map<std::string, bool>{}), "{}");
}

}  // namespace
