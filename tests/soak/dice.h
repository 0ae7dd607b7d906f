#pragma once

#include <cstdint>
#include <random>

namespace korvane {

/// Random choices that a seed fixes. It belongs to one thread.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t below(std::uint64_t limit) { return engine_() % limit; }
  bool one_in(std::uint64_t count) { return below(count) == 0; }
  const auto& pick(const auto& choices) { return choices[below(std::size(choices))]; }

 private:
  std::mt19937_64 engine_;
};

}  // namespace korvane
