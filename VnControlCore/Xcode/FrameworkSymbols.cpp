/*
 * Looks up exported symbols through dlsym, in a strict form that throws and a lenient form that
 * returns null.
 */
#include "VnControlCore/Xcode/FrameworkSymbols.h"

#include <dlfcn.h>

namespace vn {

std::string FrameworkSymbolErrorCases::describe(const Case& errorCase) {
  const auto& missing = std::get<FrameworkSymbolError::MissingSymbol>(errorCase);
  return "Could not find the symbol " + missing.symbolName + ": " + missing.reason;
}

void* symbolFromHandle(void* handle, const std::string& symbolName) {
  // A null handle would search every loaded image, hiding a framework that failed to open.
  if (!handle) throw FrameworkSymbolError(FrameworkSymbolError::MissingSymbol{symbolName, "no library handle"});
  ::dlerror();
  // The dlerror call above clears any older message, so the one read below belongs to this lookup.
  // It is null when the symbol exists but its address is null, hence the fallback text.
  void* address = ::dlsym(handle, symbolName.c_str());
  if (!address) {
    const char* reason = ::dlerror();
    throw FrameworkSymbolError(
        FrameworkSymbolError::MissingSymbol{symbolName, reason ? reason : "the symbol's address is null"});
  }
  return address;
}

void* symbolFromHandleIfPresent(void* handle, const std::string& symbolName) {
  if (!handle) return nullptr;
  return ::dlsym(handle, symbolName.c_str());
}

}  // namespace vn
