// The stand-in's runtime tools are thin Mach-O files that only name the program that does their
// work: a 64-bit header, an LC_UUID and an LC_NOTE owned by "vnsim-exec" whose data is
// "vnsim-exec:<program path relative to the stub's folder>". Spawners run that program in the
// stub's place, with the stub's path as argument zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnsim {

class MachOStub {
 public:
  // The stub's bytes for `target` (relative to the stub's folder); the UUID follows from `name`.
  static std::vector<std::uint8_t> make(const std::string& target, const std::string& name);
  // The relative target of the stub bytes, or absent when they are no stand-in stub.
  static std::optional<std::string> targetOf(const std::vector<std::uint8_t>& bytes);
  // The absolute path of the program the file at `path` names, or absent when the file is no
  // stand-in stub (or cannot be read).
  static std::optional<std::string> programFor(const std::string& path);
};

}  // namespace vnsim
