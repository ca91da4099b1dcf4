/*
 * Turns each output or input asked for a child into descriptors ready for its launch, and pairs
 * every output with a function that later gives its value. Where the parent consumes the bytes
 * itself, a pipe is made: the write end goes to the child, and a reader feeds the other end into a
 * consumer such as a buffer, a logger or a line splitter. A buffer is shared by the reader's
 * consumer and the capture function, so a capture is complete only after the reader has seen the
 * end of the stream. Descriptors leave here as plain numbers that the holder must close.
 */
#include "VnControlCore/Subprocess/HostStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/IO/AccumulatingBuffer.h"
#include "VnControlCore/IO/CompositeDataConsumer.h"
#include "VnControlCore/IO/DescriptorReader.h"
#include "VnControlCore/IO/LineConsumer.h"
#include "VnControlCore/Logging/LoggingDataConsumer.h"
#include "VnControlCore/Subprocess/InputSource.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "vnp/posix/Descriptor.h"

namespace vn {
namespace {

// Has the shape of a capture function, so the kinds with no value to give use it directly as
// theirs.
CapturedValue nothing() { return Subprocess::Nothing{}; }

// The buffer has two owners: the sink's consumer fills it, and the capture keeps it alive and
// reads it. The conversion runs when the capture is called, not as bytes arrive, so an early call
// would convert only what had come in by then.
ResolvedOutput collected(std::shared_ptr<AccumulatingBuffer> buffer, Logger logger,
                         std::function<CapturedValue(Bytes)> convert) {
  return ResolvedOutput{drainedSink(buffer, std::move(logger)), [buffer, convert] { return convert(buffer->data()); }};
}

}  // namespace

// Exchanging empties each field as its descriptor is taken, so a second call has none left to
// close. That matters because a closed number may by then belong to another file.
void HostSink::release() {
  // Taken over by owners that close them here.
  vnp::posix::Descriptor child(std::exchange(childDescriptor, std::nullopt).value_or(-1));
  vnp::posix::Descriptor parent(std::exchange(parentDescriptor, std::nullopt).value_or(-1));
  if (reader) {
    reader->stop();
  }
}

HostSink drainedSink(std::shared_ptr<DataConsumer> consumer, Logger logger) {
  std::optional<vnp::posix::Pipe> pipe = vnp::posix::makePipe();
  if (!pipe) throw SubprocessError(SubprocessError::OutputUnavailable{"pipe", errno});
  std::shared_ptr<DataConsumer> target = consumer;
  if (logger) {
    // Collected first, then logged.
    target = std::make_shared<CompositeDataConsumer>(std::vector<std::shared_ptr<DataConsumer>>{
        std::move(consumer), std::make_shared<LoggingDataConsumer>(std::move(logger))});
  }
  HostSink sink;
  // From here the write end belongs to whoever holds the sink. The parent must close it once the
  // child has its own copy: a pipe reports end of file only when all its write ends are closed.
  sink.childDescriptor = pipe->writeEnd.release();
  sink.reader = DescriptorReader::make(pipe->readEnd.release(), true, std::move(target));
  return sink;
}

int openSink(const std::string& path) {
  // The close-on-exec flag keeps this number out of other children. The child meant to have it
  // gets a duplicate from HostSubprocess::spawn, and a duplicate does not carry the flag.
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    throw SubprocessError(SubprocessError::OutputUnavailable{path, errno});
  }
  return descriptor;
}

std::string outputString(const Bytes& bytes, bool lossy) {
  std::span<const std::uint8_t> text(bytes);
  // Just one line feed goes: "a\n\n" gives "a\n", and a lone "\n" gives the empty text.
  if (!text.empty() && text.back() == '\n') {
    text = text.first(text.size() - 1);
  }
  if (lossy) {
    return decodeUTF8Lossy(text);
  }
  // A single invalid byte empties the whole text, so the result alone does not tell undecodable
  // output from none.
  return decodeUTF8(text).value_or("");
}

