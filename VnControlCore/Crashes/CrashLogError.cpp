/*
 * Turns a failure of reading a crash report into one English sentence, chosen by the type of case
 * the variant holds.
 */
#include "VnControlCore/Crashes/CrashLogError.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string CrashLogErrorCases::describe(const Case& value) {
  // There is no catch-all, so a case added to the variant does not compile until it has a sentence
  // here. Each branch must yield the same type, std::string, as std::visit requires.
  return std::visit(
      Overloaded{
          [](const CrashLogError::FileDoesNotExist& c) { return "File does not exist at given crash path: " + c.path; },
          [](const CrashLogError::FileNotReadable& c) { return "Crash file at " + c.path + " is not readable"; },
          [](const CrashLogError::DataReadFailed& c) { return "Could not read data from " + c.path; },
          [](const CrashLogError::FileEmpty& c) { return "Crash file at " + c.path + " is empty"; },
          [](const CrashLogError::StringExtractionFailed& c) { return "Could not extract string from " + c.path; },
          [](const CrashLogError::ReadFailed& c) { return "Failed to read crash log at path " + c.path; },
          [](const CrashLogError::ParseFailed& c) { return "Could not parse crash string " + errorText(c.underlying); },
          [](const CrashLogError::MissingField& c) { return "Missing " + c.field + " in crash log"; },
      },
      value);
}

}  // namespace vn
