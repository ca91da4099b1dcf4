// The names by which callers choose a container; any text is a kind, these are the named ones.
#pragma once

#include <string>

namespace vn {

struct FileContainerKind {
  std::string rawValue;

  bool operator==(const FileContainerKind&) const = default;
  auto operator<=>(const FileContainerKind&) const = default;

  static const FileContainerKind application;
  static const FileContainerKind auxillary;
  static const FileContainerKind crashes;
  static const FileContainerKind diskImages;
  static const FileContainerKind group;
  static const FileContainerKind mdmProfiles;
  static const FileContainerKind media;
  static const FileContainerKind provisioningProfiles;
  static const FileContainerKind root;
  static const FileContainerKind springboardIcons;
  static const FileContainerKind symbols;
  static const FileContainerKind wallpaper;
  static const FileContainerKind xctest;
  static const FileContainerKind dylib;
  static const FileContainerKind dsym;
  static const FileContainerKind framework;
};

}  // namespace vn
