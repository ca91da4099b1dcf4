/*
 * Runs real children through run, start, launch and withRunning and checks what callers get back:
 * captured streams, judged exit statuses, errors, and descriptors released after a failure. run
 * gives a completed result or throws, while start and launch return while the child may still be
 * running, so those tests wait for it or terminate it themselves. Most scripts go through /bin/sh,
 * and tests of unfinished children use a long sleep that has to be ended explicitly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/Logging/ConsumerLogger.h"
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"
#include "VnControlCore/Subprocess/InputSource.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"
#include "tests/support/SanitizerSymbolizer.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/Thrown.h"

namespace {

using vn::ExitPolicy;
using vn::Subprocess;
using vn::SubprocessError;
using vn::TerminationStatus;
using vn::testing::runTask;
using vn::testing::thrown;
using Output = Subprocess::Output<>;
using Input = Subprocess::Input;

// A child's input pipe may lose its reader while bytes are still on their way.
const bool ignoresBrokenPipes = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

std::shared_ptr<vn::SubprocessLauncher> host() { return std::make_shared<vn::HostSubprocessLauncher>(); }

Subprocess shell(const std::string& script) { return Subprocess{"/bin/sh", {"-c", script}}; }

vn::Bytes bytes(std::string_view text) { return vn::Bytes(text.begin(), text.end()); }

// Pairs a logger with the buffer it writes to, so that a test can read back what was logged. The
// buffer has to be declared first, because the logger's initializer uses it.
struct RecordedLog {
  std::shared_ptr<vn::AccumulatingBuffer> lines = std::make_shared<vn::AccumulatingBuffer>();
  vn::Logger logger = std::make_shared<vn::ConsumerLogger>(lines);
};

// The pipes and null devices this process holds open: what a launch opens for a child's streams.
std::multiset<std::string> openStreamDescriptors() {
  // Done before the listing, so that whatever it opens is counted in the first snapshot too and
  // does not look like a leak later.
  vn::testing::startSanitizerSymbolizer();
  // Both ends of a pipe show the same link target and /dev/null may be open several times. A plain
  // set would miss one of two such descriptors being left open.
  std::multiset<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be closed between the listing and this read. The error then leaves an empty
    // target, which matches neither test below.
    std::error_code ignored;
    auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.starts_with("pipe:") || target == "/dev/null") {
      targets.insert(target);
    }
  }
  return targets;
}

// Runs a shell script with both streams as text and any ending accepted.
Subprocess::Completed<std::string, std::string> runShell(const std::string& script, Input input = Input::closed()) {
  return runTask(vn::run(shell(script), host(), std::move(input), ExitPolicy::any(), std::nullopt, nullptr));
}

TEST(SubprocessRunTests, TextOutputsLoseOneFinalLineFeed) {
  // One line feed is removed at most: "a\n\n" becomes "a\n", and "abc" stays as it is. Output that
  // cannot be decoded gives an empty string instead of an error.
  const std::pair<std::string, std::string> cases[] = {
      {"printf 'a\\n\\n'", "a\n"},
      {"printf 'abc'", "abc"},
      {"printf '\\n'", ""},
      {"printf 'x\\377y\\n'", ""},  // not UTF-8
  };
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(runShell(script).standardOutput, expected) << script;
  }
  auto completed = runShell("printf out; printf err >&2; exit 4");
  EXPECT_EQ(completed.executable, "/bin/sh");
  EXPECT_EQ(completed.terminationStatus, TerminationStatus::exited(4));
  EXPECT_EQ(completed.standardOutput, "out");
  EXPECT_EQ(completed.standardError, "err");
}

// Runs a script that must exit 0, capturing standard error for the message.
SubprocessError refusedWithMessage(const std::string& script, vn::Logger logger) {
  try {
    runTask(vn::run(shell(script), host(), Output::data(), Output::loggerCapturingErrorMessage(std::move(logger)),
                    Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, nullptr));
  } catch (const SubprocessError& error) {
    return error;
  }
  // Getting here means the run accepted the ending. Throwing fails the test, as the caller would
  // have no error to examine.
  throw std::logic_error("the script was accepted");
}

TEST(SubprocessRunTests, AnUnacceptableEndCarriesTheLastBytesOfStandardError) {
  RecordedLog recorded;
  // With the X and the line feed this line is 252 bytes long. Its newest 200 bytes are 198 times
  // e, the X and the line feed, so the message has 199 characters and "first" has dropped out of
  // it.
  const std::string longLine(250, 'e');
  auto error = refusedWithMessage("echo first >&2; echo " + longLine + "X >&2; exit 1", recorded.logger);
  const auto& refused = std::get<SubprocessError::UnacceptableTermination>(error.value());
  EXPECT_EQ(refused.status, TerminationStatus::exited(1));
  // The newest 200 bytes, less the final line feed.
  const std::string tail = longLine.substr(longLine.size() - 198) + "X";
  EXPECT_EQ(refused.errorMessage, tail);
  EXPECT_EQ(error.description(), "Process " + std::to_string(refused.processIdentifier) +
                                     " (/bin/sh) exited with code 1, which is not acceptable: " + tail);
  // The logger saw all of it.
  const auto logged = recorded.lines->data();
  EXPECT_NE(std::string(logged.begin(), logged.end()).find("first"), std::string::npos);

  // Bytes that are not UTF-8 are replaced rather than losing the message.
  auto invalid = refusedWithMessage("printf 'bad \\377\\n' >&2; exit 2", RecordedLog().logger);
  // The byte 0xFF never occurs in UTF-8. It turns into U+FFFD, which is EF BF BD when encoded, and
  // the final line feed is removed as before.
  EXPECT_EQ(std::get<SubprocessError::UnacceptableTermination>(invalid.value()).errorMessage, "bad \xEF\xBF\xBD");

  {
    // This form of run collects standard error as a result and not for the message, so the
    // description ends without quoting what the child printed.
    auto error = thrown<SubprocessError>([&] {
      runTask(vn::run(shell("echo message >&2; exit 1"), host(), Input::closed(), ExitPolicy::mustExitZero(),
                      std::nullopt, nullptr));
    });
    EXPECT_TRUE(error.description().ends_with(", which is not acceptable")) << error.description();
  }
}

TEST(SubprocessRunTests, PoliciesJudgeExitsAndSignals) {
  auto one =
      runTask(vn::run(shell("exit 1"), host(), Input::closed(), ExitPolicy::mustExit({0, 1}), std::nullopt, nullptr));
  EXPECT_EQ(one.terminationStatus, TerminationStatus::exited(1));
  // $$ is the shell itself. What it printed before the kill is already in the pipe and must still
  // be delivered.
  auto killed = runShell("echo before; kill -9 $$");
  EXPECT_EQ(killed.terminationStatus, TerminationStatus::signalled(9));
  EXPECT_EQ(killed.standardOutput, "before");
}

TEST(SubprocessRunTests, EnvironmentRulesBuildOnThisProcessEnvironment) {
  // Restored at the end: the sanitized run starts a program once for a group of tests.
  vn::testing::ScopedEnvironment kept("VN_TEST_PRIVATE", "kept here");
  vn::testing::ScopedEnvironment home("HOME", "/home/for-children");
  // With additions the child gets the new variable and a few chosen ones from this process, not
  // the whole environment. VN_TEST_PRIVATE must therefore be missing from the lines compared
  // below, while HOME and PATH are there.
  Subprocess env{"/usr/bin/env", {}, Subprocess::Environment::additions({{"ADDED", "a=b"}})};
  auto completed = runTask(vn::run(env, host(), Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, nullptr));
  auto lines = vn::splittingAtNewlines(completed.standardOutput);
  // The order in which env prints is not part of the rule, so both sides are sorted before they
  // are compared.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{"ADDED=a=b", "HOME=/home/for-children", std::string("PATH=") + ::getenv("PATH")};
  // Passed on to the child only if it is set here, so the expectation depends on the machine
  // running the test.
  if (const char* developer = ::getenv("DEVELOPER_DIR")) {
    expected.push_back(std::string("DEVELOPER_DIR=") + developer);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  // Inheriting passes on the private variable that additions held back.
  env.environment = Subprocess::Environment::inherit();
  completed = runTask(vn::run(env, host(), Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, nullptr));
  EXPECT_NE(completed.standardOutput.find("VN_TEST_PRIVATE=kept here"), std::string::npos);
}

TEST(SubprocessRunTests, APipeOutputHandsTheReadEndToTheCaller) {
  auto started = runTask(vn::start(shell("printf through"), host(), Subprocess::Output<>::pipe(), Output::closed(),
                                   Input::closed(), nullptr));
  // The descriptor now belongs to the test, which has to close it after reading.
  const int readEnd = started.captureOut();
  // Filled with zeros so that the seven bytes of "through" are followed by a terminator for the
  // string comparison.
  char buffer[16] = {};
  EXPECT_EQ(read(readEnd, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "through");
  close(readEnd);
  EXPECT_EQ(runTask(started.running.terminationStatus()), TerminationStatus::exited(0));
}

// Cancels a wait for the child's end and then terminates the child. The two steps are separate so
// that the test can tell the end of the wait from the end of the child.
vn::Task<TerminationStatus> waitAndCancel(vn::RunningSubprocess running) {
  vn::Strand strand;
  auto waiting = vn::spawn(strand, running.terminationStatus());
  // The empty task is queued on the same strand behind the waiting one, so its completion shows
  // that the waiting one has had its turn.
  co_await vn::spawn(strand, vn::testing::nothing()).value();  // the wait has begun
  waiting.cancel();
  std::exception_ptr error;
  try {
    co_await waiting.value();
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_TRUE(vn::isCancellation(error));
  // The cancelled wait has not used up the child's status: it can still be killed and awaited
  // here.
  co_return co_await running.terminate(SIGKILL, 30);
}

TEST(SubprocessRunTests, CancellingAWaitLeavesTheChildRunning) {
  auto running = runTask(
      vn::launch(shell("exec sleep 600"), host(), Output::closed(), Output::closed(), Input::closed(), nullptr));
  EXPECT_EQ(runTask(waitAndCancel(running)), TerminationStatus::signalled(SIGKILL));
}

TEST(SubprocessRunTests, AFileOutputOverwritesFromTheStartAndKeepsTheTail) {
  char pattern[] = "/tmp/vn-output-XXXXXX";
  const int descriptor = mkstemp(pattern);
  // The file starts with ten bytes and the child writes three. The seven left over, "3456789",
  // show that the file is opened without being truncated.
  ASSERT_EQ(write(descriptor, "0123456789", 10), 10);
  close(descriptor);
  auto completed = runTask(vn::run(shell("printf abc"), host(), Output::file(pattern), Output::nullDevice(),
                                   Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, nullptr));
  // For a file output the result is the path, so the contents are read separately below.
  EXPECT_EQ(completed.standardOutput, std::filesystem::path(pattern));
  std::ifstream file(pattern);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "abc3456789");
  std::filesystem::remove(pattern);
}

TEST(SubprocessRunTests, LinesArriveOneByOneInOrder) {
  // The handler may run on another thread than the test, so both take this lock before touching
  // the lines.
  std::mutex lock;
  std::vector<std::string> lines;
  auto received = std::make_shared<vn::AsyncEvent<>>();
  runTask(vn::run(shell("printf 'one\\ntwo\\nthree'"), host(), Output::lines([&](const std::string& line) {
                    std::lock_guard guard(lock);
                    lines.push_back(line);
                    if (line == "three") {
                      received->happen();
                    }
                  }),
                  Output::closed(), Input::closed(), ExitPolicy::mustExitZero(), std::nullopt, nullptr));
  // "three" has no line feed, so it becomes a line only when the stream ends. The test waits for
  // the handler to see it and does not rely on run having returned.
  runTask(received->wait(60, "the last line"));
  std::lock_guard guard(lock);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(SubprocessRunTests, StandardInputFromBytesAndFromASource) {
  // Empty data still connects an input, one that ends at once. cat would otherwise have nothing to
  // read from, and "end" shows that it finished.
  EXPECT_EQ(runShell("cat; echo end", Input::data({})).standardOutput, "end");
  EXPECT_EQ(runShell("cat", Input::data(bytes("hello"))).standardOutput, "hello");
  // A closed input means that the child has no descriptor 0 at all, so the script prints nothing.
  EXPECT_EQ(runShell("if [ -e /proc/$$/fd/0 ]; then echo open; fi").standardOutput, "");
  EXPECT_EQ(runShell("cat", Input::nullDevice()).standardOutput, "");

  auto source = std::make_shared<vn::InputSource>();
  // Written before any child exists, so the source has to hold these bytes until it is attached.
  source->write(bytes("before "));
  auto running =
      runTask(vn::start(shell("cat"), host(), Output::string(), Output::closed(), Input::source(source), nullptr));
  source->write(bytes("during "));
  runTask(source->writeAndWait(bytes("waited ")));
  source->finish();
  // A write after finish() is ignored, which is why "dropped" is absent from the output below.
  source->write(bytes("dropped"));
  // The status is published after the readers are done or have run out of time, so the capture is
  // read only after this wait.
  runTask(running.running.terminationStatus());
  EXPECT_EQ(running.captureOut(), "before during waited ");

  {
    // A source serves one launch. The second is refused even though the first child has already
    // ended.
    auto error = thrown<SubprocessError>([&] {
      runTask(vn::run(shell("cat"), host(), Input::source(source), ExitPolicy::any(), std::nullopt, nullptr));
    });
    EXPECT_EQ(error.description(), "Cannot create input: this input source is already attached to a launch");
  }
}

TEST(SubprocessRunTests, WorksWhenThisProcessHasNoStandardInput) {
  // New pipes then take descriptor 0.
  const int saved = dup(0);
  // A new descriptor takes the lowest free number, so closing 0 makes it available to the pipes of
  // the next launch.
  close(0);
  auto completed = runShell("cat; echo ' and more' >&2", Input::data(bytes("piped")));
  // Put back before the checks, so that the rest of the program has its standard input again
  // whatever they find.
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(completed.standardOutput, "piped");
  EXPECT_EQ(completed.standardError, " and more");
}

TEST(SubprocessRunTests, AFinishedSourceEndsRightAfterItsBufferedBytes) {
  auto source = std::make_shared<vn::InputSource>();
  source->write(bytes("all"));
  // Finished before any launch: the buffered "all" must still reach the child, followed at once by
  // the end of input that lets cat exit.
  source->finish();
  source->write(bytes(" lost"));
  EXPECT_EQ(runShell("cat; echo ' done'", Input::source(source)).standardOutput, "all done");
}

TEST(SubprocessRunTests, ATimeLimitLeavesTheChildRunning) {
  RecordedLog recorded;
  auto started =
      runTask(vn::start(shell("exec sleep 600"), host(), Output::closed(), Output::closed(), Input::closed(), nullptr));
  // Running out of time here gives an empty status, whereas run reports it below by throwing
  // TimedOut.
  EXPECT_FALSE(runTask(started.running.terminationStatus(0)));
  {
    auto error = thrown<SubprocessError>([&] {
      runTask(vn::run(Subprocess{"/bin/sleep", {"600"}}, host(), Input::closed(), ExitPolicy::any(), 1.0, nullptr));
    });
    const auto& timedOut = std::get<SubprocessError::TimedOut>(error.value());
    EXPECT_EQ(error.description(), "Process " + std::to_string(timedOut.processIdentifier) +
                                       " (/bin/sleep) did not terminate within 1.0 seconds");
    // Signal 0 delivers nothing and only checks that the process exists. The test has no handle
    // for this child, as run threw, so it has to kill it by the number in the error.
    EXPECT_EQ(::kill(timedOut.processIdentifier, 0), 0) << "still running";
    ::kill(timedOut.processIdentifier, SIGKILL);
  }
  EXPECT_FALSE(started.running.observedTerminationStatus());
  EXPECT_EQ(runTask(started.running.terminate(SIGTERM, 30)), TerminationStatus::signalled(SIGTERM));
}

TEST(SubprocessRunTests, TerminationEscalatesOnlyWhenTheSignalIsIgnored) {
  RecordedLog recorded;
  // A signal ignored through trap '' stays ignored across exec, so the sleep that replaces the
  // shell ignores SIGTERM as well.
  auto stubborn = runTask(vn::launch(shell("trap '' TERM; echo ready; exec sleep 600"), host(), Output::closed(),
                                     Output::closed(), Input::closed(), recorded.logger));
  // Let the shell set its trap before the signal arrives.
  const auto pid = std::to_string(stubborn.processIdentifier);
  // The shell runs exec only after the trap, so once the process is named sleep the trap is known
  // to be in place.
  EXPECT_TRUE(vn::testing::eventually(
      [&] {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        return name == "sleep";
      },
      std::chrono::seconds(60)));
  // SIGTERM has no effect, so after one second SIGKILL follows, and the status names the signal
  // that really ended the child.
  EXPECT_EQ(runTask(stubborn.terminate(SIGTERM, 1)), TerminationStatus::signalled(SIGKILL));
  // The messages keep calling the child sh, the name it was launched under, although it has since
  // become sleep.
  EXPECT_EQ(recorded.lines->lines(),
            (std::vector<std::string>{"sh Launched with pid " + pid,
                                      "Process " + pid +
                                          " didn't exit after wait for 1.0 seconds for sending signal "
                                          "15, sending SIGKILL now.",
                                      "Process " + pid + " (sh) exited with signal 9", ""}));

  // An ended child gets no signal and its status comes back at once.
  stubborn.sendSignal(SIGKILL);
  // The limit of 600 seconds would stall the test if this call waited for an end that has already
  // been seen.
  EXPECT_EQ(runTask(stubborn.terminate(SIGTERM, 600)), TerminationStatus::signalled(SIGKILL));
  EXPECT_EQ(stubborn.observedTerminationStatus(), TerminationStatus::signalled(SIGKILL));
}

TEST(SubprocessRunTests, AGrandchildHoldingTheOutputDelaysThePublishedEnd) {
  // The background sleep keeps the write end of standard output open after the shell has gone. Its
  // standard error goes to /dev/null, so that stream can end, and the shell prints the sleeper's
  // pid there for the kill at the end.
  auto started = runTask(vn::start(shell("sleep 600 2>/dev/null & echo $! >&2; exit 0"), host(), Output::data(),
                                   Output::string(), Input::closed(), nullptr));
  // Reaping comes before publishing: the child has been collected here, but its status is withheld
  // while a reader is still waiting for the end of its stream.
  runTask(started.running.exit->reaped.wait());
  EXPECT_FALSE(started.running.observedTerminationStatus()) << "the readers get up to 4 seconds";
  // Once the readers give up, the shell's own exit status is published, unaffected by the
  // grandchild that is still running.
  EXPECT_EQ(runTask(started.running.terminationStatus()), TerminationStatus::exited(0));
  ::kill(std::stoi(started.captureErr()), SIGKILL);
}

// A launcher that declares it cannot connect a standard input. Its spawn fails the test, so it
// also proves that the refusal comes before any launch.
class NoInputLauncher final : public vn::SubprocessLauncher {
 public:
  bool supportsStandardInput() const override { return false; }
  vn::Task<vn::LaunchedProcess> spawn(Subprocess, std::optional<int>, std::optional<int>, std::optional<int>,
                                      vn::Logger) override {
    ADD_FAILURE() << "nothing may be spawned";
    throw std::logic_error("unreachable");
  }
};

TEST(SubprocessRunTests, FailuresBeforeTheChildExistsLeaveNothingOpen) {
  const auto before = openStreamDescriptors();
  {
    auto error = thrown<SubprocessError>([&] {
      // Both outputs and the input need descriptors before the launch is attempted, so a failing
      // launch has all of them to release.
      runTask(vn::run(Subprocess{"/no/such/tool", {}}, host(), Output::string(),
                      Output::loggerCapturingErrorMessage(RecordedLog().logger), Input::data(bytes("x")),
                      ExitPolicy::any(), std::nullopt, nullptr));
    });
    EXPECT_EQ(error.description(), "Failed to launch /no/such/tool: No such file or directory");
  }
  {
    auto error = thrown<SubprocessError>([&] {
      // The null device counts as a standard input too, so it is refused just as a pipe would be.
      runTask(vn::run(Subprocess{"/bin/true", {}}, std::make_shared<NoInputLauncher>(), Input::nullDevice(),
                      ExitPolicy::any(), std::nullopt, nullptr));
    });
    EXPECT_EQ(error.description(),
              "Cannot give /bin/true a standard input: its launcher provides no way of connecting one");
  }
  {
    auto error = thrown<SubprocessError>([&] {
      // Only the output cannot be opened here. The program itself exists, so the error must name
      // the output's path.
      runTask(vn::run(Subprocess{"/bin/true", {}}, host(), Output::file("/no/such/dir/out"), Output::string(),
                      Input::closed(), ExitPolicy::any(), std::nullopt, nullptr));
    });
    EXPECT_EQ(error.description(), "Cannot create output for /no/such/dir/out: No such file or directory");
  }
  // Readers that were stopped let go of their descriptors on their own queues.
  EXPECT_TRUE(vn::testing::eventually([&] { return openStreamDescriptors() == before; }, std::chrono::seconds(60)));
  // Repeats the comparison so that a failure prints the descriptors that differ; the polling above
  // only gives true or false.
  EXPECT_EQ(openStreamDescriptors(), before);
}

TEST(SubprocessRunTests, WithRunningTerminatesTheChildAfterTheBody) {
  // Shared, so that the copies made of the body write to the same place and the handle can be
  // examined after withRunning has returned.
  auto seen = std::make_shared<std::optional<vn::RunningSubprocess>>();
  auto body = [seen](vn::RunningSubprocess running) -> vn::Task<int> {
    *seen = running;
    co_return 42;
  };
  EXPECT_EQ(runTask(vn::withRunning<int>(shell("exec sleep 600"), host(), Output::closed(), Output::closed(),
                                         Input::closed(), 30, nullptr, body)),
            42);
  // The child would have slept for ten minutes, so a SIGTERM status that is already known shows
  // that withRunning ended it before returning.
  EXPECT_EQ(seen->value().observedTerminationStatus(), TerminationStatus::signalled(SIGTERM));

  // This lambda contains no co_return, so it is not a coroutine and throws from the call itself,
  // before there is a task to await. The exception must reach the caller unchanged even so.
  auto failing = [](vn::RunningSubprocess) -> vn::Task<void> { throw std::runtime_error("body failed"); };
  {
    auto error = thrown<std::runtime_error>([&] {
      runTask(vn::withRunning<void>(shell("exec sleep 600"), host(), Output::closed(), Output::closed(),
                                    Input::closed(), 30, nullptr, failing));
    });
    EXPECT_STREQ(error.what(), "body failed");
  }
}

}  // namespace
