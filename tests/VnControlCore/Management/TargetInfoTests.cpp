/*
 * Pins down the one-line description and the ordering that TargetInfo derives from its virtual
 * getters. A fake target backs those getters with public fields, so a test changes a field and
 * then calls targetDescription or compare. Two untouched fakes compare equal, which is the
 * baseline for the ordering table.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Management/TargetInfo.h"

namespace {

using namespace vn;

class FakeTarget : public TargetInfo {
 public:
  std::string udidValue = "A1";
  std::string nameValue = "iPhone 15";
  DeviceType type{DeviceModel{"iPhone 15"}, ProductFamily::iPhone};
  OSVersion os = OSVersion::generic("iOS 17.2");
  TargetType kind = TargetType::simulator;
  TargetState stateValue = TargetState::booted;

  std::string uniqueIdentifier() const override { return udidValue; }
  std::string udid() const override { return udidValue; }
  std::string name() const override { return nameValue; }
  DeviceType deviceType() const override { return type; }
  std::vector<Architecture> architectures() const override { return {Architecture::arm64()}; }
  OSVersion osVersion() const override { return os; }
  vnp::cf::Dict extendedInformation() const override { return {}; }
  TargetType targetType() const override { return kind; }
  TargetState state() const override { return stateValue; }
};

TEST(TargetInfoTests, OneLineDescription) {
  FakeTarget target;
  target.stateValue = TargetState::shuttingDown;
  // The trailing space is part of the expected text, and the state appears in its capitalised
  // spelling with a space.
  EXPECT_EQ(target.targetDescription(), "A1 | iPhone 15 | Shutting Down | iPhone 15 | OS 'iOS 17.2' ");
}

TEST(TargetInfoTests, OrderingKeysInTurn) {
  // Each row changes one key on the right-hand target; earlier keys win over later ones.
  struct Row {
    const char* what;
    void (*change)(FakeTarget&);
    std::strong_ordering expected;
  };
  // Rows run from the weakest key to the strongest. From the state row on, most also push a weaker
  // key the opposite way, so the expected result appears only if the stronger key is compared
  // first.
  const Row rows[] = {
      {"identical", [](FakeTarget&) {}, std::strong_ordering::equal},
      {"udid", [](FakeTarget& t) { t.udidValue = "B1"; }, std::strong_ordering::less},
      {"udid is literal", [](FakeTarget& t) { t.udidValue = "A10"; }, std::strong_ordering::less},
      {"state",
       [](FakeTarget& t) {
         t.stateValue = TargetState::unknown;
         t.udidValue = "0";
       },
       std::strong_ordering::less},
      {"model",
       [](FakeTarget& t) {
         // "iPhone 14" sorts before "iPhone 15", so left is greater, although the unknown state
         // alone would make it less.
         t.type.model.rawValue = "iPhone 14";
         t.stateValue = TargetState::unknown;
       },
       std::strong_ordering::greater},
      {"family",
       [](FakeTarget& t) {
         t.type.family = ProductFamily::iPad;
         t.type.model.rawValue = "A";
       },
       std::strong_ordering::less},
      {"os version",
       [](FakeTarget& t) {
         // Compared as numbers, 2 is below 10; compared as text, "17.10" would come before "17.2".
         t.os = OSVersion::generic("iOS 17.10");
         t.type.family = ProductFamily::unknown;
       },
       std::strong_ordering::less},
      {"no os version is 0.0.0", [](FakeTarget& t) { t.os = OSVersion::generic("iOS"); },
       std::strong_ordering::greater},
      {"type",
       [](FakeTarget& t) {
         t.kind = TargetType::none;
         t.os = OSVersion::generic("iOS 99");
       },
       std::strong_ordering::greater},
  };
  // Both targets are rebuilt for each row, so no change carries over into the next.
  for (const Row& row : rows) {
    FakeTarget left;
    FakeTarget right;
    row.change(right);
    EXPECT_EQ(left.compare(right), row.expected) << row.what;
  }
}

}  // namespace
