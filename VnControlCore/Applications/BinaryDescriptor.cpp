/*
 * Fills a descriptor from a single MachOFile and gives it its text and its hash. The architectures
 * go into an ordered set, so the order of the slices in a file, or a repeated one, changes neither
 * the text nor the hash.
 */
#include "VnControlCore/Applications/BinaryDescriptor.h"

#include <filesystem>

#include "VnControlCore/Applications/BinaryDescriptorError.h"
#include "VnControlCore/Applications/MachOFile.h"
#include "VnControlCore/Text/CollectionInformation.h"

namespace vn {

BinaryDescriptor::BinaryDescriptor(std::string path) : path_(std::move(path)) {
  MachOFile file(path_);
  name_ = std::filesystem::path(path_).filename().string();
  for (auto& architecture : file.architectures()) architectures_.insert(std::move(architecture));
  uuid_ = file.uuid();
  rpaths_ = file.rpaths();
}

std::string BinaryDescriptor::description() const {
  std::vector<std::string> names;
  for (const auto& architecture : architectures_) names.push_back(architecture.rawValue);
  return "Name: " + name_ + " | Path: " + path_ +
         " | Architectures: " + CollectionInformation::oneLineDescription(names);
}

}  // namespace vn

std::size_t std::hash<vn::BinaryDescriptor>::operator()(const vn::BinaryDescriptor& descriptor) const noexcept {
  // Leaves out the UUID and the run paths because operator== ignores them, and equal descriptors
  // must have equal hashes.
  std::size_t value = std::hash<std::string>{}(descriptor.name()) * 31 + std::hash<std::string>{}(descriptor.path());
  for (const auto& architecture : descriptor.architectures()) {
    value = value * 31 + std::hash<vn::BinaryArchitecture>{}(architecture);
  }
  return value;
}
