// The movie reader: files of many small boxes, fragments and edit lists that claim more samples
// than there are bytes, boxes a demuxer took for the movie, a hole, and segment indexes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "vnp/av/AssetReader.h"

namespace vn::bench::outside {

namespace {

std::string movieOf(const std::string& name, std::size_t size, std::size_t boxLength) {
  std::string file;
  bigEndian(file, 24, 4);
  file += "ftypqt  ";
  file.append(12, '\0');
  std::string box;
  bigEndian(box, boxLength, 4);
  box += boxLength == size - 24 ? "mdat" : "free";
  box.resize(boxLength, '\0');
  file.reserve(size);
  while (file.size() + boxLength <= size) file += box;
  return writeFile(name + "-" + std::to_string(size), file);
}

std::string box(std::string_view type, const std::string& payload) {
  std::string out;
  bigEndian(out, payload.size() + 8, 4);
  return out + std::string(type) + payload;
}

std::string number(std::uint64_t value, std::size_t size) {
  std::string out;
  bigEndian(out, value, size);
  return out;
}

std::string u32(std::uint64_t value) { return number(value, 4); }

// A box whose fields begin with a version and flags.
std::string fullBox(std::string_view type, std::uint32_t versionAndFlags, const std::string& payload) {
  return box(type, u32(versionAndFlags) + payload);
}

// The movie at `path` again, written as `name` with its samples' lengths of one byte.
std::string withOneByteLengths(const std::string& name, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes[bytes.find("avcC") + 8] = '\xFC';
  return writeFile(name, bytes);
}

// A movie of one H.264 track, empty unless `sampleTable` fills it, and a fragment of `samples`
// one-byte samples without fields of their own, `inMovie` among the movie's boxes, and 16 bytes of
// media data unless `mediaData` says otherwise.
std::string fragmentedMovie(const std::string& name, std::uint32_t samples, const std::string& inMovie = {},
                            const std::string& sampleTable = {}, std::size_t mediaData = 16) {
  const std::string zeros(32, '\0');
  const std::string matrix = u32(0x10000) + zeros.substr(0, 12) + u32(0x10000) + zeros.substr(0, 12) + u32(0x40000000);
  const std::string avcC = box("avcC", std::string("\x01\x42\x00\x1e\xff\xe1", 6) + number(4, 2) +
                                           std::string("\x67\x42\x00\x1e\x01", 5) + number(2, 2) + "\x68\xce");
  const std::string avc1 = box("avc1", zeros.substr(0, 6) + number(1, 2) + zeros.substr(0, 16) + number(64, 2) +
                                           number(64, 2) + u32(0x480000) + u32(0x480000) + u32(0) + number(1, 2) +
                                           zeros + number(0x18, 2) + number(0xFFFF, 2) + avcC);
  const std::string stbl =
      box("stbl", fullBox("stsd", 0, u32(1) + avc1) +
                      (sampleTable.empty() ? fullBox("stts", 0, u32(0)) + fullBox("stsc", 0, u32(0)) +
                                                 fullBox("stsz", 0, u32(0) + u32(0)) + fullBox("stco", 0, u32(0))
                                           : sampleTable));
  const std::string minf = box("minf", fullBox("vmhd", 1, zeros.substr(0, 8)) +
                                           box("dinf", fullBox("dref", 0, u32(1) + fullBox("url ", 1, ""))) + stbl);
  const std::string mdia =
      box("mdia", fullBox("mdhd", 0, u32(0) + u32(0) + u32(90000) + u32(0) + u32(0x55C40000)) +
                      fullBox("hdlr", 0, u32(0) + "vide" + zeros.substr(0, 12) + "v" + zeros.substr(0, 1)) + minf);
  const std::string trak =
      box("trak",
          fullBox("tkhd", 3, u32(0) + u32(0) + u32(1) + zeros.substr(0, 28) + matrix + u32(64 << 16) + u32(64 << 16)) +
              mdia);
  const std::string mvhd = fullBox("mvhd", 0,
                                   u32(0) + u32(0) + u32(1000) + u32(0) + u32(0x10000) + number(0x100, 2) +
                                       zeros.substr(0, 10) + matrix + zeros.substr(0, 24) + u32(2));
  const std::string mvex = box("mvex", fullBox("trex", 0, u32(1) + u32(1) + u32(0) + u32(1) + u32(0)));
  const std::string traf =
      box("traf", fullBox("tfhd", 0x20000, u32(1)) + fullBox("tfdt", 0, u32(0)) + fullBox("trun", 0, u32(samples)));
  return writeFile(name, box("ftyp", "isom" + u32(512) + "isommp41") + box("moov", mvhd + trak + mvex + inMovie) +
                             box("moof", fullBox("mfhd", 0, u32(1)) + traf) +
                             box("mdat", std::string(mediaData, '\0')));
}

// A track of n one-byte samples in one chunk, its edit list of n/10 edits each covering them all:
// a reader that copied the samples an edit covers for each edit would hold n^2/10 of them.
std::string editedMovie(std::size_t n) {
  std::string edits;
  for (std::size_t i = 0; i < n / 10; ++i) edits += u32(n) + u32(0) + u32(0x10000);
  const std::string table = fullBox("stts", 0, u32(1) + u32(n) + u32(1)) +
                            fullBox("stsc", 0, u32(1) + u32(1) + u32(n) + u32(1)) +
                            fullBox("stsz", 0, u32(1) + u32(n)) + fullBox("stco", 0, u32(1) + u32(0)) +
                            box("edts", fullBox("elst", 0, u32(n / 10) + edits));
  return fragmentedMovie("edits-" + std::to_string(n), 1, {}, table, n + 1);
}

// n one-byte samples in the movie box's table, one size for them all, each paying two bytes of the
// media data (a one-byte length and a NAL unit's header); every other one a sync sample when
// `syncs` says so, which takes an stss entry each.
std::string oneByteSamples(std::size_t n, bool syncs) {
  std::string stss;
  for (std::size_t i = 0; syncs && i < n; i += 2) stss += u32(i + 1);
  const std::string table = fullBox("stts", 0, u32(1) + u32(n) + u32(1)) +
                            fullBox("stsc", 0, u32(1) + u32(1) + u32(n) + u32(1)) +
                            fullBox("stsz", 0, u32(1) + u32(n)) + fullBox("stco", 0, u32(1) + u32(0)) +
                            (syncs ? fullBox("stss", 0, u32(n / 2 + n % 2) + stss) : "");
  const std::string name = std::string(syncs ? "syncs-" : "one-size-") + std::to_string(n);
  return withOneByteLengths(name, fragmentedMovie(name, 0, {}, table, 2 * n));
}

// n samples of four-bit stz2 sizes, 0 and 1 by turns, so that no two follow evenly and each is an
// entry of its own: half a byte of the table a sample, and the three bytes of the file each pays
// for its entry, the table inside them.
std::string alternatingNibbleSizes(std::size_t n) {
  const std::string table =
      fullBox("stts", 0, u32(1) + u32(n) + u32(1)) + fullBox("stsc", 0, u32(1) + u32(1) + u32(n) + u32(1)) +
      fullBox("stz2", 0, u32(4) + u32(n) + std::string((n + 1) / 2, '\x01')) + fullBox("stco", 0, u32(1) + u32(0));
  const std::string name = "nibbles-" + std::to_string(n);
  return withOneByteLengths(name, fragmentedMovie(name, 0, {}, table, 3 * n - (n + 1) / 2));
}

// ---- boxes a demuxer read as the movie, a hole, segment indexes

// A fragmented movie of n one-byte samples and n bytes of media data, its moov and moof inside one
// top-level `wrapper` box: no movie box at all.
std::string wrappedMovie(const std::string& wrapper, std::size_t n) {
  const std::string name = wrapper + "-" + std::to_string(n);
  const std::string path = fragmentedMovie(name, static_cast<std::uint32_t>(n), {}, {}, n);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t movie = bytes.find("moov") - 4;
  const std::size_t media = bytes.rfind("mdat", bytes.size() - n) - 4;
  return writeFile(name,
                   bytes.substr(0, movie) + box(wrapper, bytes.substr(movie, media - movie)) + bytes.substr(media));
}

// A fragment of n one-byte samples over an mdat of n bytes that are a hole: n bytes long, a block
// or two on disk.
std::string movieOverAHole(std::size_t n) {
  const std::string path = fragmentedMovie("hole-" + std::to_string(n), static_cast<std::uint32_t>(n), {}, {}, 0);
  const auto size = std::filesystem::file_size(path);
  std::string header;
  bigEndian(header, 8 + n, 4);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(size - 8));
  file.write(header.data(), 4);
  file.close();
  std::filesystem::resize_file(path, size + n);
  return path;
}

// A fragmented movie with sidx boxes of 8,192 references each, n bytes of them, before its
// fragment, each box's references falling in size.
std::string fallingSegmentIndexes(std::size_t n) {
  std::string references;
  for (std::uint32_t i = 0; i < 8192; ++i) {
    bigEndian(references, 8192 - i, 4);
    bigEndian(references, 1, 4);
    bigEndian(references, 0x90000000, 4);
  }
  std::string head;
  bigEndian(head, 0, 4);      // version and flags
  bigEndian(head, 1, 4);      // reference id
  bigEndian(head, 90000, 4);  // timescale
  bigEndian(head, 0, 8);      // earliest presentation time, first offset
  bigEndian(head, 8192, 4);   // reserved, reference count
  const std::string sidx = box("sidx", head + references);
  const std::string name = "sidx-" + std::to_string(n);
  const std::string path = fragmentedMovie(name, 1);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.insert(bytes.find("moof") - 4, repeated(sidx, std::max<std::size_t>(n / sidx.size(), 1)));
  return writeFile(name, bytes);
}

void openMovie(const std::string& path) {
  vnp::fnd::ErrorRef error;
  benchmark::DoNotOptimize(vnp::av::AssetReader::create(path, &error));
}

}  // namespace

