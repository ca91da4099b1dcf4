#include "VnControlCore/Xcode/FrameworkSymbols.h"

#include <dlfcn.h>

namespace vn {

namespace {

std::string describe(const FrameworkSymbolError::Case& errorCase) {
  const auto& missing = std::get<FrameworkSymbolError::MissingSymbol>(errorCase);
  return "Could not find the symbol " + missing.symbolName + ": " + missing.reason;
}

}  // namespace

FrameworkSymbolError::FrameworkSymbolError(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

FrameworkSymbolError FrameworkSymbolError::missingSymbol(std::string symbolName, std::string reason) {
  return FrameworkSymbolError(MissingSymbol{std::move(symbolName), std::move(reason)});
}

void* symbolFromHandle(void* handle, const std::string& symbolName) {
  // A null handle would search every loaded image, hiding a framework that failed to open.
  if (!handle) throw FrameworkSymbolError::missingSymbol(symbolName, "no library handle");
  ::dlerror();
  void* address = ::dlsym(handle, symbolName.c_str());
  if (!address) {
    const char* reason = ::dlerror();
    throw FrameworkSymbolError::missingSymbol(symbolName, reason ? reason : "the symbol's address is null");
  }
  return address;
}

void* symbolFromHandleIfPresent(void* handle, const std::string& symbolName) {
  if (!handle) return nullptr;
  return ::dlsym(handle, symbolName.c_str());
}

}  // namespace vn
