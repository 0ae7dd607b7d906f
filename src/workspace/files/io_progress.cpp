#include "workspace/files/io_progress.h"

#include <algorithm>

#include "core/panic.h"
#include "core/saturate.h"
#include "core/text.h"
#include "protocol/files.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

constexpr auto REPORT_PERIOD = 100ms;

/// Sends the `io_done` of a job's outcome, none where it panicked, and logs a failure. The clients hear of it however
/// the telling fails: where it panics, as where it finds no memory, the message alone is tried once more.
void tell_outcome(Workspace& workspace, const std::string& operation, const Path& path, const IoResult<>* outcome) {
  const auto message = [&] {
    msg::IoDone done{.op = operation, .path = to_utf8_lossy(path.native())};
    if (outcome == nullptr) {
      done.error = fmt::format("the {} panicked; see the server output", operation);
    } else if (!*outcome) {
      done.error = outcome->error().text;
    }
    return done;
  };
  if (run_guarded([&] {
        const msg::IoDone done = message();
        if (done.error) workspace.log("{} of {} failed: {}", operation, done.path, *done.error);
        workspace.broadcast(to_json(done));
      })) {
    return;
  }
  run_guarded([&] { workspace.broadcast(to_json(message())); });
}

}  // namespace

std::unexpected<IoFailure> io_cancelled() {
  IoFailure failure("cancelled");
  failure.cancelled = true;
  return std::unexpected(std::move(failure));
}

IoProgress::IoProgress(Workspace& workspace, std::string operation, std::size_t total)
    : workspace_(workspace),
      operation_(std::move(operation)),
      total_(std::max<std::uint32_t>(saturate_cast<std::uint32_t>(total), 1)) {
  report();
}

void IoProgress::set(std::size_t done) {
  done_ = std::min<std::size_t>(done, total_);
  if (done_ == total_ || Clock::now() - last_report_ >= REPORT_PERIOD) report();
}

void IoProgress::report() {
  last_report_ = Clock::now();
  workspace_.broadcast(to_json(msg::IoProgress{.op = operation_, .done = done_, .total = total_}));
}

void Workspace::finish_io(const std::string& operation, const Path& path, const IoResult<>& outcome) {
  tell_outcome(*this, operation, path, &outcome);
}

bool Workspace::finish_run(const std::string& operation, const Path& path, const std::optional<IoResult<>>& outcome) {
  tell_outcome(*this, operation, path, outcome ? &*outcome : nullptr);
  return outcome && *outcome;
}

}  // namespace korvane
