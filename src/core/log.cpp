#include "core/log.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/locked.h"
#include "core/platform/exit.h"
#include "core/platform/process.h"
#include "core/shorten.h"
#include "core/text.h"
#include "core/thread.h"

namespace korvane {
namespace {

constexpr std::string_view ELLIPSIS = "…";
/// What the console may fall behind by; the lines that would pass it are dropped.
constexpr std::size_t CONSOLE_BACKLOG = std::size_t{1} << 20;
/// While the console drops lines, the log file is told how many at most this often, and within this long of the first
/// that it has not been told of, however quiet the server is. It is also told once the console takes lines again.
constexpr auto DROPS_REPORT_PERIOD = 1s;
/// How long in all the process, as it ends, gives the console to take what it holds.
constexpr auto EXIT_PATIENCE = 500ms;

struct LogFile {
  Path path;
  File file;
  std::uint64_t size = 0;  ///< What the file holds: a line that was not written counts for nothing.
  bool continued = false;  ///< Begun while the server ran, and not yet opened with `LOG_CONTINUED`.
};

struct ConsoleLine {
  Console console;
  std::string text;
};

struct ConsoleQueue {
  std::deque<ConsoleLine> lines;
  std::size_t bytes = 0;  ///< Of the lines, and of the one being written.
  bool started = false;
  std::optional<Console> writing;  ///< Where the line being written goes.
  bool abandoned = false;          ///< The line being written was counted as dropped by a flush that gave up on it.
  bool counting = false;           ///< Whether the thread that tells the log file of drops runs.
  std::uint64_t taken = 0;         ///< Lines that the console thread is done with.
  std::array<std::uint64_t, 2> dropped = {};  ///< Since the last report, for each `Console`.
  Clock::time_point first_drop;               ///< Of those.
};

struct ConsoleWriter {
  Locked<ConsoleQueue> queue;
  std::condition_variable arrived;
  std::condition_variable taken;
  std::condition_variable dropped;
};

/// Never destroyed: detached threads may still log while the process exits.
Locked<std::optional<LogFile>>& log_file() {
  static auto* const file = new Locked<std::optional<LogFile>>;
  return *file;
}

ConsoleWriter& console_writer() {
  static auto* const writer = new ConsoleWriter;
  return *writer;
}

std::string stamped(std::string_view line) { return fmt::format("{} {}", format_local_time("%H:%M:%S%.3f"), line); }

/// Writes `text` whole or not at all: what a full disk took of it is cut off again.
bool append_whole(LogFile& log, std::string_view text) {
  const Result<std::uint64_t> before = log.file.size();
  if (!before) return false;
  if (log.file.write(bytes_of(text))) {
    log.size = *before + text.size();
    return true;
  }
  std::ignore = log.file.resize(*before);  // A file that cannot be cut gives no further sign of the line.
  log.size = log.file.size().value_or(*before);
  return false;
}

/// Appends the stamped lines, after the line that a file begun while the server ran opens with.
bool append(LogFile& log, std::string_view entry) {
  if (log.continued) {
    if (!append_whole(log, stamped(fmt::format("{}\n", LOG_CONTINUED)))) return false;
    log.continued = false;
  }
  return append_whole(log, entry);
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
    write_to_console(Console::error,
                     fmt::format("log: {} cannot be begun anew ({}) — console only\n", log->path.string(), reason));
    log.reset();
    return;
  }
  log->file = *std::move(next);
  log->size = 0;
  log->continued = true;
}

void write_to_file(std::string_view line) {
  if (const auto log = log_file().lock(); *log) {
    const std::string entry = stamped(line);
    if ((*log)->size + entry.size() > LONGEST_LOG_FILE) begin_next_file(*log);
    if (*log) append(**log, entry);
  }
}

bool has_drops(const ConsoleQueue& queue) { return queue.dropped != decltype(queue.dropped){}; }

/// The lines that tell the log file how many lines the console dropped since it was last told, once it is time.
std::vector<std::string> take_drop_reports(ConsoleQueue& queue, bool caught_up) {
  if (!has_drops(queue)) return {};
  if (!caught_up && Clock::now() - queue.first_drop < DROPS_REPORT_PERIOD) return {};
  std::vector<std::string> reports;
  for (const Console console : {Console::error, Console::output}) {
    const std::uint64_t dropped = std::exchange(queue.dropped[static_cast<std::size_t>(console)], 0);
    if (dropped == 0) continue;
    const char* stream = console == Console::error ? "standard error" : "standard output";
    reports.push_back(fmt::format("{}: {} lines dropped\n", stream, dropped));
  }
  return reports;
}

/// Tells the log file of the drops once they are due, even when no line comes to do so and the console takes none.
void report_drops() {
  ConsoleWriter& writer = console_writer();
  for (;;) {
    std::vector<std::string> reports;
    {
      auto queue = writer.queue.lock();
      queue.wait(writer.dropped, [&] { return has_drops(*queue); });
      const Clock::duration wait = queue->first_drop + DROPS_REPORT_PERIOD - Clock::now();
      // Whoever reports them first resets the count.
      queue.wait_for(writer.dropped, wait, [&] { return !has_drops(*queue); });
      reports = take_drop_reports(*queue, false);
    }
    for (const std::string& report : reports) write_to_file(report);
  }
}

void flush_at_exit() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    on_process_exit([] {
      flush_console(EXIT_PATIENCE);
      return true;
    });
  });
}

