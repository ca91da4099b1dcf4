// A chapter track appended to a small movie, byte for byte: the samples' mdat and the rewritten
// moov after the movie, the video track referring to the text track, the old moov freed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/linux/vtavcodec/MovieChapterTrack.h"
#include "tests/support/ScratchDirectory.h"
#include "vnbase/bytes/ByteWriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes a big-endian size, a four-character type and whatever the payload callback emits. The
// size is only known once the payload has run, so its four bytes are reserved first and patched
// last; nested calls thus settle inner sizes before outer ones. The size counts itself and the
// type: a four-byte payload gives 12.
void writeBox(vnbase::ByteWriter& out, const char* type, const std::function<void()>& payload) {
  const std::size_t start = out.reserve(4);
  out.text(type);
  payload();
  out.patchBigEndian(start, out.size() - start, 4);
}

// The track id must stay the last four bytes, since the tests tell the old and rewritten headers
// apart by it. The box is 8 + 12 + 4 + 4 + 76 + 4 = 108 bytes, 0x6c in the expected dump.
void writeMovieHeader(vnbase::ByteWriter& out, std::uint32_t nextTrackId) {
  writeBox(out, "mvhd", [&] {
    out.fill(12);           // version, flags, creation and modification times
    out.bigEndian32(1000);  // timescale
    out.bigEndian32(3000);  // duration
    out.fill(76);
    out.bigEndian32(nextTrackId);
  });
}

// ftyp, an mdat of four bytes, and a moov of a movie header and one video track; a stray header,
// too short to read, may come before the movie header.
Bytes smallMovie(bool strayHeaderFirst = false) {
  vnbase::ByteWriter out;
  writeBox(out, "ftyp", [&] {
    out.text("qt  ");
    out.bigEndian32(0);
  });
  // A recognisable payload, to show that the existing media bytes stay where they were.
  writeBox(out, "mdat", [&] { out.bigEndian32(0xDEADBEEF); });
  writeBox(out, "moov", [&] {
    // This mvhd is 12 bytes in all and ends after the value 7, well short of where a next track id
    // would be.
    if (strayHeaderFirst) writeBox(out, "mvhd", [&] { out.bigEndian32(7); });
    // Track 1 is taken below, so 2 is the next free id: the appended track gets 2 and the
    // rewritten header must say 3.
    writeMovieHeader(out, 2);
    writeBox(out, "trak", [&] {
      writeBox(out, "tkhd", [&] {
        out.fill(12);
        out.bigEndian32(1);  // track ID
        out.fill(68);
      });
      writeBox(out, "mdia", [&] {
        writeBox(out, "hdlr", [&] {
          out.fill(8);
          out.text("vide");
          out.fill(13);
        });
      });
    });
  });
  return out.take();
}

// Binary mode and stream buffer iterators keep every byte, whitespace included. A file that can't
// be opened yields an empty vector, which then fails the comparison in the caller.
Bytes fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Two lowercase digits per byte, high nibble first, so 0xDE becomes "de" and a byte offset doubles
// to a text offset.
std::string hexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

