// A child process to start: what to run, with which environment, and how its standard streams
// are routed. Values only; starting and watching a child live beside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnControlCore/Subprocess/TerminationStatus.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class InputSource;

struct Subprocess {
  using EnvironmentMap = std::map<std::string, std::string>;
  // The value a stream capture gives when nothing is captured.
  using Nothing = std::monostate;

  // The base keys a child keeps unless it asks for the whole environment or an exact one.
  static const std::vector<std::string>& zebDefaultKeys();
  // Bytes of standard error kept for the message of an unacceptable termination.
  static constexpr std::size_t errorMessageLength = 200;

  class Environment {
   public:
    struct Exact {
      EnvironmentMap values;
      bool operator==(const Exact&) const = default;
    };
    struct Additions {
      EnvironmentMap values;
      bool operator==(const Additions&) const = default;
    };
    struct ZebDefault {
      bool operator==(const ZebDefault&) const = default;
    };
    struct Inherit {
      bool operator==(const Inherit&) const = default;
    };
    using Case = std::variant<Exact, Additions, ZebDefault, Inherit>;

    static Environment exact(EnvironmentMap values) { return Environment(Exact{std::move(values)}); }
    static Environment additions(EnvironmentMap values) { return Environment(Additions{std::move(values)}); }
    static Environment zebDefault() { return Environment(ZebDefault{}); }
    static Environment inherit() { return Environment(Inherit{}); }

    // The child's environment, built over the launcher's base environment.
    EnvironmentMap resolved(const EnvironmentMap& base) const;
    const Case& value() const { return value_; }
    bool operator==(const Environment&) const = default;

   private:
    explicit Environment(Case value) : value_(std::move(value)) {}
    Case value_;
  };

  // Read only by the in-simulator launcher.
  enum class LaunchMode { defaultMode, posixSpawn, launchd };

  class Input {
   public:
    struct Data {
      Bytes bytes;
    };
    struct Source {
      std::shared_ptr<InputSource> source;
    };
    struct Closed {};
    struct NullDevice {};
    struct File {
      std::shared_ptr<const vnp::posix::Descriptor> file;
    };
    using Kind = std::variant<Data, Source, Closed, NullDevice, File>;

    static Input data(Bytes bytes) { return Input(Data{std::move(bytes)}); }
    static Input source(std::shared_ptr<InputSource> source) { return Input(Source{std::move(source)}); }
    static Input closed() { return Input(Closed{}); }
    static Input nullDevice() { return Input(NullDevice{}); }
    // A file already open: the child reads a duplicate of the descriptor from where it stands.
    static Input file(std::shared_ptr<const vnp::posix::Descriptor> file) { return Input(File{std::move(file)}); }

    const Kind& kind() const { return kind_; }
    bool isClosed() const { return std::holds_alternative<Closed>(kind_); }

   private:
    explicit Input(Kind kind) : kind_(std::move(kind)) {}
    Kind kind_;
  };

  // Where a standard output or error stream goes; T is what is captured from it once the child
  // has ended. Only the factories make outputs, so the kind always agrees with T:
  // `Subprocess::Output<>::string()` is an Output<std::string>.
  struct OutputKind {
    struct Consumer {
      std::shared_ptr<DataConsumer> consumer;
    };
    struct Logger {
      vn::Logger logger;
    };
    struct LoggerCapturingErrorMessage {
      vn::Logger logger;
    };
    struct Lines {
      std::function<void(const std::string&)> handler;
    };
    struct File {
      std::filesystem::path path;
    };
    struct Closed {};
    struct NullDevice {};
    struct Data {};
    struct String {};
    struct Pipe {};
    using Case = std::variant<Consumer, Logger, LoggerCapturingErrorMessage, Lines, File, Closed, NullDevice, Data,
                              String, Pipe>;
  };

  template <class T = Nothing>
  class Output {
   public:
    using Captured = T;

    static Output<Nothing> consumer(std::shared_ptr<DataConsumer> consumer) {
      return Output<Nothing>(OutputKind::Consumer{std::move(consumer)});
    }
    static Output<Nothing> logger(vn::Logger logger) { return Output<Nothing>(OutputKind::Logger{std::move(logger)}); }
    static Output<std::string> loggerCapturingErrorMessage(vn::Logger logger) {
      return Output<std::string>(OutputKind::LoggerCapturingErrorMessage{std::move(logger)});
    }
    // The handler gets each line without its line feed, one at a time, from a private queue.
    static Output<Nothing> lines(std::function<void(const std::string&)> handler) {
      return Output<Nothing>(OutputKind::Lines{std::move(handler)});
    }
    static Output<std::filesystem::path> file(std::filesystem::path path) {
      return Output<std::filesystem::path>(OutputKind::File{std::move(path)});
    }
    static Output<Nothing> closed() { return Output<Nothing>(OutputKind::Closed{}); }
    static Output<Nothing> nullDevice() { return Output<Nothing>(OutputKind::NullDevice{}); }
    static Output<Bytes> data() { return Output<Bytes>(OutputKind::Data{}); }
    static Output<std::string> string() { return Output<std::string>(OutputKind::String{}); }
    // The capture is the parent's read end of a new pipe, which the caller then owns.
    static Output<int> pipe() { return Output<int>(OutputKind::Pipe{}); }

    const OutputKind::Case& kind() const { return kind_; }

   private:
    template <class>
    friend class Output;
    explicit Output(OutputKind::Case kind) : kind_(std::move(kind)) {}
    OutputKind::Case kind_;
  };

  // A finished child and what its two output streams captured.
  template <class T, class U>
  struct Completed {
    std::string executable;
    std::int32_t processIdentifier = 0;
    TerminationStatus terminationStatus = TerminationStatus::exited(0);
    T standardOutput;
    U standardError;

    // Throws the error `orThrow` makes unless the child exited with code 0.
    void checkExitedCleanly(const std::function<std::exception_ptr()>& orThrow) const {
      if (terminationStatus != TerminationStatus::exited(0)) {
        std::rethrow_exception(orThrow());
      }
    }
    // A signal throws ProcessTerminationError; a non-zero exit code throws what `onExitCode` makes.
    void checkExitedCleanly(const std::function<std::exception_ptr(std::int32_t)>& onExitCode) const {
      Subprocess::checkExitedCleanly(executable, processIdentifier, terminationStatus, onExitCode);
    }
  };

  static void checkExitedCleanly(const std::string& executable, std::int32_t processIdentifier,
                                 const TerminationStatus& status,
                                 const std::function<std::exception_ptr(std::int32_t)>& onExitCode);

  std::string executable;
  std::vector<std::string> arguments;
  Environment environment = Environment::zebDefault();
  LaunchMode mode = LaunchMode::defaultMode;
};

}  // namespace vn
