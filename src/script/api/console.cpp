/*
 * Sends the first 199 lines of a period on at once and keeps the 200th, which end_period either
 * sends as it is or replaces by a count.
 */
#include "script/api/console.h"

#include <utility>

#include <fmt/core.h>

namespace korvane {

void ScriptConsole::write(std::string line) {
  tick();
  if (++lines_ == 1) period_start_ = Clock::now();
  if (lines_ < MAX_LINES) {
    sink_(std::move(line));
  } else if (lines_ == MAX_LINES) {
    last_line_ = std::move(line);
  }
}

void ScriptConsole::tick() {
  if (period_ && lines_ > 0 && Clock::now() - period_start_ >= *period_) end_period();
}

void ScriptConsole::end_period() {
  const std::uint64_t lines = std::exchange(lines_, 0);
  if (lines == MAX_LINES) sink_(std::exchange(last_line_, {}));
  // Of 250 lines, 199 were shown, so this reports 51.
  if (lines > MAX_LINES) sink_(fmt::format("[warn] {} more lines not shown", lines - (MAX_LINES - 1)));
}

}  // namespace korvane