TEST(MovieChapterTrack, AppendsTheTextTrackAndANewMoovAfterTheMovie) {
  const vn::testing::ScratchDirectory directory{"chapters"};
  const Bytes original = smallMovie();
  const auto path = directory.write("movie.mov", std::string(original.begin(), original.end()));
  vnp::av::TextTrack track;
  // A complete 12-byte box with its own size and type; it has to turn up unchanged as the single
  // entry of stsd.
  track.sampleDescription = {0, 0, 0, 12, 't', 'e', 'x', 't', 0, 0, 0, 1};
  // Packed into mdhd as three five-bit letters counted from a = 1: 5, 14 and 7 give 0x15c7.
  track.language = "eng";
  // The text track runs at 600 units a second and the movie at 1000, so 300 becomes an empty edit
  // of 500 (0x1f4, media time -1). The samples' 2400 units become a second edit of 4000, and tkhd
  // carries the sum, 4500 (0x1194).
  track.startTime = 300;
  // Each sample is its bytes and its duration. The bytes go back to back into one chunk, 3 + 3 + 4
  // = 10, making an mdat of 18 (0x12). The two equal durations share one stts entry and the third
  // gets its own. The chunk offset in stco is 16 + 12 + 257 bytes of old movie plus the 8-byte
  // mdat header: 293, or 0x125.
  track.samples = {{{0, 1, 'A'}, 600}, {{0, 1, 'B'}, 600}, {{0, 2, 'C', 'D'}, 1200}};
  // Asserted, not just expected, because the file's bytes are worth comparing only after this
  // result.
  ASSERT_EQ(vnp::av::appendChapterTrack(path, track), "");
  // The free box is the old moov, its type alone changed.
  EXPECT_EQ(
      hexOf(fileBytes(path)),
      "00000010667479707174202000000000"                                                                  // ftyp
      "0000000c6d646174deadbeef"                                                                          // mdat
      "00000101667265650000006c6d766864000000000000000000000000000003e800000bb8000000000000000000000000"  // free
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000020000008d7472616b0000005c746b6864000000000000000000000000"
      "000000010000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000296d6469610000002168646c720000000000000000"
      "7669646500000000000000000000000000"
      "000000126d64617400014100014200024344"                                                              // mdat
      "000002be6d6f6f76"                                                                                  // moov
      "0000006c6d766864000000000000000000000000000003e800000bb80000000000000000000000000000000000000000"  //   mvhd
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000003"
      "000000a17472616b"                                                                                  //   trak
      "0000005c746b686400000000000000000000000000000001000000000000000000000000000000000000000000000000"  //     tkhd
      "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000296d646961"                                                                                  //     mdia
      "0000002168646c7200000000000000007669646500000000000000000000000000"                                //       hdlr
      "0000001474726566"                                                                                  //     tref
      "0000000c6368617000000002"                                                                          //       chap
      "000001a97472616b"                                                                                  //   trak
      "0000005c746b686400000000000000000000000000000002000000000000119400000000000000000000000000000000"  //     tkhd
      "0001000000000000000000000000000000010000000000000000000000000000400000000000000000000000"
      "0000003065647473"                                                                  //     edts
      "00000028656c73740000000000000002000001f4ffffffff0001000000000fa00000000000010000"  //       elst
      "000001156d646961"                                                                  //     mdia
      "000000206d646864000000000000000000000000000002580000096015c70000"                  //       mdhd
      "0000002168646c7200000000000000007465787400000000000000000000000000"                //       hdlr
      "000000cc6d696e66"                                                                  //       minf
      "0000000c6e6d686400000000"                                                          //         nmhd
      "0000002464696e66"                                                                  //         dinf
      "0000001c6472656600000000000000010000000c75726c2000000001"                          //           dref
      "000000947374626c"                                                                  //         stbl
      "0000001c7374736400000000000000010000000c7465787400000001"                          //           stsd
      "00000020737474730000000000000002000000020000025800000001000004b0"                  //           stts
      "0000001c737473630000000000000001000000010000000300000001"                          //           stsc
      "000000207374737a000000000000000000000003000000030000000300000004"                  //           stsz
      "000000147374636f000000000000000100000125"                                          //           stco
  );
}

// Only the header the next track id was read from is rewritten; a stray one is copied as it was.
TEST(MovieChapterTrack, RewritesOnlyTheMovieHeaderItRead) {
  const vn::testing::ScratchDirectory directory{"chapters"};
  const Bytes original = smallMovie(true);
  const auto path = directory.write("movie.mov", std::string(original.begin(), original.end()));
  vnp::av::TextTrack track;
  // One sample is enough here, as only the movie headers are checked; the other fields keep their
  // defaults.
  track.samples.push_back({{0, 1, 'A'}, 600});
  ASSERT_EQ(vnp::av::appendChapterTrack(path, track), "");

  // Drops as many digits as the original movie had, leaving just the appended part. The freed
  // moov, which still holds both old headers, therefore can't satisfy the search.
  const std::string written = hexOf(fileBytes(path)).substr(hexOf(original).size());
  vnbase::ByteWriter header;
  writeMovieHeader(header, 3);
  // Searching for both headers as one string also pins their order and adjacency: the stray box
  // with its 7 intact, directly followed by the full header with the id raised from 2 to 3.
  EXPECT_NE(written.find("0000000c6d76686400000007" + hexOf(header.take())), std::string::npos) << written;
}

}  // namespace
