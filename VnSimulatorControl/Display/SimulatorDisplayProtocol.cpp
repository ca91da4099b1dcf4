/*
 * Turns a CoreDevice reply into a display report, with exceptions thrown on the way converted into
 * a failed report. A decoded reply is first checked for currency and size, then read either as a
 * legacy report, which yields only integrated geometries, or as a display list with identities and
 * activities. A display list can also come out as a transition, when a record is lit although the
 * layout does not call it active.
 */
#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "VnControlCore/Errors/Error.h"
#include "VnSimulatorControl/CoreDevice/CoreDeviceReply.h"
#include "VnSimulatorControl/CoreDevice/SimulatorCoreDevice.h"

namespace vn {

namespace {

using Record = SimulatorDisplayProtocol::Report::Record;
using vnp::cg::CGRectGetHeight;
using vnp::cg::CGRectGetWidth;

constexpr std::size_t kMaximumTextBytes = SimulatorDisplayProtocol::kMaximumTextBytes;

SimulatorCoreDeviceError malformed(const char* text) {
  return SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{text});
}

// Sizes are already known to be non-negative, so a zero side is the only way to have no area.
bool hasEmptyBounds(const CGRect& bounds) { return CGRectGetWidth(bounds) == 0 || CGRectGetHeight(bounds) == 0; }

// The length is counted in bytes, not in characters.
bool isValidIdentity(const std::optional<std::string>& identity) {
  return identity && !identity->empty() && identity->size() <= kMaximumTextBytes;
}

CGRect rectangle(const std::vector<std::vector<double>>& bounds) {
  // The expected shape is two pairs, origin then size: {{0, 0}, {1170, 2532}} is a rectangle at
  // the origin, 1170 wide and 2532 high.
  if (bounds.size() != 2 || bounds[0].size() != 2 || bounds[1].size() != 2) throw malformed("Invalid bounds");
  const double x = bounds[0][0], y = bounds[0][1], width = bounds[1][0], height = bounds[1][1];
  // This has to be tested separately from the sign, since a NaN compares false with "< 0" and
  // would pass that test. Zero sizes are let through; callers decide whether an empty display is
  // acceptable.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
    throw malformed("Non-finite coordinate");
  }
  if (width < 0 || height < 0) throw malformed("Negative size");
  return vnp::cg::CGRectMake(x, y, width, height);
}

struct Validated {
  CGRect bounds;
  bool integrated = false;
};

Validated validated(const Record& record) {
  if (record.name.size() > kMaximumTextBytes) throw malformed("name");
  if (record.pointScale < 1) throw malformed("Invalid display scale");
  // Exactly one type entry is required, so integrated cannot be combined with another type.
  if (record.type.size() != 1) throw malformed("Invalid display type");
  return {rectangle(record.bounds), record.type.contains("integrated")};
}

SimulatorDisplay displayOf(const Record& record, const Validated& valid, SimulatorDisplayActivity activity) {
  // The identity is dereferenced unchecked: callers must have passed the record through
  // isValidIdentity() first.
  return {*record.uniqueId,
          record.name,
          activity,
          record.primary,
          valid.integrated,
          valid.bounds,
          static_cast<double>(record.pointScale),
          record.currentOrientation};
}

bool isLit(const std::optional<std::string>& backlight) {
  // An absent state compares unequal to both texts, so it counts as not lit.
  return backlight == "activeOn" || backlight == "activeDimmed";
}

// The activity of a record, or none while the layout is moving (a transition).
std::optional<SimulatorDisplayActivity> activity(const Record& record, bool hasLayoutActivity) {
  // When the report carries layout activity, that flag decides and the backlight serves only to
  // detect a transition. A record with active false and backlight "activeOn" gives none, while
  // active false and "off" gives inactive.
  if (hasLayoutActivity) {
    if (!record.active) throw malformed("Display has no activity");
    if (*record.active) return SimulatorDisplayActivity::active;
    if (isLit(record.backlightState)) return std::nullopt;
    return SimulatorDisplayActivity::inactive;
  }
  // Without layout activity the backlight alone decides, so it must be present and known.
  if (!record.backlightState) throw malformed("Display has no activity");
  if (isLit(record.backlightState)) return SimulatorDisplayActivity::active;
  if (record.backlightState == "off" || record.backlightState == "inactiveOn")
    return SimulatorDisplayActivity::inactive;
  if (record.backlightState == "unknown") return SimulatorDisplayActivity::unknown;
  throw malformed("Unknown backlight state");
}

