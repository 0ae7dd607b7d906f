// The process-wide log. Any thread may write to it; lines stay whole, and write errors are dropped.
//
// The console is written by a thread of its own, so that one that nobody reads holds up nobody: the lines that it
// falls too far behind by are dropped, and the log file says how many were. A console that is a file, which waits for
// no reader, is written at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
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
/// written as `log_text` gives it, on a line of its own. A line that the file cannot take whole is left out of it.
void log_line(Console console, std::string_view message);

template <typename... Args>
void log_line(fmt::format_string<Args...> message, Args&&... args) {
  log_line(Console::error, fmt::format(message, std::forward<Args>(args)...));
}

/// The message as a line of the log shows it: its control characters escaped, and cut to `LONGEST_LOG_LINE`.
std::string log_text(std::string_view message);

/// Hands `text` to the console as it is, to be written when the console takes it; or, when the console is too far
/// behind, drops it and counts it for the log file: "standard error: N lines dropped".
void write_to_console(Console console, std::string text);

/// Waits until the console has taken what it was handed, for `patience` at most in all; what it has not taken by then
/// is dropped. Then tells the log file of every drop that it has not been told of. The process does so as it exits.
void flush_console(std::chrono::milliseconds patience);

/// Keeps the previous run's log under its own name, starts a new one in `folder` and returns its path. Once a file is
/// open, which stays the process's log, it fails and touches nothing.
Result<Path> open_log_file(const Path& folder);

}  // namespace korvane
