// Feeds arbitrary bytes, as a finished movie, to the chapter rewrite: it reads the top-level boxes
// and the moov's, and either adds the track or says why not; a refused movie is left as it was.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/Amplification.h"
#include "platform/linux/vtavcodec/MovieChapterTrack.h"
#include "tests/support/ScratchDirectory.h"

namespace {

// The rewrite holds the movie's boxes it reads, each once.
constexpr vn::fuzz::Allowance kAllowance{.held = 8, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Removed when the run ends, as libFuzzer ends a run by exit.
  static const vn::testing::ScratchDirectory scratch("vn-fuzz-movie");
  static const std::string path = scratch / "movie.mov";
  const std::string movie(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << movie;
  const vn::fuzz::Amplification bound(size, kAllowance);
  vnp::av::TextTrack track;
  track.samples.push_back({{0, 1, 'A'}, 600});
  const std::string problem = vnp::av::appendChapterTrack(path, track);
  if (!problem.empty()) {
    std::ifstream file(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (after != movie) __builtin_trap();
  }
  return 0;
}