// The one active record, when it is a lit integrated display with an identity.
std::optional<SimulatorDisplay> incomingDisplay(const SimulatorDisplayProtocol::Report& report) {
  const Record* incoming = nullptr;
  for (const auto& record : report.displays) {
    // An absent flag is also unequal to true, so such records are skipped.
    if (record.active != true) continue;
    // Two active records leave the target of the transition undecided, so none is named.
    if (incoming) return std::nullopt;
    incoming = &record;
  }
  if (!incoming || !isValidIdentity(incoming->uniqueId)) return std::nullopt;
  // An invalid candidate only loses its place as the incoming display; the transition itself is
  // still reported.
  try {
    const auto valid = validated(*incoming);
    if (!valid.integrated || hasEmptyBounds(valid.bounds)) return std::nullopt;
    return displayOf(*incoming, valid, SimulatorDisplayActivity::active);
  } catch (const SimulatorCoreDeviceError&) {
    return std::nullopt;
  }
}

SimulatorDisplayReport displays(const SimulatorDisplayProtocol::Report& report) {
  // One record with the flag is enough to switch the whole report to layout activity, after which
  // a record lacking it is an error.
  const bool hasLayoutActivity =
      std::any_of(report.displays.begin(), report.displays.end(), [](const Record& r) { return r.active.has_value(); });
  std::vector<SimulatorDisplay> result;
  std::set<std::string> seen;
  for (const auto& record : report.displays) {
    const auto valid = validated(record);
    // The validity test comes first, since the insertion dereferences the identity. A repeated
    // identity makes the insertion fail.
    if (!isValidIdentity(record.uniqueId) || !seen.insert(*record.uniqueId).second) {
      throw malformed("Duplicate or empty display identity");
    }
    const auto decided = activity(record, hasLayoutActivity);
    // The first moving record ends the reading, and the records after it are not validated by this
    // loop.
    if (!decided) return SimulatorDisplayReport::transitioning(incomingDisplay(report));
    // An inactive or unknown display may have empty bounds.
    if (*decided == SimulatorDisplayActivity::active && hasEmptyBounds(valid.bounds)) {
      throw malformed("Active display has empty bounds");
    }
    result.push_back(displayOf(record, valid, *decided));
  }
  // Ordering by identity makes the result independent of the order in which the guest listed its
  // displays.
  std::stable_sort(result.begin(), result.end(),
                   [](const SimulatorDisplay& a, const SimulatorDisplay& b) { return a.uniqueID < b.uniqueID; });
  return SimulatorDisplayReport::displays(std::move(result));
}

SimulatorDisplayReport failedWith(const std::exception_ptr& error) {
  try {
    // Rethrowing lets the handlers sort the error by type: a CoreDevice error is kept as it is,
    // anything else becomes a malformed reply carrying its text.
    std::rethrow_exception(error);
  } catch (const SimulatorCoreDeviceError& failure) {
    return SimulatorDisplayReport::failed(failure);
  } catch (...) {
    return SimulatorDisplayReport::failed(
        SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{errorText(std::current_exception())}));
  }
}

}  // namespace

SimulatorDisplayReport SimulatorDisplayProtocol::interpreted(const Report& report) {
  // Legacy means that no record has an activity flag at all, not that the flags are false, and
  // that no backlight state says anything. The emptiness test is needed because all_of is true for
  // an empty range; a report without displays is thus read as an empty display list.
  const bool legacy =
      !report.displays.empty() && std::all_of(report.displays.begin(), report.displays.end(), [](const Record& record) {
        return !record.active && (!record.backlightState || record.backlightState == "unknown");
      });
  if (!legacy) return displays(report);
  std::vector<SimulatorDisplayGeometry> integrated;
  for (const auto& record : report.displays) {
    // Records that are not integrated are validated too, so a bad one fails the report although
    // its geometry is dropped. Identities are not checked, because legacy geometries do not carry
    // them.
    const auto valid = validated(record);
    if (!valid.integrated) continue;
    if (hasEmptyBounds(valid.bounds)) throw malformed("Invalid integrated display geometry");
    integrated.push_back({valid.bounds, static_cast<double>(record.pointScale), record.currentOrientation});
  }
  return SimulatorDisplayReport::legacy(std::move(integrated));
}

SimulatorDisplayReport SimulatorDisplayProtocol::checked(const Report& report) {
  // A report that is not current is refused before its records are looked at.
  if (!report.current) return SimulatorDisplayReport::failed(malformed("Report is not current"));
  if (report.displays.size() > kMaximumDisplays) return SimulatorDisplayReport::failed(malformed("Too many displays"));
  try {
    return interpreted(report);
  } catch (...) {
    return failedWith(std::current_exception());
  }
}

SimulatorDisplayReport SimulatorDisplayProtocol::report(const vnp::xpc::ObjectRef& reply) {
  try {
    // Decoding sits inside the try as well, so a reply that cannot be decoded also ends as a
    // failed report.
    return checked(SimulatorCoreDevice::decode<CoreDeviceReply::Envelope<Report>>(reply).output);
  } catch (...) {
    return failedWith(std::current_exception());
  }
}

}  // namespace vn