/// Starts one of the log's own threads. False when no thread is to be had now: the next line or drop tries again.
bool start_log_thread(std::string name, void (*work)()) {
  if (!try_spawn_thread(std::move(name), work)) return false;
  flush_at_exit();
  return true;
}

void count_drop(ConsoleQueue& queue, Console console) {
  const bool first = !has_drops(queue);
  if (first) queue.first_drop = Clock::now();
  ++queue.dropped[static_cast<std::size_t>(console)];
  if (!queue.counting) queue.counting = start_log_thread("log-drops", report_drops);
  if (first) console_writer().dropped.notify_one();
}

StandardStream stream_of(Console console) {
  return console == Console::output ? StandardStream::output : StandardStream::error;
}

/// The console thread's work: however long a write waits, only this thread waits for it.
void write_console_lines() {
  ConsoleWriter& writer = console_writer();
  for (;;) {
    ConsoleLine line;
    {
      auto queue = writer.queue.lock();
      queue.wait(writer.arrived, [&] { return !queue->lines.empty(); });
      line = std::move(queue->lines.front());
      queue->lines.pop_front();
      queue->writing = line.console;
    }
    const bool written = write_to(stream_of(line.console), line.text);
    std::vector<std::string> reports;
    {
      auto queue = writer.queue.lock();
      queue->bytes -= line.text.size();
      queue->writing.reset();
      ++queue->taken;
      const bool abandoned = std::exchange(queue->abandoned, false);
      if (!written && !abandoned) count_drop(*queue, line.console);
      if (written && queue->lines.empty()) reports = take_drop_reports(*queue, true);
    }
    writer.taken.notify_all();
    for (const std::string& report : reports) write_to_file(report);
  }
}

/// Starts the console thread unless it runs. Lines are queued only once it does.
bool has_console_thread(ConsoleQueue& queue) {
  if (!queue.started) queue.started = start_log_thread("log", write_console_lines);
  return queue.started;
}

/// Queues the text for the console thread. Returns the drop reports that are due, when `with_reports`.
std::vector<std::string> hand_to_console(Console console, std::string text, bool with_reports) {
  ConsoleWriter& writer = console_writer();
  std::vector<std::string> reports;
  {
    auto queue = writer.queue.lock();
    const StandardStream stream = stream_of(console);
    if (queue->lines.empty() && !queue->writing && (is_regular_file(stream) || !has_console_thread(*queue))) {
      // A file waits for nobody, and the line is there when the caller goes on. Where the system starts no thread,
      // the caller writes to the console itself, which is better than a line that never comes.
      if (!write_to(stream, text)) count_drop(*queue, console);
    } else if (queue->bytes + text.size() > CONSOLE_BACKLOG) {
      count_drop(*queue, console);
    } else {
      // In this order, so that a line that finds no memory leaves the count as it was.
      const std::size_t size = text.size();
      queue->lines.push_back({console, std::move(text)});
      queue->bytes += size;
    }
    if (with_reports) reports = take_drop_reports(*queue, false);
  }
  writer.arrived.notify_one();
  return reports;
}

/// The message on one line of at most `LONGEST_LOG_LINE` bytes, and its end.
std::string line_of(std::string_view message) { return log_text(message) + "\n"; }

}  // namespace

std::string log_text(std::string_view message) {
  std::string text = escape_controls(message);
  if (text.size() > LONGEST_LOG_LINE) text = shorten(text, LONGEST_LOG_LINE - ELLIPSIS.size());
  return text;
}

// Its caller may hold the log file, so the reports wait for the next line.
void write_to_console(Console console, std::string text) { hand_to_console(console, std::move(text), false); }

void flush_console(std::chrono::milliseconds patience) {
  ConsoleWriter& writer = console_writer();
  std::vector<std::string> reports;
  {
    auto queue = writer.queue.lock();
    const auto done = [&] { return queue->lines.empty() && (!queue->writing || queue->abandoned); };
    if (!queue.wait_for(writer.taken, patience, done)) {
      for (const ConsoleLine& line : queue->lines) {
        count_drop(*queue, line.console);
        queue->bytes -= line.text.size();
      }
      queue->lines.clear();
      // Whatever part of it the console took, the line is not there whole.
      if (queue->writing && !std::exchange(queue->abandoned, true)) count_drop(*queue, *queue->writing);
    }
    reports = take_drop_reports(*queue, true);
  }
  for (const std::string& report : reports) write_to_file(report);
}

void log_line(Console console, std::string_view message) {
  // The file first, so that what the console shows is on record.
  const std::string line = line_of(message);
  write_to_file(line);
  for (const std::string& report : hand_to_console(console, line, true)) write_to_file(report);
}

Result<Path> open_log_file(const Path& folder) {
  const auto already_open = [] { return fail("the log is already {}", (*log_file().lock())->path.string()); };
  if (log_file().lock()->has_value()) return already_open();
  TRY(create_folder(folder));
  Path path = folder / LOG_FILE_NAME;
  std::error_code no_previous_log;
  fs::rename(path, folder / PREVIOUS_LOG_FILE_NAME, no_previous_log);
  File opened = TRY(File::open(path, File::Mode::append));
  const std::uint64_t size = opened.size().value_or(0);
  {
    const auto log = log_file().lock();
    if (!*log) {
      *log = LogFile{.path = path, .file = std::move(opened), .size = size};
      return path;
    }
  }
  return already_open();
}

}  // namespace korvane
