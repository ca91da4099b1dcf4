// The stand-in's runtime tools are thin Mach-O files that only name the program that does their
// work: a 64-bit header, an LC_UUID and an LC_NOTE owned by "vnsim-exec" whose data is
// "vnsim-exec:<program>", the program's path relative to the stub's folder, or a platform path
// ("/Library/...") found below the platform root, so a stub still names its program after it was
// copied elsewhere. Spawners run that program in the stub's place, with the stub's path as argument
// zero. A stub for several architectures is a universal file of such slices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnsim {

class MachOStub {
 public:
  // The stub's bytes for `target`; the UUID follows from `name`. One slice per architecture
  // ("arm64", "x86_64"); several make a universal file. Empty for an unknown architecture.
  static std::vector<std::uint8_t> make(const std::string& target, const std::string& name,
                                        const std::vector<std::string>& architectures = {"x86_64"});
  // The relative target of the stub bytes, or absent when they are no stand-in stub.
  static std::optional<std::string> targetOf(const std::vector<std::uint8_t>& bytes);
  // The host path of the program the file at `path` names, or absent when the file is no
  // stand-in stub (or cannot be read).
  static std::optional<std::string> programFor(const std::string& path);
};

}  // namespace vnsim
