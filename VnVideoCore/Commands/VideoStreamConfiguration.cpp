/*
 * Gives the stream settings their defaults, their one-line text and their hashes. The
 * configuration's make with separate optional arguments passes them to VideoEncodeOptions::make,
 * which fills in the absent ones. The hashes nest in the same way as the values: the
 * configuration's takes in the options', which takes in the rate control's. They cover the same
 * fields as equality, so equal values hash alike.
 */
#include "VnVideoCore/Commands/VideoStreamConfiguration.h"

#include <cstdio>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {
namespace {

// Order matters, because the seed is shifted and the value is not: callers must mix fields in a
// fixed order. The arithmetic is unsigned, so overflow wraps and is well defined.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::string formatted(const char* format, double value) {
  char text[64];
  // The size limit cuts a long result to 63 characters and the terminator instead of writing past
  // the array.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string VideoStreamRateControl::description() const {
  return std::visit(Overloaded{
                        [](const Quality& quality) { return "Quality " + doubleDescription(quality.value); },
                        [](const Bitrate& bitrate) {
                          const auto bits = static_cast<double>(bitrate.value);
                          // The unit changes at 1000000 bits per second: 2500000 gives "Bitrate
                          // 2.5 Mbps", 800000 gives "Bitrate 800 kbps". The kbps form has no
                          // decimals, so 999999 rounds to "Bitrate 1000 kbps".
                          return bitrate.value >= 1000000 ? formatted("Bitrate %.1f Mbps", bits / 1000000)
                                                          : formatted("Bitrate %.0f kbps", bits / 1000);
                        },
                        [](const Automatic&) -> std::string { return "Automatic"; },
                    },
                    value_);
}

VideoEncodeOptions VideoEncodeOptions::make(std::optional<std::int64_t> framesPerSecond,
                                            std::optional<VideoStreamRateControl> rateControl,
                                            std::optional<double> scaleFactor, std::optional<double> keyFrameRate) {
  // Frame rate and scale stay absent when not given, since absence has its own meaning for them.
  return VideoEncodeOptions{framesPerSecond, scaleFactor, rateControl.value_or(VideoStreamRateControl::automatic()),
                            keyFrameRate.value_or(4.0)};
}

VideoStreamConfiguration VideoStreamConfiguration::make(VideoStreamFormat format,
                                                        std::optional<std::int64_t> framesPerSecond,
                                                        std::optional<VideoStreamRateControl> rateControl,
                                                        std::optional<double> scaleFactor,
                                                        std::optional<double> keyFrameRate, DisplaySelection display) {
  return make(format, VideoEncodeOptions::make(framesPerSecond, rateControl, scaleFactor, keyFrameRate),
              std::move(display));
}

std::string VideoStreamConfiguration::description() const {
  // An absent frame rate or scale prints as "nil"; the other fields have a value by now.
  return "Format " + format.description() + " | FPS " +
         (framesPerSecond() ? std::to_string(*framesPerSecond()) : "nil") + " | Rate Control " +
         rateControl().description() + " | Scale " + (scaleFactor() ? doubleDescription(*scaleFactor()) : "nil") +
         " | Key frame rate " + doubleDescription(keyFrameRate()) + " | Display " + display.description();
}

}  // namespace vn

std::size_t std::hash<vn::VideoStreamRateControl>::operator()(const vn::VideoStreamRateControl& rate) const noexcept {
  // Automatic has no data and keeps payload 0. The variant index, used as the seed below, tells it
  // apart from a Quality or Bitrate whose payload is also 0.
  std::size_t payload = 0;
  if (const auto* quality = std::get_if<vn::VideoStreamRateControl::Quality>(&rate.value())) {
    payload = std::hash<double>{}(quality->value);
  } else if (const auto* bitrate = std::get_if<vn::VideoStreamRateControl::Bitrate>(&rate.value())) {
    payload = std::hash<std::int64_t>{}(bitrate->value);
  }
  return vn::combine(rate.value().index(), payload);
}

std::size_t std::hash<vn::VideoEncodeOptions>::operator()(const vn::VideoEncodeOptions& options) const noexcept {
  // An absent frame rate counts as 1 and an absent scale as 2. A frame rate of 1 may therefore
  // collide with an absent one, which a hash allows: equality still separates them.
  std::size_t hash = options.framesPerSecond ? std::hash<std::int64_t>{}(*options.framesPerSecond) : 1;
  hash = vn::combine(hash, options.scaleFactor ? std::hash<double>{}(*options.scaleFactor) : 2);
  hash = vn::combine(hash, std::hash<vn::VideoStreamRateControl>{}(options.rateControl));
  return vn::combine(hash, std::hash<double>{}(options.keyFrameRate));
}

std::size_t std::hash<vn::VideoStreamConfiguration>::operator()(
    const vn::VideoStreamConfiguration& configuration) const noexcept {
  std::size_t hash = std::hash<vn::VideoStreamFormat>{}(configuration.format);
  hash = vn::combine(hash, std::hash<vn::VideoEncodeOptions>{}(configuration.encodeOptions));
  return vn::combine(hash, std::hash<vn::DisplaySelection>{}(configuration.display));
}
