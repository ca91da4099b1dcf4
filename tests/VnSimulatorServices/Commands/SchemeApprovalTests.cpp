// URL-scheme approvals on real files in a shut-down device's data directory; plistutil reads what
// was written, and lists that cannot be read are left byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyCommands.h"
#include "VnSimulatorServices/Commands/SimulatorPrivacyError.h"
#include "tests/VnSimulatorControl/Fakes/FakeCoreSimulator.h"
#include "tests/support/Command.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/PropertyList.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using vn::testing::thrown;
using vnp::cf::Dict;
using vnp::cf::Value;

// Grants and revokes URL schemes through the privacy commands, which edit a property list below a
// scratch directory that the fake device reports as its data path. Results are checked in two
// ways: readBack() has plistutil parse the file, so the writer is not judged by its own reader
// alone, and listBytes() compares raw content where the file must stay untouched. Each test starts
// with an empty directory, so the list exists only after a grant or writeList().
const std::string kPrefix = SimulatorPrivacyCommands::kSchemeApprovalKeyPrefix;

class SchemeApprovals : public ::testing::Test {
 protected:
  // simulator_ is already built when this body runs, so the tests rely on the path being read from
  // the device at the time of the command. The argument test depends on that as well when it
  // changes the path between rows.
  SchemeApprovals() { device_->dataPath_ = data_.path(); }

  std::string listPath() const { return data_ / "Library/Preferences/com.apple.launchservices.schemeapproval.plist"; }

  void grant(std::set<std::string> bundleIDs, std::string scheme) {
    runTask(privacy(simulator_).grantAccessToDeeplink(std::move(bundleIDs), std::move(scheme)));
  }
  void revoke(std::set<std::string> bundleIDs, std::string scheme) {
    runTask(privacy(simulator_).revokeAccessToDeeplink(std::move(bundleIDs), std::move(scheme)));
  }

  // The list as plistutil reads it back, as our reader takes the XML it prints.
  Dict readBack() const {
    // The input may be XML or binary; asking for XML output gives the reader below one form to
    // deal with.
    const auto xml = vn::testing::runCommand({"/usr/bin/plistutil", "-i", listPath(), "-f", "xml"});
    EXPECT_EQ(xml.status, 0) << xml.errorOutput;
    auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(xml.output);
    EXPECT_TRUE(value && value->get<Dict>()) << xml.output;
    // The expectation above does not stop the test, so a failed read returns an empty Dict here
    // instead of dereferencing a missing value.
    return value && value->get<Dict>() ? *value->get<Dict>() : Dict{};
  }

