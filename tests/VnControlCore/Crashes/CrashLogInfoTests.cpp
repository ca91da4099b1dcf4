/*
 * Checks how crash report text and files become CrashLogInfo records, and which CrashLogError
 * comes out when they do not. Reports in JSON and in plain text go through the same entry points,
 * by path, by asynchronous read or from text in memory. A record holds the path and the parsed
 * fields, while the raw report is read again from disk on request. Files made in a scratch
 * directory supply the failures: missing, empty, badly encoded, oversized or not regular files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/fnd/Error.h"

namespace {

using vn::CrashLogError;
using vn::CrashLogInfo;
using vn::CrashLogInfoProcessType;
using vn::testing::ScratchDirectory;
using vn::testing::thrown;
using Clock = std::chrono::system_clock;

// VN_SOURCE_DIR is a string supplied by the build, so the fixtures are found whatever the working
// directory. The closing slash lets file names be appended directly.
const std::string kFixtures = std::string(VN_SOURCE_DIR) + "/tests/fixtures/crash-reports/";

// The smallest plain text report with the required fields. The path goes in byte for byte, so a
// caller can make the whole text invalid UTF-8 through it.
std::string plainReport(const std::string& path, const std::string& extra = "") {
  return "Process: App [12]\nIdentifier: com.x.app\nParent Process: launchd [1]\nPath: " + path + "\n" + extra;
}

// The plain text report yields no exception, trace or coalition, and the record shows these as
// absent, not as empty strings.
TEST(CrashLogInfo, ReadsTheFixtures) {
  struct Case {
    const char* file;
    const char* identifier;
    std::int32_t pid;
    CrashLogInfoProcessType type;
    std::optional<std::string> exception;
    bool hasTrace;
    std::optional<std::string> coalition;
  };
  const Case cases[] = {
      {"Crasher-2026-12-14-101530.ips", "com.example.crasher", 48213, CrashLogInfoProcessType::application,
       "EXC_BAD_ACCESS SIGSEGV KERN_INVALID_ADDRESS at 0x0000000000000000", true,
       "com.apple.CoreSimulator.SimDevice.4F1C2D3E-5A6B-4C7D-8E9F-0A1B2C3D4E5F"},
      {"diskwatch-2026-12-14-093002.ips", "diskwatch", 7311, CrashLogInfoProcessType::custom, "EXC_CRASH SIGABRT", true,
       "com.apple.Terminal"},
      {"Legacy-2026-12-14-084512.crash", "com.example.legacy", 51002, CrashLogInfoProcessType::application,
       std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const CrashLogInfo record = CrashLogInfo::fromCrashLog(kFixtures + c.file);
    EXPECT_EQ(record.crashPath(), kFixtures + c.file);
    EXPECT_EQ(record.name(), c.file);
    EXPECT_EQ(record.identifier(), c.identifier);
    EXPECT_EQ(record.processIdentifier(), c.pid);
    EXPECT_EQ(record.processType(), c.type);
    EXPECT_EQ(record.exceptionDescription(), c.exception);
    EXPECT_EQ(record.crashedThreadDescription().has_value(), c.hasTrace);
    EXPECT_EQ(record.coalitionName(), c.coalition);
    // Both readers must agree. The description covers most fields but leaves out the coalition
    // name, which is checked above for the direct reader.
    const CrashLogInfo asynchronously = vn::testing::runTask(CrashLogInfo::readCrashLog(kFixtures + c.file));
    EXPECT_EQ(asynchronously.description(), record.description());
  }
}

TEST(CrashLogInfo, RequiredFieldsAreCheckedInOrder) {
  struct Case {
    std::string text;
    const char* field;
  };
  const Case cases[] = {
      {"Identifier: a\nParent Process: p [1]\nPath: /x\n", "process name"},
      {"Process: A [1]\nParent Process: p [1]\nPath: /x\n", "identifier"},
      {"Process: A [1]\nIdentifier: a\nPath: /x\n", "parent process name"},
      {"Process: A [1]\nIdentifier: a\nParent Process: p [1]\n", "executable path"},
      {"Process: A [1]\nIdentifier: a\nParent Process: p [1]\nPath:\n", "executable path"},
      {"{\"procName\":\"A\",\"procPath\":\"/x\",\"parentProc\":\"p\",\"parentPid\":1}", "process identifier"},
      {"{\"procName\":\"A\",\"procPath\":\"/x\",\"parentProc\":\"p\",\"pid\":1}", "parent process identifier"},
      {std::string(20, '\n') + plainReport("/x"), "process name"},
      {" {\"procName\":\"A\",\"procPath\":\"/x\",\"parentProc\":\"p\",\"pid\":1,\"parentPid\":1}", "process name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = thrown<CrashLogError>([&] { CrashLogInfo::fromCrashLogData(c.text, "/r/x.crash"); });
    // Must be fatal, since std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<CrashLogError::MissingField>(error.value()));
    EXPECT_EQ(std::get<CrashLogError::MissingField>(error.value()).field, c.field);
    // The yes-or-no check applies the same required fields as the full parse.
    EXPECT_FALSE(CrashLogInfo::isParsableCrashLog(c.text));
  }
  // Letters in the brackets read as 0, which counts as a present identifier. Only an absent
  // process line or pid is reported as missing.
  const CrashLogInfo zero =
      CrashLogInfo::fromCrashLogData("Process: A [abc]\nIdentifier: a\nParent Process: p [1]\nPath: /x", "");
  EXPECT_EQ(zero.processIdentifier(), 0);
}

TEST(CrashLogInfo, ProcessTypeFollowsTheExecutablePath) {
  struct Case {
    const char* path;
    CrashLogInfoProcessType type;
  };
  // The first path also ends in App.app/App but lies inside the simulator platform, so where the
  // executable is decides the type, not its .app folder.
  const Case cases[] = {
      {"/Xcode.app/Contents/Developer/Platforms/iPhoneSimulator.platform/Library/App.app/App",
       CrashLogInfoProcessType::system},
      {"/Devices/U/data/Containers/Bundle/Application/A/App.app/App", CrashLogInfoProcessType::application},
      {"/usr/local/bin/tool", CrashLogInfoProcessType::custom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CrashLogInfo::fromCrashLogData(plainReport(c.path), "").processType(), c.type) << c.path;
  }
  // The type is a bit set, so values combine with | and can be tested or removed one by one.
  CrashLogInfoProcessType set = CrashLogInfoProcessType::system | CrashLogInfoProcessType::custom;
  EXPECT_TRUE(set.contains(CrashLogInfoProcessType::custom));
  EXPECT_TRUE(CrashLogInfoProcessType::system.isSubset(set));
  EXPECT_TRUE(set.isDisjoint(CrashLogInfoProcessType::application));
  set.remove(CrashLogInfoProcessType::system);
  EXPECT_EQ(set, CrashLogInfoProcessType::custom);
  // Pins the bit of custom: with system removed, 4 is all that remains.
  EXPECT_EQ(set.rawValue, 4u);
}

TEST(CrashLogInfo, TextForms) {
  // Designated initializers must keep the order in which the fields are declared. The date is
  // 10:15:30 UTC plus 900 milliseconds, and the text shows 10:15:30, so the fraction is dropped
  // and not rounded up. The coalition name does not appear in the text, and the absent trace
  // prints as nil.
  const CrashLogInfo record(CrashLogInfo::Fields{
      .crashPath = "/r/App-1.ips",
      .executablePath = "/x/App.app/App",
      .identifier = "com.x.app",
      .processName = "App",
      .processIdentifier = 12,
      .parentProcessName = "launchd_sim",
      .parentProcessIdentifier = 1,
      .date = Clock::time_point(std::chrono::seconds(1797243330)) + std::chrono::milliseconds(900),
      .processType = CrashLogInfoProcessType::application,
      .exceptionDescription = "EXC_CRASH SIGABRT",
      .crashedThreadDescription = std::nullopt,
      .coalitionName = "ignored",
  });
  EXPECT_EQ(
      record.description(),
      "Identifier com.x.app | Executable Path /x/App.app/App | Process App | pid 12 | Parent launchd_sim | ppid 1 "
      "| Date 2026-12-14 10:15:30 +0000 | Path /r/App-1.ips | Exception: EXC_CRASH SIGABRT | Trace: nil");
  EXPECT_EQ(vn::CrashReport(record, "text").description(),
            "Crash Info: " + record.description() + " \n Crash Report: text\n");

  // Three of the errors carry this cause, but only ParseFailed puts its message, "why", into the
  // text. The read failures name the path alone.
  const auto cause = std::make_exception_ptr(vnp::fnd::Error("D", 1, {{vnp::fnd::kLocalizedDescriptionKey, "why"}}));
  const std::pair<CrashLogError, const char*> errors[] = {
      {CrashLogError(CrashLogError::FileDoesNotExist{"/p"}), "File does not exist at given crash path: /p"},
      {CrashLogError(CrashLogError::FileNotReadable{"/p"}), "Crash file at /p is not readable"},
      {CrashLogError(CrashLogError::DataReadFailed{"/p", cause}), "Could not read data from /p"},
      {CrashLogError(CrashLogError::FileEmpty{"/p"}), "Crash file at /p is empty"},
      {CrashLogError(CrashLogError::StringExtractionFailed{"/p"}), "Could not extract string from /p"},
      {CrashLogError(CrashLogError::ReadFailed{"/p", cause}), "Failed to read crash log at path /p"},
      {CrashLogError(CrashLogError::ParseFailed{cause}), "Could not parse crash string why"},
      {CrashLogError(CrashLogError::MissingField{"identifier"}), "Missing identifier in crash log"},
  };
  for (const auto& [error, text] : errors) EXPECT_EQ(error.description(), text);
}

// Passes when the stored exception is a CrashLogError of the given alternative. The fatal check
// leaves only this helper, so the caller goes on with its next file. An exception of another type
// is not caught here and ends the test.
template <class Case>
void expectCase(const std::exception_ptr& error) {
  ASSERT_TRUE(error);
  try {
    // An exception_ptr cannot be inspected directly; throwing it again is the way to reach its
    // type.
    std::rethrow_exception(error);
  } catch (const CrashLogError& crashLogError) {
    EXPECT_TRUE(std::holds_alternative<Case>(crashLogError.value())) << crashLogError.description();
  }
}

TEST(CrashLogInfo, FilesThatAreNotReports) {
  ScratchDirectory scratch("crashlog");
  const std::string missing = scratch / "missing.ips";
  const std::string empty = scratch.write("empty.ips", "");
  // A lone E9 byte is é in Latin-1 but an incomplete sequence in UTF-8, so the bytes can be read
  // while the text cannot be extracted.
  const std::string latin1 = scratch.write("latin1.crash", plainReport("/x/caf\xE9"));
  const std::string fifo = scratch / "fifo.ips";
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // reader that did not guard against this would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string directory = scratch / "folder.ips";
  std::filesystem::create_directory(directory);
  const std::string oversize = scratch / "huge.ips";
  // The file has to exist before it can be resized, so it is first written empty. Growing it to
  // one byte over the limit tests the boundary without preparing that much content.
  std::filesystem::resize_file(scratch.write("huge.ips", ""), CrashLogInfo::kMaximumReportSize + 1);
  const std::string link = scratch / "link.ips";
  // The link has an ordinary name but leads to the FIFO, so it must fail in the same way as its
  // target.
  std::filesystem::create_symlink(fifo, link);

  auto fromFile = [](const std::string& path) {
    return vn::testing::thrownError([&] { CrashLogInfo::fromCrashLog(path); });
  };
  // The task is run inside the guarded lambda, so errors from making it and from running it are
  // both captured.
  auto readAsynchronously = [](const std::string& path) {
    return vn::testing::thrownError([&] { vn::testing::runTask(CrashLogInfo::readCrashLog(path)); });
  };
  expectCase<CrashLogError::FileDoesNotExist>(fromFile(missing));
  // The two readers differ for a missing file: the direct one reports that it does not exist, the
  // asynchronous one that its data could not be read. For the other files below they agree.
  expectCase<CrashLogError::DataReadFailed>(readAsynchronously(missing));
  expectCase<CrashLogError::FileEmpty>(fromFile(empty));
  expectCase<CrashLogError::FileEmpty>(readAsynchronously(empty));
  expectCase<CrashLogError::StringExtractionFailed>(fromFile(latin1));
  expectCase<CrashLogError::StringExtractionFailed>(readAsynchronously(latin1));
  for (const std::string& path : {fifo, link, directory, oversize}) {
    SCOPED_TRACE(path);
    expectCase<CrashLogError::DataReadFailed>(fromFile(path));
    expectCase<CrashLogError::DataReadFailed>(readAsynchronously(path));
  }
  EXPECT_FALSE(CrashLogInfo::isParsableCrashLog(""));
  // Undecodable text answers false here and does not throw.
  EXPECT_FALSE(CrashLogInfo::isParsableCrashLog(plainReport("/x/caf\xE9")));
}

TEST(CrashLogInfo, TheReportBehindARecord) {
  ScratchDirectory scratch("crashlog");
  const std::string path = scratch.write("App.crash", plainReport("/x/App.app/App"));
  const CrashLogInfo record = CrashLogInfo::fromCrashLog(path);
  EXPECT_EQ(record.loadRawCrashLogString(), plainReport("/x/App.app/App"));
  EXPECT_EQ(record.obtainCrashLog()->contents(), plainReport("/x/App.app/App"));
  // Deleting the file shows that the record has no copy of the text. One accessor then returns an
  // empty optional, the other throws ReadFailed with the underlying error attached.
  std::filesystem::remove(path);
  EXPECT_EQ(record.loadRawCrashLogString(), std::nullopt);
  auto error = thrown<CrashLogError>([&] { record.obtainCrashLog(); });
  ASSERT_TRUE(std::holds_alternative<CrashLogError::ReadFailed>(error.value()));
  EXPECT_TRUE(std::get<CrashLogError::ReadFailed>(error.value()).underlying);
}

}  // namespace
