// A Mach-O executable on the host: its name, architectures, the UUID of its first image that has
// one, its run paths and its path, read by a small reader of our own (thin 32- and 64-bit files and universal
// files with 32-bit slice tables, in both byte orders). Malformed contents past the magic never
// fail: they only shorten what is found.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vnp/fnd/UUID.h"

namespace vn {

struct BinaryArchitecture {
  std::string rawValue;

  static BinaryArchitecture i386() { return {"i386"}; }
  static BinaryArchitecture x86_64() { return {"x86_64"}; }
  static BinaryArchitecture arm() { return {"arm"}; }
  static BinaryArchitecture arm64() { return {"arm64"}; }

  std::string description() const { return rawValue; }
  bool operator==(const BinaryArchitecture&) const = default;
  auto operator<=>(const BinaryArchitecture&) const = default;
};

class BinaryDescriptor {
 public:
  // Reads the file. Throws BinaryDescriptorError: binaryMissing when nothing is at the path,
  // binaryUnreadable when it is not a readable regular file, magicUnrecognized when it is no
  // Mach-O file.
  explicit BinaryDescriptor(std::string path);
  BinaryDescriptor(std::string name, std::set<BinaryArchitecture> architectures, std::optional<vnp::fnd::UUID> uuid,
                   std::string path, std::vector<std::string> rpaths = {})
      : name_(std::move(name)),
        architectures_(std::move(architectures)),
        uuid_(uuid),
        path_(std::move(path)),
        rpaths_(std::move(rpaths)) {}

  const std::string& name() const { return name_; }
  const std::set<BinaryArchitecture>& architectures() const { return architectures_; }
  const std::optional<vnp::fnd::UUID>& uuid() const { return uuid_; }
  const std::string& path() const { return path_; }

  // The run paths (LC_RPATH) in load-command order; of the first slice only in a universal file.
  // Read with the rest of the description, in its one open of the file: a file rewritten since
  // (its run paths relocated) is described afresh to see its new ones.
  const std::vector<std::string>& rpaths() const { return rpaths_; }

  // "Name: <name> | Path: <path> | Architectures: [arm64, x86_64]"
  std::string description() const;
  // The UUID and the run paths are not compared.
  bool operator==(const BinaryDescriptor& other) const {
    return name_ == other.name_ && path_ == other.path_ && architectures_ == other.architectures_;
  }

 private:
  std::string name_;
  std::set<BinaryArchitecture> architectures_;
  std::optional<vnp::fnd::UUID> uuid_;
  std::string path_;
  std::vector<std::string> rpaths_;
};

}  // namespace vn

template <>
struct std::hash<vn::BinaryArchitecture> {
  std::size_t operator()(const vn::BinaryArchitecture& architecture) const noexcept {
    return std::hash<std::string>{}(architecture.rawValue);
  }
};

template <>
struct std::hash<vn::BinaryDescriptor> {
  std::size_t operator()(const vn::BinaryDescriptor& descriptor) const noexcept;
};
