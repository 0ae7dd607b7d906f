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
  msg::IoDone message{.op = operation, .path = to_utf8_lossy(path.native())};
  if (!outcome) {
    message.error = outcome.error().text;
    log("{} of {} failed: {}", operation, message.path, *message.error);
  }
  broadcast(to_json(message));
}

IoResult<> Workspace::run_io(const std::string& operation, const Path& path, const std::function<IoResult<>()>& job) {
  IoResult<> outcome = fail("the {} panicked; see the server output", operation);
  run_guarded([&] { outcome = job(); });
  finish_io(operation, path, outcome);
  return outcome;
}

}  // namespace korvane