ResolvedOutput resolveHostOutput(const Subprocess::OutputKind::Case& kind) {
  using Kind = Subprocess::OutputKind;
  return std::visit(
      Overloaded{
          [](const Kind::Consumer& c) {
            return ResolvedOutput{drainedSink(c.consumer, nullptr), nothing};
          },
          [](const Kind::Logger& c) {
            return ResolvedOutput{drainedSink(std::make_shared<LoggingDataConsumer>(c.logger), nullptr), nothing};
          },
          [](const Kind::LoggerCapturingErrorMessage& c) {
            // Lossy, because strict decoding would drop the entire message over one bad byte.
            return collected(std::make_shared<AccumulatingBuffer>(Subprocess::errorMessageLength), c.logger,
                             [](Bytes bytes) -> CapturedValue { return outputString(bytes, true); });
          },
          [](const Kind::Lines& c) {
            auto lines =
                LineConsumer::withTextLines(LineConsumer::Delivery::queue(LineConsumer::privateQueue()), c.handler);
            return ResolvedOutput{drainedSink(lines, nullptr), nothing};
          },
          [](const Kind::File& c) {
            // There is no reader: the child writes straight to the file, and the capture gives the
            // path rather than the content.
            HostSink sink;
            sink.childDescriptor = openSink(c.path.string());
            return ResolvedOutput{sink, [path = c.path]() -> CapturedValue { return path; }};
          },
          [](const Kind::Closed&) {
            // With no child descriptor set, spawn closes this slot in the child.
            return ResolvedOutput{HostSink{}, nothing};
          },
          [](const Kind::NullDevice&) {
            HostSink sink;
            sink.childDescriptor = openSink("/dev/null");
            return ResolvedOutput{sink, nothing};
          },
          [](const Kind::Data&) {
            return collected(std::make_shared<AccumulatingBuffer>(), nullptr,
                             [](Bytes bytes) -> CapturedValue { return bytes; });
          },
          [](const Kind::String&) {
            return collected(std::make_shared<AccumulatingBuffer>(), nullptr,
                             [](Bytes bytes) -> CapturedValue { return outputString(bytes, false); });
          },
          [](const Kind::Pipe&) {
            std::optional<vnp::posix::Pipe> pipe = vnp::posix::makePipe();
            if (!pipe) throw SubprocessError(SubprocessError::OutputUnavailable{"pipe", errno});
            HostSink sink;
            sink.childDescriptor = pipe->writeEnd.release();
            // The same number goes into the sink and the capture. The sink needs it so that
            // release() can close it after a failed launch; after that the captured number must
            // not be used.
            const int readEnd = pipe->readEnd.release();
            sink.parentDescriptor = readEnd;
            return ResolvedOutput{sink, [readEnd]() -> CapturedValue { return readEnd; }};
          },
      },
      kind);
}

std::optional<int> resolveHostInput(const Subprocess::Input& input) {
  using Input = Subprocess::Input;
  return std::visit(Overloaded{
                        [](const Input::Closed&) -> std::optional<int> { return std::nullopt; },
                        [](const Input::NullDevice&) -> std::optional<int> {
                          int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                          if (descriptor < 0) {
                            throw SubprocessError(SubprocessError::InputUnavailable{errno});
                          }
                          return descriptor;
                        },
                        [](const Input::Source& c) -> std::optional<int> { return c.source->attach(); },
                        [](const Input::File& c) -> std::optional<int> {
                          // The child's side gets its own duplicate, so closing the result leaves
                          // the caller's file open.
                          vnp::posix::Descriptor copy = vnp::posix::duplicate(c.file->get());
                          if (!copy) throw SubprocessError(SubprocessError::InputUnavailable{errno});
                          return copy.release();
                        },
                        [](const Input::Data& c) -> std::optional<int> {
                          // Writing and finishing before attaching works because the source
                          // buffers until then: attach() hands over the one chunk, finds the queue
                          // empty and the source finished, and sends end of file.
                          auto source = std::make_shared<InputSource>();
                          source->write(c.bytes);
                          source->finish();
                          return source->attach();
                        },
                    },
                    input.kind());
}

}  // namespace vn
