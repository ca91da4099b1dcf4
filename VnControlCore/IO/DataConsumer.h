// The byte sink of the whole system: child output, descriptors, log lines and the video stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Text/Bytes.h"

namespace vn {

// A sink's back-pressure report.
class DataConsumption {
 public:
  struct Queued {
    std::ptrdiff_t unprocessed = 0;
    bool operator==(const Queued&) const = default;
  };
  struct Synchronous {
    bool operator==(const Synchronous&) const = default;
  };
  struct Unspecified {
    bool operator==(const Unspecified&) const = default;
  };

  static DataConsumption queued(std::ptrdiff_t unprocessed) { return DataConsumption(Queued{unprocessed}); }
  static DataConsumption synchronous() { return DataConsumption(Synchronous{}); }
  static DataConsumption unspecified() { return DataConsumption(Unspecified{}); }

  const std::variant<Queued, Synchronous, Unspecified>& value() const { return value_; }
  bool operator==(const DataConsumption&) const = default;

 private:
  explicit DataConsumption(std::variant<Queued, Synchronous, Unspecified> value) : value_(value) {}
  std::variant<Queued, Synchronous, Unspecified> value_;
};

class DataConsumer {
 public:
  virtual ~DataConsumer();
  virtual void consumeData(ByteView data) = 0;
  // Several pieces as one write (a gather write): the sink takes their bytes, in order, as one
  // chunk and counts one write, so a writer can put its own header before bytes it does not own
  // without copying them. The default joins the pieces and calls consumeData once; a sink that
  // can write pieces where they lie overrides it.
  virtual void consumeGathered(std::span<const ByteView> pieces);
  // No more chunks follow; callers send it once.
  virtual void consumeEndOfFile() = 0;
  virtual DataConsumption consumption() const { return DataConsumption::unspecified(); }
  // A short text naming the sink, for messages about sinks.
  virtual std::string description() const { return "DataConsumer"; }
};

// The sink that drops everything.
class NullDataConsumer final : public DataConsumer {
 public:
  void consumeData(ByteView) override {}
  void consumeEndOfFile() override {}
  std::string description() const override { return "Null Consumer"; }
};

}  // namespace vn