std::vector<Shape> movieShapes() {
  return {
      {"movie", kPlain, 64'000'000 / 10, [](std::size_t n) { return movieOf("plain", n, n - 24); }, openMovie},
      {"movie", "n bytes of 8-byte boxes", 64'000'000 / 10, [](std::size_t n) { return movieOf("tiny", n, 8); },
       openMovie},
      {"movie", "n bytes of 1 KiB boxes", 64'000'000 / 10, [](std::size_t n) { return movieOf("small", n, 1024); },
       openMovie},
      {"movie", "a fragment claiming 1000 n samples", 10'000,
       [](std::size_t n) {
         return fragmentedMovie("claim-" + std::to_string(n), static_cast<std::uint32_t>(1000 * n));
       },
       openMovie},
      {"movie", "n/10 edits each over n one-byte samples", 2'000, editedMovie, openMovie},
      {"movie", "n one-byte samples of one stsz size", 400'000, [](std::size_t n) { return oneByteSamples(n, false); },
       openMovie},
      {"movie", "n one-byte samples, every other a sync", 400'000,
       [](std::size_t n) { return oneByteSamples(n, true); }, openMovie},
      {"movie", "n samples of four-bit sizes, 0 and 1 by turns", 400'000, alternatingNibbleSizes, openMovie},
      {"movie", "n bytes of 8-byte boxes in moov/udta", 64'000'000 / 10,
       [](std::size_t n) {
         return fragmentedMovie("udta-" + std::to_string(n), 1, box("udta", repeated(box("free", ""), n / 8)));
       },
       openMovie},
      {"movie", "moov and moof of n samples in a hoov", 1'000'000,
       [](std::size_t n) { return wrappedMovie("hoov", n); }, openMovie},
      {"movie", "moov and moof of n samples in a free", 1'000'000,
       [](std::size_t n) { return wrappedMovie("free", n); }, openMovie},
      {"movie", "n one-byte samples over a hole", 8'000'000, movieOverAHole, openMovie},
      {"movie", "n bytes of falling sidx references", 590'000, fallingSegmentIndexes, openMovie},
  };
}

}  // namespace vn::bench::outside
