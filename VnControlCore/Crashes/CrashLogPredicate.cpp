/*
 * Builds tests on crash records, each paired with a text that describes it. Factories make the
 * simple tests, and allOf, && and ! combine them into new ones without changing their operands.
 * Text is compared in canonical decomposition, so a letter matches whether its accent is composed
 * or separate; the wanted text is converted once, when the predicate is made, and the record's
 * text at each match.
 */
#include "VnControlCore/Crashes/CrashLogPredicate.h"

#include "VnControlCore/Crashes/CrashReportDateFormatter.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace {

constexpr const char* kCoalitionPrefix = "com.apple.CoreSimulator.SimDevice.";

// Only text is converted here; the caller must pass the part already decomposed. An empty part is
// found in any text.
bool canonicallyContains(const std::string& text, const std::string& decomposedPart) {
  return canonicalDecomposition(text).find(decomposedPart) != std::string::npos;
}

}  // namespace

CrashLogPredicate::CrashLogPredicate(std::string description, Test test)
    : description_(std::move(description)), test_(std::make_shared<const Test>(std::move(test))) {}

CrashLogPredicate CrashLogPredicate::all() {
  return {"all", [](const CrashLogInfo&) { return true; }};
}

CrashLogPredicate CrashLogPredicate::none() {
  return {"none", [](const CrashLogInfo&) { return false; }};
}

CrashLogPredicate CrashLogPredicate::processIdentifier(std::int32_t processIdentifier) {
  return {"processIdentifier == " + std::to_string(processIdentifier),
          [processIdentifier](const CrashLogInfo& record) { return record.processIdentifier() == processIdentifier; }};
}

CrashLogPredicate CrashLogPredicate::identifier(std::string identifier) {
  std::string wanted = canonicalDecomposition(identifier);
  return {"identifier == " + identifier, [wanted = std::move(wanted)](const CrashLogInfo& record) {
            return canonicalDecomposition(record.identifier()) == wanted;
          }};
}

// Compares with the report's file name, extension included, and not with the name of the crashed
// process.
CrashLogPredicate CrashLogPredicate::name(std::string name) {
  std::string wanted = canonicalDecomposition(name);
  return {"name == " + name, [wanted = std::move(wanted)](const CrashLogInfo& record) {
            return canonicalDecomposition(record.name()) == wanted;
          }};
}

CrashLogPredicate CrashLogPredicate::executablePathContains(std::string text) {
  std::string wanted = canonicalDecomposition(text);
  return {"executablePath contains " + text, [wanted = std::move(wanted)](const CrashLogInfo& record) {
            return canonicallyContains(record.executablePath(), wanted);
          }};
}

// Either sign is enough: the UDID anywhere in the executable path, or a coalition name that is
// exactly the prefix followed by the UDID. The second finds processes whose path does not mention
// the simulator.
CrashLogPredicate CrashLogPredicate::simulatorUDID(std::string udid) {
  std::string wanted = canonicalDecomposition(udid);
  std::string coalition = canonicalDecomposition(kCoalitionPrefix + udid);
  return {"simulator == " + udid,
          [wanted = std::move(wanted), coalition = std::move(coalition)](const CrashLogInfo& record) {
            if (canonicallyContains(record.executablePath(), wanted)) return true;
            return record.coalitionName() && canonicalDecomposition(*record.coalitionName()) == coalition;
          }};
}

CrashLogPredicate CrashLogPredicate::newer(std::chrono::system_clock::time_point than) {
  return {"date > " + standardDateText(than), [than](const CrashLogInfo& record) { return record.date() > than; }};
}

// As the negation of a strict comparison, this also accepts a record dated exactly at the given
// time, and its description reads "!(date > ...)".
CrashLogPredicate CrashLogPredicate::older(std::chrono::system_clock::time_point than) { return !newer(than); }

CrashLogPredicate CrashLogPredicate::allOf(std::vector<CrashLogPredicate> predicates) {
  // An empty list accepts every record, as no condition can fail. A single predicate comes back as
  // it is, without parentheses around its description.
  if (predicates.empty()) return all();
  if (predicates.size() == 1) return predicates.front();
  std::string description = "(";
  for (std::size_t i = 0; i < predicates.size(); ++i) {
    if (i > 0) description += " && ";
    description += predicates[i].description();
  }
  description += ")";
  // The description is finished before this point because the predicates are moved into the test.
  // Matching stops at the first one that refuses.
  return {std::move(description), [predicates = std::move(predicates)](const CrashLogInfo& record) {
            for (const CrashLogPredicate& predicate : predicates) {
              if (!predicate.matches(record)) return false;
            }
            return true;
          }};
}

CrashLogPredicate CrashLogPredicate::operator!() const {
  // Captures the shared pointer, not this, so the negation stays valid after the original
  // predicate is gone.
  return {"!(" + description_ + ")", [test = test_](const CrashLogInfo& record) { return !(*test)(record); }};
}

// Chains nest to the left: a && b && c is described as "((a && b) && c)", while one allOf call
// with all three gives "(a && b && c)".
CrashLogPredicate operator&&(CrashLogPredicate lhs, CrashLogPredicate rhs) {
  return CrashLogPredicate::allOf({std::move(lhs), std::move(rhs)});
}

}  // namespace vn
