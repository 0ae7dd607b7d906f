#include "core/log.h"

#include <cstdio>
#include <optional>

#include "core/clock.h"
#include "core/files.h"
#include "core/locked.h"
#include "core/shorten.h"
#include "core/text.h"

namespace korvane {
namespace {

constexpr std::string_view ELLIPSIS = "…";

struct LogFile {
  Path path;
  File file;
  std::uint64_t size = 0;
};

/// Never destroyed: detached threads may still log while the process exits.
Locked<std::optional<LogFile>>& log_file() {
  static auto* const file = new Locked<std::optional<LogFile>>;
  return *file;
}

std::string stamped(std::string_view line) { return fmt::format("{} {}", format_local_time("%H:%M:%S%.3f"), line); }

void append(LogFile& log, std::string_view text) {
  std::ignore = log.file.write(bytes_of(text));
  log.size += text.size();
}

/// Renames the file to the previous log's name and begins a new one. Where that cannot be done, the log goes to the
/// console alone, so that it never fills the disk.
void begin_next_file(std::optional<LogFile>& log) {
  std::error_code not_renamed;
  fs::rename(log->path, log->path.parent_path() / PREVIOUS_LOG_FILE_NAME, not_renamed);
  Result<File> next = File::open(log->path, File::Mode::append);
  const std::uint64_t size = next ? next->size().value_or(0) : 0;
  if (!next || size > 0) {
    const std::string reason = next ? not_renamed.message() : next.error();
    std::fputs(fmt::format("log: {} cannot be begun anew ({}) — console only\n", log->path.string(), reason).c_str(),
               stderr);
    log.reset();
    return;
  }
  log->file = *std::move(next);
  log->size = 0;
  append(*log, stamped(fmt::format("{}\n", LOG_CONTINUED)));
}

/// The message on one line of at most `LONGEST_LOG_LINE` bytes, and its end.
std::string line_of(std::string_view message) {
  std::string line = escape_controls(message);
  if (line.size() > LONGEST_LOG_LINE) line = shorten(line, LONGEST_LOG_LINE - ELLIPSIS.size());
  return line + "\n";
}

}  // namespace

void log_line(Console console, std::string_view message) {
  const std::string line = line_of(message);
  std::FILE* const stream = console == Console::output ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);

  if (const auto log = log_file().lock(); *log) {
    const std::string entry = stamped(line);
    if ((*log)->size + entry.size() > LONGEST_LOG_FILE) begin_next_file(*log);
    if (*log) append(**log, entry);
  }
}

Result<Path> open_log_file(const Path& folder) {
  TRY(create_folder(folder));
  Path path = folder / LOG_FILE_NAME;
  std::error_code no_previous_log;
  fs::rename(path, folder / PREVIOUS_LOG_FILE_NAME, no_previous_log);
  File opened = TRY(File::open(path, File::Mode::append));
  const std::uint64_t size = opened.size().value_or(0);
  if (const auto log = log_file().lock(); !*log) *log = LogFile{.path = path, .file = std::move(opened), .size = size};
  return path;
}

}  // namespace korvane
