/*
 * Keeps crash records as files whose suffix is their state: `.crash` while pending, `.crash.seen`
 * once acknowledged. Raw files and panics both become text that goes through `write_crash_record`,
 * and `read_crash_record` finds the `when: ` and `what: ` lines again by their labels, so the
 * formats and the labels must change together. `init_diagnostics` converts the raw files before it
 * opens the log, so they become records even where no panic hook is set.
 */
#include "server/diagnostics.h"

#include <algorithm>

#include "core/clock.h"
#include "core/files.h"
#include "core/list_folder.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/text.h"
#include "core/thread.h"
#include "server/version.h"

namespace korvane {
namespace {

constexpr std::string_view PENDING_SUFFIX = ".crash";
// Does not itself end in `.crash`, so the test by suffix never lists an acknowledged record as
// pending.
constexpr std::string_view ACKNOWLEDGED_SUFFIX = ".crash.seen";
constexpr const char* RECORD_TIME = "%Y-%m-%d %H:%M:%S";
constexpr std::string_view WHEN = "when: ";
constexpr std::string_view WHAT = "what: ";
constexpr std::size_t LONGEST_ENTRY_TEXT = 300;

using Lines = std::vector<std::string_view>;

std::string modification_time(const Path& path) {
  std::error_code error;
  const auto modified = fs::last_write_time(path, error);
  return error ? "" : format_local_time(RECORD_TIME, std::chrono::file_clock::to_sys(modified));
}

/// A raw file that cannot be converted stays for the next start.
Result<void> convert_raw_crash_file(const Path& path) {
  const std::string content = TRY(read_text_file(path));
  const std::string record = fmt::format(
      "Korvane server\nwhen: {}\nwhat: the server {}\n\n"
      "Witnessed by the GUI, which owns the process: no panic was raised, so nothing\n"
      "happened inside the server that it could record itself. A fault in a vendor\n"
      "driver looks exactly like this — the last log lines say what it was doing.\n",
      modification_time(path), trim(content));
  TRY(write_crash_record(path.parent_path(), record));
  // A failed write has already returned, so the raw file goes only once its record exists. One
  // that cannot be removed is converted again at the next start.
  std::error_code ignored;
  fs::remove(path, ignored);
  return {};
}

void record_panic(const Path& folder, const Panic& panic) {
  const std::string description = fmt::format("panicked at {}:{}:{}:\n{}", panic.where.file_name(), panic.where.line(),
                                              panic.where.column(), panic.what());
  // A message may quote any bytes, and a record that is not text would never be shown.
  const std::string record = to_utf8_lossy(fmt::format(
      "Korvane server {} ({} {})\nwhen: {}\nwhat: panicked in thread '{}' — {}\n\n{}\n\n{}\n", VERSION, COMMIT,
      BUILD_DATE, format_local_time(RECORD_TIME), thread_name(), panic.what(), description, panic.stack_trace));
  log_line("PANIC\n{}", record);
  // The panic is already in the log by now, so a record that cannot be written does not lose it.
  std::ignore = write_crash_record(folder, record);
}

/// A name that is taken gives way to the next millisecond's, which keeps the order.
Path unused_record_path(const Path& folder) {
  for (auto when = WallClock::now();; when += 1ms) {
    Path path = folder / format_local_time("%Y%m%d-%H%M%S%.3f", when);
    // Appended, because the milliseconds already count as an extension: `replace_extension` would
    // turn `20250611-142233.000` into `20250611-142233.crash`.
    path += PENDING_SUFFIX;
    std::error_code unreadable;
    // An error counts as unused, which ends the loop and leaves the failure to the write.
    if (!fs::exists(path, unreadable)) return path;
  }
}

// Counts characters but cuts at a byte offset, so none is split: 301 times the two-byte `é` gives
// 600 bytes.
std::string shortened(std::string_view text) {
  std::size_t size = 0;
  for (std::size_t count = 0; count < LONGEST_ENTRY_TEXT && size < text.size(); ++count) {
    size += utf8_char_size(text.substr(size));
  }
  return std::string(text.substr(0, size));
}

// The first line that starts with the label wins, and an indented label is not found. A missing
// field and an empty one look the same to the caller.
std::string_view field_of(const Lines& lines, std::string_view label) {
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(label)) return line.substr(label.size());
  }
  return "";
}

std::string_view summary_of(const Lines& lines) {
  if (const std::string_view what = field_of(lines, WHAT); !what.empty()) return what;
  // The first line is taken for a heading and skipped, so `lines` must not be empty. Trimming
  // comes before the test for `when: `, so that an indented one does not become the summary
  // either.
  for (const std::string_view line : std::span(lines).subspan(1)) {
    if (!trim(line).empty() && !trim(line).starts_with(WHEN)) return trim(line);
  }
  return "the server stopped without saying why";
}

}  // namespace

void init_diagnostics(const Path& folder) {
  for (const Path& path : list_folder(folder)) {
    // The comparison is exact, and a file named just `.crashraw` has no extension, so neither that
    // nor `c.CRASHRAW` is converted. A failure does not keep the others from their turn.
    if (path.extension() == ".crashraw") std::ignore = convert_raw_crash_file(path);
  }
  const auto log_file = open_log_file(folder);
  if (!log_file) {
    log_line("log: {} unusable ({}) — console only", folder.string(), log_file.error());
    return;
  }
  // The hook outlives this call, so it holds its own copy of the folder.
  set_panic_hook([folder](const Panic& panic) { record_panic(folder, panic); });
  log_line("log: {}", log_file->string());
}

Result<void> write_crash_record(const Path& folder, std::string_view text) {
  TRY(create_folder(folder));
  return replace_file(unused_record_path(folder), text);
}

std::vector<Path> list_crash_records(const Path& folder, CrashRecords which) {
  const std::string_view suffix = which == CrashRecords::pending ? PENDING_SUFFIX : ACKNOWLEDGED_SUFFIX;
  std::vector<Path> records = list_folder(folder);
  // Erasing keeps the order of `list_folder`, on which the promise of oldest first rests.
  std::erase_if(records, [&](const Path& path) {
    const std::string name = path.filename().string();
    return !is_utf8(name) || !name.ends_with(suffix);
  });
  return records;
}

std::optional<CrashEntry> read_crash_record(const Path& path) {
  const auto text = read_text_file(path);
  if (!text) return std::nullopt;
  // The lines are views into `text`; `shortened` copies what the entry keeps before `text` goes.
  const Lines lines = split(*text, '\n');
  return CrashEntry{.when = shortened(field_of(lines, WHEN)), .summary = shortened(summary_of(lines))};
}

std::vector<CrashEntry> read_pending_crashes(const Path& folder) {
  std::vector<CrashEntry> entries;
  for (const Path& path : list_crash_records(folder, CrashRecords::pending)) {
    if (auto entry = read_crash_record(path)) entries.push_back(*std::move(entry));
  }
  return entries;
}

void acknowledge_crashes(const Path& folder) {
  for (const Path& path : list_crash_records(folder, CrashRecords::pending)) {
    std::error_code ignored;
    // Only the last extension is replaced, so `20250611-142233.000.crash` keeps its milliseconds.
    // The file is not read, so an unreadable record is acknowledged too.
    fs::rename(path, Path(path).replace_extension(ACKNOWLEDGED_SUFFIX), ignored);
  }
}

}  // namespace korvane
