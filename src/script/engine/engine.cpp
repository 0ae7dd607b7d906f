#include "script/engine/engine.h"

#include "script/engine/context.h"
#include "script/engine/execution.h"
#include "script/engine/link.h"

namespace korvane::engine {
namespace {

constexpr auto WATCH_INTERVAL = 10ms;
/// How long a halted script gets to end before it is left behind.
constexpr auto GRACE = 30ms;

/// Returns once the script's thread can no longer call the host.
void end_run(Link& link) {
  link.request_end();
  if (link.wait_for_result(GRACE)) return;
  while (!link.abandon()) std::this_thread::sleep_for(1ms);
}

}  // namespace

void Halt::raise(std::string_view reason) {
  const auto kept = reason_.lock();
  if (!raised_) *kept = reason;
  raised_ = true;
}

Result<void> run(Program program, Halt& halt, const std::function<void()>& watch) {
  watch();
  if (halt.raised()) return std::unexpected(halt.reason());

  const auto link = std::make_shared<Link>(std::move(program), halt);
  TRY(run_on_script_thread([link] { execute(*link); }));
  std::optional<Result<void>> result;
  try {
    while (!halt.raised() && !(result = link->wait_for_result(WATCH_INTERVAL))) {
      watch();
      link->request_tick();
    }
  } catch (...) {
    halt.raise("the run panicked");
    end_run(*link);
    throw;
  }
  if (!halt.raised()) return *result;
  end_run(*link);
  return std::unexpected(halt.reason());
}

}  // namespace korvane::engine
