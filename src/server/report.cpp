/*
 * Composes a crash report as plain text and posts it to a webhook. The header describes server,
 * interface and devices; crash records, the end of a server log and the end of the client's log
 * follow. The parts are trimmed to budgets in bytes, with the server log taking what the others
 * leave. The whole is then redacted and cut to its final size.
 */
#include "server/report.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/json/value.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/platform/programs.h"
#include "core/saturate.h"
#include "core/text.h"
#include "net/http.h"
#include "protocol/session.h"
#include "server/diagnostics.h"
#include "server/redaction.h"
#include "server/version.h"

namespace korvane {
namespace {

// In bytes.
constexpr std::size_t LONGEST_REPORT = 3500;
// For each crash record, not for all together.
constexpr std::size_t LONGEST_CRASH = 1200;
constexpr std::size_t LONGEST_CLIENT_LOG = 600;
// The two log titles take up to 58 bytes with their line breaks, and the mark of a shortened log
// takes 4 more.
constexpr std::size_t ROOM_FOR_TITLES = 64;

// Drops white space at the end only, so the indent of the first line survives.
std::string_view trim_end(std::string_view text) {
  const std::string_view core = trim(text);
  return core.empty() ? core : std::string_view(text.begin(), core.end());
}

/// The whole lines that end `text` and fit into `room` bytes.
std::string log_tail(std::string_view text, std::size_t room) {
  text = trim_end(text);
  if (text.size() <= room) return std::string(text);
  if (room == 0) return "…";
  // The search begins `room` bytes before the end, and the line it lands in is dropped. Of
  // "aa\nbbb\ncc" with room for 5, the search starts inside "bbb" and "cc" is kept. A last line
  // that is too long leaves the mark alone.
  const std::size_t line_end = text.find('\n', text.size() - room);
  return fmt::format("…\n{}", line_end == std::string_view::npos ? "" : text.substr(line_end + 1));
}

/// More of the file's end than a report has room for. Every tile adds a line, so the log of a long run is huge.
Result<std::string> read_log_end(const Path& path) {
  File file = TRY(File::open(path, File::Mode::read));
  Bytes end(2 * LONGEST_REPORT);
  const std::uint64_t size = TRY(file.size());
  // A file shorter than the buffer is read from its start.
  TRY(file.seek(saturating_sub(size, end.size())));
  end.resize(TRY(file.read(end)));
  return std::string(text_of(end));
}

/// Whether the log file was begun when the one before it, of the same run, grew too long.
bool continues_previous_log(const Path& path) {
  auto file = File::open(path, File::Mode::read);
  if (!file) return false;
  // Just long enough for a time stamp, the marker and its line break, so a longer first line
  // cannot match.
  Bytes start(std::string_view("00:00:00.000 ").size() + LOG_CONTINUED.size() + 1);
  start.resize(file->read(start).value_or(0));
  const std::string_view text = text_of(start);
  const std::size_t blank = text.find(' ');
  return blank != std::string_view::npos && text.substr(blank + 1) == fmt::format("{}\n", LOG_CONTINUED);
}

/// The end of this run's log, which may have been begun in the previous file.
Result<std::string> read_run_log_end(const Path& folder) {
  std::string end = TRY(read_log_end(folder / LOG_FILE_NAME));
  if (!continues_previous_log(folder / LOG_FILE_NAME)) return end;
  // A previous file that cannot be read is left out, while failing to read the current one fails
  // the whole call.
  return read_log_end(folder / PREVIOUS_LOG_FILE_NAME).value_or("") + end;
}

// An empty port prints as a dash, so the position of each probe still tells its port.
std::string device_line(const HwDeviceRow& device) {
  std::string line =
      fmt::format("  {} sn {}{}", device.description, device.serial, device.probes.empty() ? "" : " probes");
  for (const auto& probe : device.probes) line += fmt::format(" {}", probe ? to_string(*probe) : "—");
  return line + "\n";
}

/// Empty for a record that cannot be read.
std::string crash_section(const Path& record) {
  const std::optional<CrashEntry> entry = read_crash_record(record);
  if (!entry) return "";
  std::string body(trim_end(read_text_file(record).value_or("")));
  if (body.size() > LONGEST_CRASH) {
    // Cuts after the last whole line that ends within the limit. If the first line alone is
    // longer, only the mark remains.
    const std::size_t line_end = body.rfind('\n', LONGEST_CRASH - 1);
    body = fmt::format("{}\n…", trim_end(body.substr(0, line_end == std::string::npos ? 0 : line_end)));
  }
  return fmt::format("\n\n[crash {}]\n{}", entry->when, body);
}

std::string cut_to_size(std::string report) {
  if (report.size() <= LONGEST_REPORT) return report;
  // Steps back to the start of a character, so the cut does not split one. The closing mark comes
  // on top of the limit.
  std::size_t end = LONGEST_REPORT;
  while (end > 0 && utf8_char_size(std::string_view(report).substr(end)) == 0) --end;
  return report.substr(0, end) + "\n… cut here";
}

}  // namespace

std::string report_header(const std::vector<HwDeviceRow>& devices, const std::optional<ClientDiag>& client) {
  std::string header = fmt::format("Korvane v6 — crash report — {}\n\n", format_local_time("%Y-%m-%d %H:%M:%S"));
  header += fmt::format("[server]\n  version   {}\n  commit    {} {}\n  protocol  {}\n  platform  {} {}\n", VERSION,
                        COMMIT, BUILD_DATE, PROTOCOL_VERSION, OPERATING_SYSTEM, architecture());
  header += "\n[interface]\n";
  header += client ? fmt::format("  version   {}\n  commit    {} {}\n  webview   {}\n", client->version, client->commit,
                                 client->date, client->user_agent)
                   : "  (report requested without an interface)\n";
  header += "\n[devices]\n";
  if (devices.empty()) header += "  none detected\n";
  for (const HwDeviceRow& device : devices) header += device_line(device);
  return header;
}

std::string compose_report(std::string_view header, const Path& logs_folder,
                           const std::vector<std::string>& client_log) {
  std::string report(trim_end(header));
  const std::vector<Path> pending = list_crash_records(logs_folder, CrashRecords::pending);
  for (const Path& record : pending) report += crash_section(record);
  // With no pending crash, the last of the acknowledged ones is shown, if there is one.
  if (pending.empty()) {
    const std::vector<Path> acknowledged = list_crash_records(logs_folder, CrashRecords::acknowledged);
    if (!acknowledged.empty()) report += crash_section(acknowledged.back());
  }

  const std::string client_tail = log_tail(trim(fmt::to_string(fmt::join(client_log, "\n"))), LONGEST_CLIENT_LOG);
  // Once this run's log has filled a file, the previous run's is no longer kept.
  const bool shows_run_before = !pending.empty() && !continues_previous_log(logs_folder / LOG_FILE_NAME);
  const auto log =
      shows_run_before ? read_log_end(logs_folder / PREVIOUS_LOG_FILE_NAME) : read_run_log_end(logs_folder);
  // A log that cannot be read costs the report this section only.
  if (log) {
    // Crash records come first, and several of them may use up all the room; it then stops at zero
    // instead of wrapping around, and a log that has text shrinks to its mark.
    const std::size_t room = saturating_sub(LONGEST_REPORT, report.size() + client_tail.size() + ROOM_FOR_TITLES);
    report += fmt::format("\n\n[{}]\n{}", shows_run_before ? "server log, end of the run that crashed" : "server log",
                          log_tail(*log, room));
  }
  if (!client_tail.empty()) report += fmt::format("\n\n[interface]\n{}", client_tail);
  // Redaction comes before the cut, since a name or path that was cut in two might no longer be
  // recognised. The cut comes last because replacements may lengthen the text.
  return cut_to_size(without_personal_values(to_utf8_lossy(report)));
}

Result<void> send_report(const std::string& text, const ProxySettings& proxy) {
  const std::optional<std::string> webhook = env_string("KORVANE_CRASH_WEBHOOK");
  // Fails before any request is made when the variable is not set.
  if (!webhook) return fail("this build has no address to send a report to");
  // The fence of backticks has the receiver show the report as preformatted text, if it reads
  // Markdown.
  const json::Value body = json::Object{{"text", fmt::format("```\n{}\n```", text)}};
  // White space around the address, such as a line break at its end, is dropped.
  return HttpAgent("report", proxy, 20s).post_json(std::string(trim(*webhook)), to_string(body));
}

}  // namespace korvane
