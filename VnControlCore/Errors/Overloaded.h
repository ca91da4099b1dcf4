// Visits a std::variant with one lambda per alternative: std::visit(Overloaded{...}, value).
#pragma once

namespace vn {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace vn
