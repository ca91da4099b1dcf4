// The property lists a service reads again and again (every installed application's Info.plist at
// each listing), each read once for each change of its file: what was read is found again by the
// identity, size and times of the file it was read from and the members asked of it. One
// service's, used from its queue only; the lists it is asked for "soon" are read on a reader
// thread of the service's instead, so no list's bytes hold up the service's queue.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "vnp/cf/Value.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/posix/File.h"

namespace vnsim::runtime {

class KeptPropertyLists {
 public:
  // The members `keys` of the dictionary in the property list at `path`; nothing when it cannot
  // be read or holds no dictionary. Only those members are kept.
  std::optional<vnp::cf::Dict> members(const std::string& path, std::initializer_list<std::string_view> keys);
  // The same for a file a bundle keeps, found beneath it: read through that very file, never its
  // name again.
  std::optional<vnp::cf::Dict> members(const vnp::fnd::Bundle::File& file,
                                       std::initializer_list<std::string_view> keys);
  // Reads the lists asked for soon on `reader` (its only copy), keeping what they hold on `home`
  // (the service's queue) and calling `whenRead` there after each; without, they are read at once.
  void readOn(vnp::dispatch::Queue home, vnp::dispatch::Queue reader, std::function<void()> whenRead);
  // What is kept for a file a bundle keeps, or that it is still being read: a list not kept is
  // read on the reader, once for each file at a time, and found kept once read.
  struct Soon {
    std::optional<vnp::cf::Dict> members;
    bool beingRead = false;
  };
  Soon membersSoon(const vnp::fnd::Bundle::File& file, std::initializer_list<std::string_view> keys);
  // True while a list is being read on the reader.
  bool reading() const { return !reading_.empty(); }
  // A seam for the stand-in's tests: each read on the reader waits this long first.
  void slowReadsBy(std::chrono::milliseconds pause) { pause_ = pause; }
  // Keeps what `other` read as well: lists read elsewhere, for the same keys as asked for here.
  void adopt(const KeptPropertyLists& other);

 private:
  struct Kept {
    vnp::posix::FileStamp stamp;
    std::optional<vnp::cf::Dict> members;
    std::uint64_t askedIn = 0;
  };
  // Lets go of the lists not asked for since the last time: their files are gone or no longer
  // listed (applications uninstalled or replaced).
  void forgetUnasked();
  // A file read for other members (one list that is also another, by a link) is kept apart for
  // each set of them: the file's device and inode, and the keys asked for.
  using Identity = std::tuple<dev_t, ino_t, std::string>;
  static std::string keysOf(std::initializer_list<std::string_view> keys);
  // What is kept for the file of that stamp read for `keys`, marked as asked for; null when
  // nothing is.
  const std::optional<vnp::cf::Dict>* keptFor(const std::optional<vnp::posix::FileStamp>& now,
                                              std::initializer_list<std::string_view> keys);
  // Reads the open file and keeps its members under its stamp.
  std::optional<vnp::cf::Dict> read(const vnp::posix::Descriptor& file, std::initializer_list<std::string_view> keys);
  void keep(Identity identity, const vnp::posix::FileStamp& stamp, std::optional<vnp::cf::Dict> members);

  std::map<Identity, Kept> kept_;
  std::uint64_t round_ = 0;
  std::size_t forgetAt_ = 64;
  // The files being read on the reader, one read for each at a time.
  std::set<Identity> reading_;
  std::chrono::milliseconds pause_{0};
  struct Reader {
    vnp::dispatch::Queue home;
    vnp::dispatch::Queue queue;
    std::function<void()> whenRead;
  };
  // Last, so the reader's thread (ended with its last copy, this) ends before what it reads for.
  std::optional<Reader> reader_;
};

}  // namespace vnsim::runtime
