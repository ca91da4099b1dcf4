// How a child's standard streams become host descriptors before it starts, and what the parent
// keeps to drain them and to collect their content afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "VnControlCore/Subprocess/Subprocess.h"

namespace vn {

class DescriptorReader;

// The resolved form of one output.
struct HostSink {
  // What the child gets for this stream; absent: nothing.
  std::optional<int> childDescriptor;
  // Drains the parent's end of a pipe into a sink.
  std::shared_ptr<DescriptorReader> reader;
  // The parent's end of a bare pipe, handed to the caller by the capture.
  std::optional<int> parentDescriptor;

  // Closes what the parent holds and stops the reader; for undoing a launch that failed.
  void release();
};

// Every value a capture can give; Subprocess::Output<T> fixes which one.
using CapturedValue = std::variant<Subprocess::Nothing, std::string, Bytes, std::filesystem::path, int>;

struct ResolvedOutput {
  HostSink sink;
  // Reads what was collected; call it only once the child's end has been fully observed.
  std::function<CapturedValue()> capture;
};

// Throws SubprocessError::outputUnavailable.
ResolvedOutput resolveHostOutput(const Subprocess::OutputKind::Case& kind);

template <class T>
T captured(const CapturedValue& value) {
  return std::get<T>(value);
}

// A new pipe whose read end is drained into the consumer (and, when given, the logger after it).
HostSink drainedSink(std::shared_ptr<DataConsumer> consumer, Logger logger);

// A write descriptor on the path, created with mode 0644 when missing, neither truncated nor
// appended to: a child that writes less than the file holds leaves its tail in place.
int openSink(const std::string& path);

// The bytes as text without one final line feed. Not lossy: invalid UTF-8 gives the empty text;
// lossy: each invalid sequence becomes U+FFFD.
std::string outputString(const Bytes& bytes, bool lossy);

// The descriptor for the child's standard input, if it gets one. Throws
// SubprocessError::inputUnavailable.
std::optional<int> resolveHostInput(const Subprocess::Input& input);

}  // namespace vn