  void writeList(const std::string& bytes) const {
    // The scratch directory starts without Library/Preferences, and an ofstream does not create
    // folders.
    std::filesystem::create_directories(std::filesystem::path(listPath()).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next read sees all the bytes.
    std::ofstream(listPath(), std::ios::binary) << bytes;
  }
  std::string listBytes() const {
    std::ostringstream bytes;
    bytes << std::ifstream(listPath(), std::ios::binary).rdbuf();
    return bytes.str();
  }

  // Declared before the device and the simulator, so it is destroyed after them.
  vn::testing::ScratchDirectory data_{"schemes"};
  std::shared_ptr<vn::testing::FakeDevice> device_ = std::make_shared<vn::testing::FakeDevice>("Test Phone", 1);
  std::shared_ptr<Simulator> simulator_ =
      Simulator::fromSimDevice(device_, nullptr, SimulatorHIDEventLogging::redacted, {});
};

// The first two rows have neither a scheme nor an identifier and expect the complaint about the
// scheme, which fixes that order; a missing data directory is reported last.
TEST_F(SchemeApprovals, ArgumentsAreCheckedInOrderBeforeAnyFileIsTouched) {
  const struct {
    bool grant;
    std::set<std::string> bundleIDs;
    std::string scheme;
    bool dataDirectory;
    const char* message;
  } cases[] = {
      {true, {}, "", true, "Empty scheme provided to url approve"},
      {false, {}, "", true, "Empty scheme provided to url revoke"},
      {true, {}, "myapp", true, "Empty bundleID set provided to url approve"},
      {false, {}, "myapp", true, "Empty bundleID set provided to url revoke"},
      {true, {"com.example.a"}, "myapp", false, "The Simulator has no data directory, so its plists cannot be located"},
      {false,
       {"com.example.a"},
       "myapp",
       false,
       "The Simulator has no data directory, so its plists cannot be located"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Only the device's answer changes. The scratch directory itself stays in place, so it can
    // still be checked for stray files afterwards.
    device_->dataPath_ = c.dataDirectory ? std::optional<std::string>(data_.path()) : std::nullopt;
    auto error =
        thrown<SimulatorPrivacyError>([&] { c.grant ? grant(c.bundleIDs, c.scheme) : revoke(c.bundleIDs, c.scheme); });
    EXPECT_EQ(error.description(), c.message);
    EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
  }
}

TEST_F(SchemeApprovals, GrantsAddReplaceAndKeepEveryOtherEntry) {
  grant({"com.example.a"}, "myapp");
  EXPECT_EQ(readBack(), (Dict{{kPrefix + "myapp", "com.example.a"}}));
  // The folders did not exist before, so the first grant has to create them along with the list.
  EXPECT_EQ(std::filesystem::status(data_ / "Library/Preferences").type(), std::filesystem::file_type::directory);

  grant({"com.example.b"}, "Other");
  grant({"com.example.c"}, "myapp");
  // A scheme has one holder: com.example.c replaces com.example.a under myapp, while the entry for
  // Other stays and keeps its capital letter.
  EXPECT_EQ(readBack(), (Dict{{kPrefix + "myapp", "com.example.c"}, {kPrefix + "Other", "com.example.b"}}));

  // With several identifiers the entry ends holding the last in the set's (ascending) order.
  grant({"com.example.z", "com.example.m"}, "multi");
  EXPECT_EQ(readBack().at(kPrefix + "multi"), Value("com.example.z"));
}

TEST_F(SchemeApprovals, RevokeRemovesTheEntryWhoeverHoldsIt) {
  grant({"com.example.a"}, "myapp");
  grant({"com.example.b"}, "keep");
  // com.example.a holds this entry, yet another identifier removes it, because the entry is found
  // by its scheme alone.
  revoke({"com.example.someone-else"}, "myapp");
  EXPECT_EQ(readBack(), (Dict{{kPrefix + "keep", "com.example.b"}}));
  // A scheme without an entry leaves the content as it was.
  revoke({"com.example.a"}, "never-granted");
  EXPECT_EQ(readBack(), (Dict{{kPrefix + "keep", "com.example.b"}}));
}

TEST_F(SchemeApprovals, RevokeWithoutAListCreatesNothing) {
  revoke({"com.example.a"}, "myapp");
  // A missing list is no error for a revoke, and neither the file nor its parent folders may
  // appear as a side effect.
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

TEST_F(SchemeApprovals, OtherValuesOfABinaryListSurviveAGrant) {
  const Dict original{
      // Whole seconds: the XML form keeps no fraction.
      {"When", vnp::cf::Date{800000000}},
      {"Blob", vnp::cf::Data{0, 1, 2, 0xFF}},
      {"Nested", Dict{{"List", vnp::cf::Array{Value(std::int64_t{7}), Value(true), Value(2.5)}}}},
  };
  // Stored as binary so that the grant has to read one format and write the other without losing a
  // date, raw data or nested numbers and booleans.
  const auto binary =
      vnp::fnd::PropertyListSerialization::dataWithPropertyList(Value(original), vnp::fnd::PropertyListFormat::binary);
  ASSERT_TRUE(binary);
  writeList(std::string(binary->begin(), binary->end()));

  grant({"com.example.a"}, "myapp");
  Dict expected = original;
  expected[kPrefix + "myapp"] = "com.example.a";
  // The whole dictionary is compared, so a dropped or retyped value fails the test just as a
  // missing approval would.
  EXPECT_EQ(readBack(), expected);
  EXPECT_NE(listBytes().find("<?xml"), std::string::npos) << "written back as XML";
}

TEST_F(SchemeApprovals, AListThatCannotBeReadIsLeftAsItIs) {
  // Builds 600 arrays nested in one another: well-formed XML under a dictionary root, so its depth
  // is what makes it unreadable.
  std::string deep;
  for (int level = 0; level < 600; ++level) deep += "<array>";
  for (int level = 0; level < 600; ++level) deep += "</array>";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  // In order: a root that is an array and not a dictionary, nesting too deep to read, a binary
  // header followed by junk, plain junk, and an empty file. The empty file must fail, unlike a
  // list that does not exist.
  const std::string bad[] = {
      xml + "<array><string>a</string></array></plist>",
      xml + "<dict><key>k</key><array>" + deep + "</array></dict></plist>",
      "bplist00 this is not a binary list at all",
      "garbage",
      "",
  };
  for (const auto& bytes : bad) {
    // The deeply nested sample runs to thousands of characters, so only its start goes into the
    // trace.
    SCOPED_TRACE(bytes.substr(0, 60));
    writeList(bytes);
    for (bool granting : {true, false}) {
      auto error = thrown<SimulatorPrivacyError>(
          [&] { granting ? grant({"com.example.a"}, "myapp") : revoke({"com.example.a"}, "myapp"); });
      EXPECT_EQ(error.description(), "Failed to read the file at " + listPath());
      // Checked after the grant and again after the revoke, since neither may replace a list it
      // could not read.
      EXPECT_EQ(listBytes(), bytes);
    }
  }
}

TEST_F(SchemeApprovals, AFolderThatCannotBeMadeKeepsItsCause) {
  // A regular file takes the name of the first folder on the path, so creating Library/Preferences
  // has to fail.
  std::ofstream(data_ / "Library") << "a file where the folder belongs";
  auto error = thrown<SimulatorPrivacyError>([&] { grant({"com.example.a"}, "myapp"); });
  EXPECT_EQ(error.description(), "Failed to create folders for scheme approval plist");
  const auto* failed = std::get_if<SimulatorPrivacyError::SchemeApprovalDirectoryCreationFailed>(&error.value());
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(vn::errorText(failed->underlying), "");
  ASSERT_NE(error.underlying(), nullptr);
  // Two exception pointers are equal only if they refer to the same exception object, so the cause
  // must be passed on and not rebuilt.
  EXPECT_EQ(error.underlying(), failed->underlying);
}

}  // namespace
