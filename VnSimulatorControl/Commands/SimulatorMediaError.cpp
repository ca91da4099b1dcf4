#include "VnSimulatorControl/Commands/SimulatorMediaError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/FileURL.h"

namespace vn {

namespace {

std::string urls(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(fileURLText(path));
  return CollectionInformation::oneLineDescription(texts);
}

std::string describe(const SimulatorMediaError::Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorMediaError::UnknownMediaPaths& c) { return urls(c.paths) + " not a known media path"; },
          [](const SimulatorMediaError::AddMediaFailed& c) { return "Failed to add media " + urls(c.paths); },
          [](const SimulatorMediaError::AddContactsFailed& c) { return "Failed to add contacts " + urls(c.paths); },
          [](const SimulatorMediaError::NoMediaProvided&) {
            return std::string("Cannot upload media, none was provided");
          },
      },
      errorCase);
}

}  // namespace

SimulatorMediaError::SimulatorMediaError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

SimulatorMediaError SimulatorMediaError::unknownMediaPaths(std::vector<std::string> paths) {
  return SimulatorMediaError(UnknownMediaPaths{std::move(paths)});
}

SimulatorMediaError SimulatorMediaError::addMediaFailed(std::vector<std::string> paths, std::exception_ptr underlying) {
  return SimulatorMediaError(AddMediaFailed{std::move(paths), std::move(underlying)});
}

SimulatorMediaError SimulatorMediaError::addContactsFailed(std::vector<std::string> paths,
                                                           std::exception_ptr underlying) {
  return SimulatorMediaError(AddContactsFailed{std::move(paths), std::move(underlying)});
}

SimulatorMediaError SimulatorMediaError::noMediaProvided() { return SimulatorMediaError(NoMediaProvided{}); }

}  // namespace vn
