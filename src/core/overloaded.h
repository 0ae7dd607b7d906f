#pragma once

namespace korvane {

/// One visitor made of several lambdas, for `std::visit`.
template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

}  // namespace korvane
