// Host file-system steps of the file containers that the standard library does not offer as they
// are needed: nothing here replaces an existing item unless asked, and links stay links. Every
// step names items by a directory already open and a name in it, and never follows a link below
// that directory, so a tree that another process rearranges cannot lead a step elsewhere.
// Failures are std::filesystem::filesystem_error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "vnp/posix/Descriptor.h"

namespace vn {

struct HostFileSystem {
  // The item `name` in the open directory `directory`; `path` names it in messages. A name of "."
  // is the directory itself, for the steps that read it. `reach` is the length of the path that
  // bounds how deep the steps go below it: the path below a container's root for an item in a
  // container, the whole path for one elsewhere on the host.
  struct Place {
    int directory = -1;
    std::string name;
    std::string path;
    std::size_t reach = 0;
  };
  // A Place that holds its directory open.
  struct OpenPlace {
    vnp::posix::Descriptor directory;
    std::string name;
    std::string path;
    std::size_t reach = 0;
    Place place() const { return {directory.get(), name, path, reach}; }
  };

  // How a copy gives its items their modes: as the source's, set-ID and sticky bits included, or
  // as new items are made (permission bits only, the umask applied), as cp without -p does.
  enum class Modes { kept, asNew };

  // "out/docs/" and "out/docs" name the same item; "/" stays.
  static std::string withoutTrailingSeparators(std::string path);
  // The item at a host path, its parent directory resolved as the host resolves it; trailing
  // separators are dropped, after a path that ends in one is refused ("Not a directory") when it
  // names an item that is no folder, through a link too.
  static OpenPlace onHost(const std::filesystem::path& path);
  // Entry names of the open directory, hidden ones included, "." and ".." not.
  static std::vector<std::string> entries(int directory, const std::string& path);

  // Copies a file, a link (as a link) or a directory with everything below it. Fails when an
  // item exists at `to`, and on any other kind of item (a socket, a FIFO, a device). A file is
  // copied by its data alone, so a sparse one keeps its holes, and files that are one file under
  // several names in the item stay one in the copy; a few descriptors are held at once however
  // deep the tree is, as for removals.
  static void copyItem(const Place& from, const Place& to, Modes modes = Modes::kept);
  // Renames; fails when an item exists at `to` (a plain rename would replace it).
  static void moveItem(const Place& from, const Place& to);
  // Removes a file, a link or a directory with everything below it; fails when nothing is there.
  static void removeItem(const Place& place);
  // Removes a copy of this process's own that could not be completed. As removeItem, but each
  // folder is first opened to its owner: the copy gave folders their source's modes, so one may
  // be unreadable or read-only, and one the copy could not open may still have the mode 0 it was
  // made with.
  static void removeCopy(const Place& place);
  // Puts the complete item at `replacement` in the place of whatever is at `target` (exchanged in
  // one step where the file system can) and removes the old item. When this fails the old item
  // is still at `target` or, once exchanged, at `replacement`.
  static void replaceItem(const Place& replacement, const Place& target);
  // A fresh name beside the item `name` for a copy that is not complete yet.
  static std::string partialName(const std::string& name);
};

}  // namespace vn
