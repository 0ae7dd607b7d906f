#include "soak/footprint.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/text.h"
#include "soak/connection.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// In MiB: for what is set up on first use and kept, such as the script engine, and for the allocator's scraps.
constexpr std::size_t KEPT_MEMORY = 32;

std::size_t mebibytes_under(std::string_view label, std::string_view status) {
  for (const std::string_view line : split(status, '\n')) {
    if (line.starts_with(label)) return std::stoul(std::string(line.substr(label.size()))) / 1024;
  }
  return 0;
}

bool has_returned(const Footprint& now, const Footprint& start) {
  // The threads of parallel loops stay for as long as a thread that has used them, and the autosave's never ends.
  const std::size_t kept_threads = now.threads.contains("parallel") ? std::thread::hardware_concurrency() - 1 : 0;
  return now.threads.size() <= start.threads.size() + kept_threads &&
         now.descriptors.size() <= start.descriptors.size() && now.memory <= start.memory + KEPT_MEMORY;
}

/// False when there were none.
bool close_workspaces(const SocketAddress& server) {
  Connection connection(server);
  const json::Array workspaces = connection.workspaces();
  for (const Json& workspace : workspaces) connection.exchange(close_frame(workspace["workspace_id"]));
  return !workspaces.empty();
}

}  // namespace

Footprint Footprint::of(TestServer& server) {
  const Path process = fmt::format("/proc/{}", server.process().id());
  Footprint footprint{.threads = server.thread_names()};
  for (const Path& descriptor : list_folder(process / "fd")) {
    std::error_code closed;
    footprint.descriptors.insert(fs::read_symlink(descriptor, closed));
  }
  const std::string mappings = read_file(process / "maps").value_or("");
  if (mappings.contains("/libasan.") || mappings.contains("/libtsan.")) return footprint;
  const std::string status = read_file(process / "status").value_or("");
  footprint.memory = mebibytes_under("RssAnon:", status);
  footprint.peak_memory = mebibytes_under("VmHWM:", status);
  return footprint;
}

std::string to_string(const Footprint& footprint) {
  const std::string counts =
      fmt::format("{} threads, {} descriptors", footprint.threads.size(), footprint.descriptors.size());
  if (footprint.peak_memory == 0) return counts;
  return fmt::format("{}, {} MiB (at most {})", counts, footprint.memory, footprint.peak_memory);
}

Result<Footprint> wind_down(TestServer& server, const Footprint& start) {
  Footprint now;
  const auto is_done = [&] {
    std::this_thread::sleep_for(50ms);
    now = Footprint::of(server);
    // Closed anew each time: the session of a client that has hung up may still be opening workspaces.
    return !close_workspaces(server.address()) && has_returned(now, start);
  };
  if (eventually(is_done)) return now;
  return fail("the server began with {}, and is left with {}\nthreads: {}\ndescriptors: {}", to_string(start),
              to_string(now), fmt::join(now.threads, ", "), fmt::join(now.descriptors, ", "));
}

}  // namespace korvane
