/*
 * Builds the message of a media failure by visiting its case, with the case's paths written as one
 * line of file URLs.
 */
#include "VnSimulatorControl/Commands/SimulatorMediaError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/FileURL.h"

namespace vn {

namespace {

// Each path is converted in turn, so order and duplicates reach the description as given.
std::string urls(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(fileURLText(path));
  return CollectionInformation::oneLineDescription(texts);
}

}  // namespace

std::string SimulatorMediaErrorCases::describe(const Case& errorCase) {
  return std::visit(
      Overloaded{
          [](const SimulatorMediaError::UnknownMediaPaths& c) { return urls(c.paths) + " not a known media path"; },
          [](const SimulatorMediaError::AddMediaFailed& c) { return "Failed to add media " + urls(c.paths); },
          [](const SimulatorMediaError::AddContactsFailed& c) { return "Failed to add contacts " + urls(c.paths); },
          [](const SimulatorMediaError::NoMediaProvided&) {
            // A bare literal would make this lambda return const char*, and std::visit needs one
            // return type for all of them.
            return std::string("Cannot upload media, none was provided");
          },
      },
      errorCase);
}

}  // namespace vn
