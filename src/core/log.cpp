#include "core/log.h"

#include <cstdio>
#include <optional>

#include "core/clock.h"
#include "core/files.h"
#include "core/locked.h"

namespace korvane {
namespace {

/// Never destroyed: detached threads may still log while the process exits.
Locked<std::optional<File>>& log_file() {
  static auto* const file = new Locked<std::optional<File>>;
  return *file;
}

}  // namespace

void log_line(Console console, std::string_view message) {
  const std::string line = fmt::format("{}\n", message);
  std::FILE* const stream = console == Console::output ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);

  if (const auto file = log_file().lock(); *file) {
    std::ignore = (*file)->write(bytes_of(fmt::format("{} {}", format_local_time("%H:%M:%S%.3f"), line)));
  }
}

Result<Path> open_log_file(const Path& folder) {
  TRY(create_folder(folder));
  Path path = folder / LOG_FILE_NAME;
  std::error_code no_previous_log;
  fs::rename(path, folder / PREVIOUS_LOG_FILE_NAME, no_previous_log);
  File opened = TRY(File::open(path, File::Mode::append));
  if (const auto file = log_file().lock(); !*file) *file = std::move(opened);
  return path;
}

}  // namespace korvane
