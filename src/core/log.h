// The process-wide log. Any thread may write to it; lines stay whole, and write errors are dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "core/path.h"
#include "core/result.h"

namespace korvane {

inline constexpr std::string_view LOG_FILE_NAME = "korvane.log";
inline constexpr std::string_view PREVIOUS_LOG_FILE_NAME = "korvane.prev.log";
/// In bytes, with the "…" that ends a line that was cut.
inline constexpr std::size_t LONGEST_LOG_LINE = 4096;
/// A longer log file is renamed to the previous one's name, and a new one is begun.
inline constexpr std::uint64_t LONGEST_LOG_FILE = std::uint64_t{64} << 20;
/// The first message of a log file begun while the server ran.
inline constexpr std::string_view LOG_CONTINUED = "log: continued from korvane.prev.log";

enum class Console { error, output };

/// Writes the message to the console and, once it is open, to the log file behind the time of day. The message is
/// written on one line, its control characters escaped, and cut to `LONGEST_LOG_LINE`.
void log_line(Console console, std::string_view message);

template <typename... Args>
void log_line(fmt::format_string<Args...> message, Args&&... args) {
  log_line(Console::error, fmt::format(message, std::forward<Args>(args)...));
}

/// Keeps the previous run's log under its own name, starts a new one in `folder` and returns its path.
/// The first file opened stays the process's log.
Result<Path> open_log_file(const Path& folder);

}  // namespace korvane
