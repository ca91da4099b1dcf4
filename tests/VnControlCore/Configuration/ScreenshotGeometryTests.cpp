/*
 * Drives ScreenshotGeometry::plan through a table of requests and checks either the crop, factor
 * and output size it returns or the error it throws. Source size and screen scale are plain
 * arguments, so the geometry is tested without a device. Further tests fix the wording of errors
 * and descriptions and the mapping from format names to encodings. The last test uses a recording
 * implementation of ScreenshotCommands to show that taking a screenshot by format name builds a
 * full configuration and forwards it to the overload that accepts one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "VnControlCore/Commands/ScreenshotCommands.h"
#include "VnControlCore/Configuration/ScreenshotGeometry.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace vn {
namespace {

using vnp::cg::CGRect;
using vnp::cg::CGRectMake;
using vnp::cg::CGSize;
using E = ScreenshotGeometryError;

// Ordered comparisons with NaN are false, so a check written as "x <= 0" would let it through. The
// table expects an error wherever NaN is passed as a factor, size, origin or screen scale.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity is greater than zero and so passes a bare positivity check. It needs cases of its own
// for the factor, the source size and the crop origin.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sets only the three fields that the planning cases vary. Encoding and display keep the defaults
// of ScreenshotConfiguration.
ScreenshotConfiguration configuration(std::optional<CGRect> crop, ScreenshotScale scale, ScreenshotUnit unit) {
  ScreenshotConfiguration configuration;
  configuration.cropRect = crop;
  configuration.scale = scale;
  configuration.unit = unit;
  return configuration;
}

// One row of the planning table. When errorCase is set the expected crop, factor and output are
// not looked at, so error rows fill them with 0 and {}.
struct PlanCase {
  const char* name;
  std::optional<CGRect> crop;
  ScreenshotScale scale;
  ScreenshotUnit unit;
  CGSize source;
  // Pixels per point. It is empty when the target reports no scale, which matters only if a crop
  // or a fit bound has to be converted from points.
  std::optional<double> screenScale;
  // Either a plan ...
  std::optional<CGRect> expectedCrop;
  // The factor applied after cropping, at most 1 in the rows that expect a plan. A fit bound
  // larger than the image gives 1, not an enlargement.
  double expectedFactor = 0;
  CGSize expectedOutput;
  // ... or the index of the error case.
  std::optional<std::size_t> errorCase;
};

constexpr auto pixels = ScreenshotUnit::pixels;
constexpr auto points = ScreenshotUnit::points;
// In pixels. At a screen scale of 3 this is 390x844 points, which is why the fit cases use a width
// of 390.
const CGSize phone{1170, 2532};

// Reduces an error to the position of its alternative in the variant, so a table row can name the
// expected kind without building its payload.
std::size_t caseOf(const E::Case& value) { return value.index(); }
// These numbers must follow the order of the alternatives in E::Case. Reordering the variant
// without changing them would make the error rows compare against the wrong kind.
constexpr std::size_t kScaleFactorOutOfRange = 0, kFitBoundNotPositive = 1, kCropExtentNotPositive = 2,
                      kCropOutsideBounds = 3, kSourceSizeNotPositive = 4, kFitBoundsEmpty = 5, kScreenScaleUnknown = 6;

// Covers the order of the checks as well as their results. A zero-sized crop in points with no
// screen scale reports the unknown scale, because conversion to pixels comes before the extent
// check.
TEST(ScreenshotGeometryTests, PlansOrFailsEachRequest) {
  const auto native = ScreenshotScale::native();
  // Worked rows: a crop of (10, 10, 100, 100) points at scale 3 becomes (30, 30, 300, 300) pixels.
  // A crop from x = 1000 with width 500 ends at 1500 and is cut at 1170, leaving 170. Edges 0.5
  // and 10.5 widen outward to 0 and 11. Fitting 1000x1266 compares 1000/1170, about 0.85, with
  // 1266/2532 = 0.5 and takes the smaller. A crop from -1e308 with width 1e308 ends at 0 and so
  // shares no area with the screen, while -infinity plus infinity gives a NaN edge.
  const std::vector<PlanCase> cases = {
      {"whole image", std::nullopt, native, pixels, phone, std::nullopt, std::nullopt, 1, {1170, 2532}, {}},
      {"crop in points",
       CGRectMake(10, 10, 100, 100),
       native,
       points,
       phone,
       3,
       CGRectMake(30, 30, 300, 300),
       1,
       {300, 300},
       {}},
      {"crop clamped",
       CGRectMake(1000, 0, 500, 100),
       native,
       pixels,
       phone,
       {},
       CGRectMake(1000, 0, 170, 100),
       1,
       {170, 100},
       {}},
      {"crop made integral",
       CGRectMake(0.5, 0.5, 10, 10),
       native,
       pixels,
       phone,
       {},
       CGRectMake(0, 0, 11, 11),
       1,
       {11, 11},
       {}},
      {"crop outside", CGRectMake(2000, 0, 10, 10), native, pixels, phone, {}, {}, 0, {}, kCropOutsideBounds},
      {"crop of zero width", CGRectMake(0, 0, 0, 10), native, pixels, phone, {}, {}, 0, {}, kCropExtentNotPositive},
      {"points without a screen scale, before the extent",
       CGRectMake(0, 0, 0, 0),
       native,
       points,
       phone,
       {},
       {},
       0,
       {},
       kScreenScaleUnknown},
      {"points with a NaN screen scale",
       CGRectMake(0, 0, 1, 1),
       native,
       points,
       phone,
       kNaN,
       {},
       0,
       {},
       kScreenScaleUnknown},
      {"points without crop need no scale",
       std::nullopt,
       ScreenshotScale::factor(0.5),
       points,
       phone,
       {},
       {},
       0.5,
       {585, 1266},
       {}},
      {"factor 0.5", std::nullopt, ScreenshotScale::factor(0.5), pixels, phone, {}, {}, 0.5, {585, 1266}, {}},
      {"factor 1.5", std::nullopt, ScreenshotScale::factor(1.5), pixels, phone, {}, {}, 0, {}, kScaleFactorOutOfRange},
      {"factor 0", std::nullopt, ScreenshotScale::factor(0), pixels, phone, {}, {}, 0, {}, kScaleFactorOutOfRange},
      {"factor NaN", std::nullopt, ScreenshotScale::factor(kNaN), pixels, phone, {}, {}, 0, {}, kScaleFactorOutOfRange},
      {"factor infinite",
       std::nullopt,
       ScreenshotScale::factor(kInf),
       pixels,
       phone,
       {},
       {},
       0,
       {},
       kScaleFactorOutOfRange},
      {"tiny factor keeps a pixel",
       std::nullopt,
       ScreenshotScale::factor(1e-9),
       pixels,
       phone,
       {},
       {},
       1e-9,
       {1, 1},
       {}},
      {"fit 390 points",
       std::nullopt,
       ScreenshotScale::fit(390, std::nullopt),
       points,
       phone,
       3,
       {},
       1,
       {1170, 2532},
       {}},
      {"fit 390 pixels",
       std::nullopt,
       ScreenshotScale::fit(390, std::nullopt),
       pixels,
       phone,
       {},
       {},
       1.0 / 3,
       {390, 844},
       {}},
      {"fit height wins", std::nullopt, ScreenshotScale::fit(1000, 1266), pixels, phone, {}, {}, 0.5, {585, 1266}, {}},
      {"fit never enlarges",
       std::nullopt,
       ScreenshotScale::fit(INT64_MAX, INT64_MAX),
       pixels,
       phone,
       {},
       {},
       1,
       {1170, 2532},
       {}},
      {"fit empty",
       std::nullopt,
       ScreenshotScale::fit(std::nullopt, std::nullopt),
       pixels,
       phone,
       {},
       {},
       0,
       {},
       kFitBoundsEmpty},
      {"fit width 0", std::nullopt, ScreenshotScale::fit(0, 10), pixels, phone, {}, {}, 0, {}, kFitBoundNotPositive},
      {"fit height most negative",
       std::nullopt,
       ScreenshotScale::fit(std::nullopt, INT64_MIN),
       pixels,
       phone,
       {},
       {},
       0,
       {},
       kFitBoundNotPositive},
      {"fit in points without scale",
       std::nullopt,
       ScreenshotScale::fit(10, std::nullopt),
       points,
       phone,
       {},
       {},
       0,
       {},
       kScreenScaleUnknown},
      {"source of half a pixel", std::nullopt, native, pixels, {0.5, 10}, {}, {}, 0, {}, kSourceSizeNotPositive},
      {"source NaN", std::nullopt, native, pixels, {kNaN, 10}, {}, {}, 0, {}, kSourceSizeNotPositive},
      {"source infinite", std::nullopt, native, pixels, {kInf, 10}, {}, {}, 0, {}, kSourceSizeNotPositive},
      {"crop NaN origin", CGRectMake(kNaN, 0, 10, 10), native, pixels, phone, {}, {}, 0, {}, kCropOutsideBounds},
      {"crop NaN width", CGRectMake(0, 0, kNaN, 10), native, pixels, phone, {}, {}, 0, {}, kCropExtentNotPositive},
      {"crop infinite origin", CGRectMake(kInf, 0, 10, 10), native, pixels, phone, {}, {}, 0, {}, kCropOutsideBounds},
      {"crop from minus infinity",
       CGRectMake(-kInf, 0, kInf, 10),
       native,
       pixels,
       phone,
       {},
       {},
       0,
       {},
       kCropOutsideBounds},
      {"crop huge", CGRectMake(-1e308, -1e308, 1e308, 1e308), native, pixels, phone, {}, {}, 0, {}, kCropOutsideBounds},
      {"crop covering all",
       CGRectMake(-1e300, -1e300, 1e301, 1e301),
       native,
       pixels,
       phone,
       {},
       CGRectMake(0, 0, 1170, 2532),
       1,
       {1170, 2532},
       {}},
      {"crop in huge points",
       CGRectMake(0, 0, 10, 10),
       native,
       points,
       phone,
       1e308,
       CGRectMake(0, 0, 1170, 2532),
       1,
       {1170, 2532},
       {}},
      {"crop narrower than a pixel at the edge",
       CGRectMake(1170, 0, 10, 10),
       native,
       pixels,
       phone,
       {},
       {},
       0,
       {},
       kCropOutsideBounds},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since the checks below share the same lines for
    // the whole table.
    SCOPED_TRACE(c.name);
    const auto request = configuration(c.crop, c.scale, c.unit);
    if (c.errorCase) {
      // Inside namespace vn, testing:: means vn::testing, the project's helpers, and not the
      // GoogleTest namespace.
      auto error = testing::thrown<E>([&] { ScreenshotGeometry::plan(request, c.source, c.screenScale); });
      EXPECT_EQ(caseOf(error.value()), *c.errorCase) << error.description();
      // There is no plan to compare once the call has thrown.
      continue;
    }
    const ScreenshotPlan plan = ScreenshotGeometry::plan(request, c.source, c.screenScale);
    EXPECT_EQ(plan.cropRect, c.expectedCrop);
    // The factor may come from a division, such as 390 / 1170 against the expected 1.0 / 3, so a
    // few units in the last place are tolerated. Crop and output size are compared exactly,
    // because they end up as whole pixels.
    EXPECT_DOUBLE_EQ(plan.scaleFactor, c.expectedFactor);
    EXPECT_EQ(plan.outputSize, c.expectedOutput);
  }
}

TEST(ScreenshotGeometryTests, ErrorTexts) {
  // The last row uses sizes that an integer conversion would spoil: 1e20 is beyond the 64-bit
  // range, about 9.2e18, yet prints in full, and -0.5 prints as 0 with no minus sign. Rects keep
  // one decimal and print NaN as "nan".
  const std::vector<std::pair<E, std::string>> cases = {
      {E(E::ScaleFactorOutOfRange{1.5}),
       "Scale factor 1.5 is not in the range (0, 1]; a screenshot can be shrunk but not enlarged"},
      {E(E::FitBoundNotPositive{0}), "Fit bound 0 is not positive"},
      {E(E::CropExtentNotPositive{CGRectMake(0, 0, 0, 10)}),
       "Crop rect (0.0, 0.0, 0.0, 10.0) has a non-positive width or height"},
      {E(E::CropOutsideBounds{CGRectMake(2000, 0, 10, 10), {1170, 2532}}),
       "Crop rect (2000.0, 0.0, 10.0, 10.0) lies entirely outside a screen of 1170x2532 pixels"},
      {E(E::SourceSizeNotPositive{{0.5, 10}}), "Captured image of (0.5, 10.0) has a non-positive width or height"},
      {E(E::FitBoundsEmpty{}), "A fit needs at least one of a maximum width or a maximum height"},
      {E(E::ScreenScaleUnknown{}),
       "This target does not report a screen scale, so a screenshot region cannot be given in points; use pixels"},
      // Integer forms never go through an integer type.
      {E(E::CropOutsideBounds{CGRectMake(kNaN, 0, 1, 1), {1e20, -0.5}}),
       "Crop rect (nan, 0.0, 1.0, 1.0) lies entirely outside a screen of 100000000000000000000x0 pixels"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

// Quality is printed with two decimals and the scale factor with four.
TEST(ScreenshotGeometryTests, Descriptions) {
  EXPECT_EQ(ScreenshotEncoding::jpeg(0.8).description(), "JPEG (quality 0.80)");
  EXPECT_EQ(ScreenshotEncoding::png().description(), "PNG");
  EXPECT_EQ(ScreenshotEncoding::tiff().description(), "TIFF");
  EXPECT_EQ(ScreenshotScale::factor(0.5).description(), "Factor 0.5000");
  EXPECT_EQ(ScreenshotScale::fit(390, std::nullopt).description(), "Fit 390xunbounded");
  // Building a fit does not validate its bounds, so -4 can be described here. Such a bound is
  // rejected only when a plan is made.
  EXPECT_EQ(ScreenshotScale::fit(std::nullopt, -4).description(), "Fit unboundedx-4");
  EXPECT_EQ(ScreenshotScale::native().description(), "Native");

  // A default configuration is a PNG of the full active display at native scale, in pixels.
  ScreenshotConfiguration whole;
  EXPECT_EQ(whole.description(), "Encoding PNG | Crop full screen | Scale Native | Unit pixels | Display active");
  // The values are positional and follow the field order: encoding, crop, scale, unit, display.
  ScreenshotConfiguration cropped{ScreenshotEncoding::jpeg(0.5), CGRectMake(1, 2, 3, 4), ScreenshotScale::factor(0.25),
                                  ScreenshotUnit::points, DisplaySelection::display("A1")};
  EXPECT_EQ(
      cropped.description(),
      "Encoding JPEG (quality 0.50) | Crop (1.0, 2.0, 3.0, 4.0) | Scale Factor 0.2500 | Unit points | Display A1");
}

TEST(ScreenshotGeometryTests, EncodingsFromFormatNames) {
  EXPECT_EQ(ScreenshotEncoding::fromFormat(ScreenshotFormat::png()), ScreenshotEncoding::png());
  // A bare format name carries no quality, so JPEG gets 0.8. The next check shows that quality
  // takes part in equality, which gives this comparison its force.
  EXPECT_EQ(ScreenshotEncoding::fromFormat(ScreenshotFormat::jpeg()), ScreenshotEncoding::jpeg(0.8));
  EXPECT_NE(ScreenshotEncoding::jpeg(0.8), ScreenshotEncoding::jpeg(0.7));
  EXPECT_EQ(ScreenshotEncoding::jpeg(0.3).compressionQuality(), 0.3);
  // TIFF has no quality setting, so the result is empty and not a number such as 1.
  EXPECT_EQ(ScreenshotEncoding::tiff().compressionQuality(), std::nullopt);
  EXPECT_EQ(ScreenshotEncoding::tiff().format(), ScreenshotImageFormat::tiff);
  EXPECT_EQ(fromRawValue<ScreenshotImageFormat>("jpeg"), ScreenshotImageFormat::jpeg);
  // Raw values are matched with letter case, so "JPEG" is unknown.
  EXPECT_EQ(fromRawValue<ScreenshotImageFormat>("JPEG"), std::nullopt);
  EXPECT_EQ(ScreenshotImageFormats::contentType(ScreenshotImageFormat::tiff), "public.tiff");
  auto error = testing::thrown<ScreenshotFormatError>([] { ScreenshotEncoding::fromFormat({"gif"}); });
  EXPECT_EQ(error.description(), "gif is not a recognized screenshot format");
}

// Records what it is asked for and answers with fixed bytes.
class RecordingScreenshotCommands final : public ScreenshotCommands {
 public:
  using ScreenshotCommands::take;
  // Overriding one overload would hide the others of the base class, so the using-declaration
  // keeps take(ScreenshotFormat) callable on this type. This function is not a coroutine itself:
  // the request is recorded at the call, before the returned task is run.
  Task<ScreenshotResult> take(ScreenshotConfiguration configuration) override {
    requests.push_back(configuration);
    return answer();
  }
  std::vector<ScreenshotConfiguration> requests;

 private:
  // A static coroutine holds no pointer to the commands object, so the task it returns does not
  // depend on that object's lifetime.
  static Task<ScreenshotResult> answer() {
    ScreenshotResult result;
    result.imageData = {1, 2, 3};
    co_return result;
  }
};

TEST(ScreenshotGeometryTests, TakeByFormatName) {
  RecordingScreenshotCommands commands;
  // The error leaves the call itself. The task is never run here, so a failure delayed until then
  // would not be seen.
  auto error = testing::thrown<ScreenshotFormatError>([&] { (void)commands.take(ScreenshotFormat{"PNG"}); });
  EXPECT_TRUE(std::holds_alternative<ScreenshotFormatError::UnrecognizedFormat>(error.value()));
  // The name is checked before the configuration overload is reached, so a bad one causes no
  // request.
  EXPECT_TRUE(commands.requests.empty());

  // The overload by format name yields only the image bytes, taken from the imageData of the full
  // result.
  EXPECT_EQ(testing::runTask(commands.take(ScreenshotFormat::jpeg())), (std::vector<std::uint8_t>{1, 2, 3}));
  // Fatal on purpose, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(commands.requests.size(), 1u);
  // Refers into the vector, so another take after this point could leave it dangling.
  const ScreenshotConfiguration& asked = commands.requests.front();
  EXPECT_EQ(asked.encoding, ScreenshotEncoding::jpeg(0.8));
  EXPECT_EQ(asked.cropRect, std::nullopt);
  EXPECT_EQ(asked.scale, ScreenshotScale::native());
  EXPECT_EQ(asked.unit, ScreenshotUnit::pixels);
  EXPECT_EQ(asked.display, DisplaySelection::active());
}

}  // namespace
}  // namespace vn
