#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"

namespace korvane {

/// Passes a script's console lines on, at most `MAX_LINES` in each period. Where there are more, the last one says how
/// many are missing. Used by one thread at a time.
class ScriptConsole {
 public:
  static constexpr std::uint64_t MAX_LINES = 200;

  using Sink = std::function<void(std::string line)>;

  /// Without a `period`, the whole run is one.
  explicit ScriptConsole(Sink sink, std::optional<Clock::duration> period = std::nullopt)
      : sink_(std::move(sink)), period_(period) {}

  void write(std::string line);

  /// Ends the period if it is over.
  void tick();
  void end_period();

 private:
  Sink sink_;
  std::optional<Clock::duration> period_;
  Clock::time_point period_start_;
  std::uint64_t lines_ = 0;
  std::string last_line_;  ///< Held back until it is known whether more follow.
};

}  // namespace korvane
