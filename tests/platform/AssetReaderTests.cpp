// The movie reader against the writer beside it: every kind of movie the writer makes reads back
// sample for sample (bytes, times, sync flags), and ffprobe's packet list of the same file agrees
// with the sample table the reader walked.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/linux/vtavcodec/MovieBoxes.h"
#include "tests/support/Command.h"
#include "tests/support/MovieRoundTrip.h"
#include "tests/support/MovieSamples.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using vn::testing::kMovieTicks;
using vn::testing::MovieSampleRecord;

// Three seconds at about 30 frames a second, some frames longer than others, a sync frame a
// second and samples of one to three NAL units of a few bytes to a few kilobytes; the first starts
// `start` after the session.
std::vector<MovieSampleRecord> someSamples(bool hevc, std::int64_t start) {
  std::vector<MovieSampleRecord> samples;
  std::int64_t time = start;
  for (std::uint32_t i = 0; i < 90; ++i) {
    const bool sync = i % 30 == 0;
    std::vector<std::vector<std::uint8_t>> units;
    for (std::uint32_t unit = 0; unit <= i % 3; ++unit) {
      units.push_back(vn::testing::movieNALUnit(hevc, sync, 2 + (i * 37 + unit * 1001) % 3000, i * 7 + unit));
    }
    const std::int64_t duration = i % 7 == 3 ? 4500 : i % 11 == 5 ? 1500 : 3000;
    samples.push_back({vn::testing::lengthPrefixed(units), time, duration, sync});
    time += duration;
  }
  return samples;
}

// ffprobe's packets of the first video stream, and that stream's time base.
struct Probed {
  std::string timeBase;
  nlohmann::json packets;
};

Probed probe(const std::string& path) {
  const auto result =
      vn::testing::runCommand({"/usr/bin/ffprobe", "-v", "fatal", "-select_streams", "v:0", "-show_entries",
                               "stream=time_base", "-show_packets", "-of", "json", path});
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  const auto json = nlohmann::json::parse(result.output, nullptr, false);
  if (json.is_discarded() || !json.contains("streams") || json["streams"].empty()) return {};
  return {json["streams"][0].value("time_base", ""), json.value("packets", nlohmann::json::array())};
}

vnp::av::MovieTable walk(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::uint64_t>(file.tellg());
  return vnp::av::readMovie(file, size, size);
}

TEST(AssetReader, EveryMovieTheWriterMakesReadsBackSampleForSample) {
  for (const vn::testing::MovieRecipe& recipe : vn::testing::kEveryMovie) {
    for (const std::int64_t start : {0, 4500}) {
      SCOPED_TRACE(std::string(recipe.name) + ", starting at " + std::to_string(start));
      vn::testing::ScratchDirectory directory("movie");
      const std::string path = directory.path() + "/movie";
      const auto written = someSamples(recipe.hevc, start);
      // A fragmented movie has no edit to delay its first sample: the writer refuses one that starts late.
      if (recipe.fragmented && start > 0) {
        EXPECT_EQ(vn::testing::writeMovie(path, recipe, written),
                  "The first sample of a fragmented movie starts after its session.");
        continue;
      }
      ASSERT_EQ(vn::testing::writeMovie(path, recipe, written), "");

      const auto read = vn::testing::readMovieBack(path);
      ASSERT_EQ(read.error, "");
      EXPECT_EQ(read.timescale, kMovieTicks);
      ASSERT_EQ(read.samples.size(), written.size());
      for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(read.samples[i], written[i]) << "sample " << i;
      }

      // The table the reader walked is the packet list ffprobe reads. ffprobe's own durations are
      // its parser's guesses over these made-up NAL units: a sample's duration is where the next
      // one starts.
      const auto table = walk(path);
      ASSERT_TRUE(table.video);
      const Probed probed = probe(path);
      EXPECT_EQ(probed.timeBase, "1/" + std::to_string(table.video->timescale));
      const std::vector<vnp::av::MovieSample> samples = vn::testing::samplesOf(*table.video);
      ASSERT_EQ(probed.packets.size(), samples.size());
      for (std::size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const vnp::av::MovieSample& sample = samples[i];
        const auto& packet = probed.packets[i];
        EXPECT_EQ(packet["pts"].get<std::int64_t>(), sample.presentationTime());
        EXPECT_EQ(packet["dts"].get<std::int64_t>(), sample.decodeTime);
        if (i + 1 < probed.packets.size()) {
          EXPECT_EQ(probed.packets[i + 1]["dts"].get<std::int64_t>() - sample.decodeTime, sample.duration);
        }
        EXPECT_EQ(packet["size"].get<std::string>(), std::to_string(sample.size));
        EXPECT_EQ(packet["pos"].get<std::string>(), std::to_string(sample.offset));
        EXPECT_EQ(packet["flags"].get<std::string>().starts_with("K"), sample.sync);
      }
    }
  }
}

}  // namespace
